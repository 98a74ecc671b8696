/*
 * Parses, prints and orders versions of the form major.minor.patch, with an optional -alpha, -beta
 * or -rc tag and an optional .N after the tag. Parse reads the text left to right with ReadNumber
 * and Take, each consuming only what it matches, and refuses anything left over. Compare orders
 * versions by a tuple of their fields.
 */
#include "bilibili/SemVer.h"

#include <string_view>
#include <tuple>

namespace {

// Reads 1 to 5 digits worth at most 65535 from the front of `text`.
bool ReadNumber(std::string_view& text, uint16_t& out)
{
    size_t length = 0;
    uint32_t value = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        value = value * 10 + static_cast<uint32_t>(text[length] - '0');
        // The checks run after each digit, so "123456" fails at the sixth digit and "65536" on its
        // value; leading zeros pass, and "007" reads as 7.
        if (++length > 5 || value > 65535) return false;
    }
    if (length == 0) return false;
    out = static_cast<uint16_t>(value);
    // On failure the text is left unconsumed, since the prefix is removed only here.
    text.remove_prefix(length);
    return true;
}

bool Take(std::string_view& text, std::string_view prefix)
{
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::optional<SemVer> SemVer::Parse(const std::string& whole)
{
    std::string_view text(whole);
    SemVer version;
    if (!ReadNumber(text, version.m_major) || !Take(text, ".") || !ReadNumber(text, version.m_minor) ||
        !Take(text, ".") || !ReadNumber(text, version.m_patch))
        return std::nullopt;
    if (Take(text, "-")) {
        if (Take(text, "alpha")) version.m_preRelease = PreRelease::Alpha;
        else if (Take(text, "beta")) version.m_preRelease = PreRelease::Beta;
        else if (Take(text, "rc")) version.m_preRelease = PreRelease::Rc;
        else return std::nullopt;
        if (Take(text, ".")) {
            uint16_t number = 0;
            if (!ReadNumber(text, number)) return std::nullopt;
            version.m_preReleaseNumber = number;
        }
    }
    // Anything after the last field, such as "+build" or a second tag, makes the whole text
    // invalid.
    if (!text.empty()) return std::nullopt;
    return version;
}

std::string SemVer::ToString() const
{
    std::string text = std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_patch);
    switch (m_preRelease) {
    case PreRelease::Alpha: text += "-alpha"; break;
    case PreRelease::Beta: text += "-beta"; break;
    case PreRelease::Rc: text += "-rc"; break;
    // With no tag, the function returns before the number, which Parse sets only after a tag.
    case PreRelease::None: return text;
    }
    if (m_preReleaseNumber) text += "." + std::to_string(*m_preReleaseNumber);
    return text;
}

int SemVer::Compare(const SemVer& other) const
{
    // -1 stands for "no number", which comes first.
    auto key = [](const SemVer& v) {
        return std::make_tuple(v.m_major, v.m_minor, v.m_patch, static_cast<int>(v.m_preRelease),
                               v.m_preReleaseNumber ? static_cast<int>(*v.m_preReleaseNumber) : -1);
    };
    auto mine = key(*this);
    auto theirs = key(other);
    if (mine < theirs) return -1;
    if (theirs < mine) return 1;
    return 0;
}
