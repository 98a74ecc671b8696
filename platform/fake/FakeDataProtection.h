// Test double of the data protection: a reversible scramble behind its own
// framing, with scripted failures and counted calls. Any thread.
#pragma once

#include <atomic>

#include "platform/DataProtection.h"

namespace platform {

class FakeDataProtection final : public DataProtection {
public:
    std::optional<std::string> Protect(const std::string& plain) override;
    std::optional<std::string> Unprotect(const std::string& stored) override;
    bool IsProtected(const std::string& stored) const override;

    std::atomic<bool> failProtect{false};
    std::atomic<bool> failUnprotect{false};
    std::atomic<int> protectCalls{0};
    std::atomic<int> unprotectCalls{0};
};

}  // namespace platform
