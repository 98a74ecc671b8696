// Our own small semantic-version type: MAJOR.MINOR.PATCH (each 0 to 65535),
// optionally "-alpha", "-beta" or "-rc", optionally followed by "." and a
// number up to 65535. Parsing, precedence and the text form. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SemVer {
public:
    enum class PreRelease { Alpha, Beta, Rc, None };  // in order of precedence

    // The whole text must be a version; none otherwise.
    static std::optional<SemVer> Parse(const std::string& text);

    // "2.2.6", "2.2.6-rc", "2.2.6-rc.1".
    std::string ToString() const;

    // Major, minor and patch in turn; then a pre-release comes before the
    // release, alpha before beta before rc, and no number before a number.
    int Compare(const SemVer& other) const;
    bool operator<(const SemVer& other) const { return Compare(other) < 0; }
    bool operator==(const SemVer& other) const { return Compare(other) == 0; }

private:
    uint16_t m_major = 0;
    uint16_t m_minor = 0;
    uint16_t m_patch = 0;
    PreRelease m_preRelease = PreRelease::None;
    std::optional<uint16_t> m_preReleaseNumber;
};
