/*
 * Scrambles text reversibly for tests: Protect writes the Magic prefix and then every byte XORed
 * with Scramble, and Unprotect strips the prefix and XORs again, which restores the bytes. Both
 * methods count the call before checking their failure flag.
 */
#include "platform/fake/FakeDataProtection.h"

namespace platform {

namespace {
const std::string Magic = "\x89ZFK";
constexpr char Scramble = 0x5A;
}  // namespace

std::optional<std::string> FakeDataProtection::Protect(const std::string& plain)
{
    ++protectCalls;
    if (failProtect) return std::nullopt;
    std::string out = Magic;
    for (char c : plain) out += static_cast<char>(c ^ Scramble);
    return out;
}

std::optional<std::string> FakeDataProtection::Unprotect(const std::string& stored)
{
    ++unprotectCalls;
    // Input that lacks the full prefix, including input shorter than it, yields nullopt rather
    // than a guess.
    if (failUnprotect || !IsProtected(stored)) return std::nullopt;
    std::string plain;
    for (size_t i = Magic.size(); i < stored.size(); ++i) plain += static_cast<char>(stored[i] ^ Scramble);
    return plain;
}

bool FakeDataProtection::IsProtected(const std::string& stored) const
{
    return stored.compare(0, Magic.size(), Magic) == 0;
}

}  // namespace platform
