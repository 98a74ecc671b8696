// Per-user protection of secrets stored on disk (the login cookies). Any thread.
// A protected value carries a framing that IsProtected recognizes, so that a
// plain value written by an older release can be told apart from a damaged one.
#pragma once

#include <optional>
#include <string>

namespace platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;

    // The protected, framed bytes of `plain`; nothing when protection failed
    // (after the backend's log line). Never returns the clear text.
    virtual std::optional<std::string> Protect(const std::string& plain) = 0;
    // The clear text of a value made by Protect for this user; nothing when
    // the value is damaged, belongs to another key, or the key is gone.
    virtual std::optional<std::string> Unprotect(const std::string& stored) = 0;
    // True when `stored` carries this backend's framing, whether or not it can
    // still be unprotected.
    virtual bool IsProtected(const std::string& stored) const = 0;
};

}  // namespace platform
