/*
 * Escapes text one character at a time. EscapeOne decodes a character with DecodeUtf8 and returns
 * either its own bytes or an escape. EscapeForLog appends these pieces until the next one would
 * pass the byte limit.
 */
#include "base/EscapedText.h"

#include <algorithm>
#include <cstdio>

#include "base/Utf8.h"

namespace {

// The escaped form of one character (or of one byte that is not UTF-8).
std::string_view EscapeOne(const unsigned char* p, size_t left, size_t& consumed, char (&buffer)[8])
{
    char32_t codePoint = 0;
    size_t length = DecodeUtf8(p, left, codePoint);
    // A zero length is taken as a byte that does not start valid UTF-8. Only that byte is
    // consumed, so 0xFF becomes "\xFF" and decoding resumes at the next byte.
    if (length == 0) {
        consumed = 1;
        std::snprintf(buffer, sizeof buffer, "\\x%02X", p[0]);
        return buffer;
    }
    consumed = length;
    switch (codePoint) {
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    if (control || codePoint == 0x2028 || codePoint == 0x2029) {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
        return buffer;
    }
    return {reinterpret_cast<const char*>(p), length};
}

}  // namespace

std::string EscapeForLog(std::string_view text, size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 3);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        char buffer[8];
        size_t consumed = 0;
        std::string_view piece = EscapeOne(p + i, text.size() - i, consumed, buffer);
        // The whole piece is tested, so no character or escape is ever split. The "..." goes after
        // the kept bytes, which is why the reserve adds 3.
        if (out.size() + piece.size() > maxBytes) {
            out += "...";
            break;
        }
        out += piece;
        i += consumed;
    }
    return out;
}
