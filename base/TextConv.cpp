/*
 * Utf8ToWide walks the bytes with DecodeUtf8, one code point per wchar_t, and throws on the first
 * invalid sequence. WideToUtf8 rejects surrogates and values past U+10FFFF, then encodes each
 * element in one to four bytes. Both reserve enough room for all-ASCII text.
 */
#include "base/TextConv.h"

#include <stdexcept>

#include "base/Utf8.h"

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    // The loop stops at the end, so DecodeUtf8 always gets at least one byte, as it requires;
    // empty text gives an empty string.
    while (i < n) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(p + i, n - i, cp);
        if (len == 0) throw std::range_error("Utf8ToWide: invalid UTF-8");
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        auto cp = static_cast<char32_t>(w);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw std::range_error("WideToUtf8: invalid code point");
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // For U+4E2D: 0xE0|0x4, 0x80|0x38 and 0x80|0x2D give E4 B8 AD.
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}
