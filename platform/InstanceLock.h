// Single-instance lock: at most one holder of a name per user session.
// Main thread only. Linux: flock on a file in $XDG_RUNTIME_DIR.
#pragma once

#include <string>

namespace platform {

enum class LockResult {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed,         // it could not be taken at all; the reason is in `error`
};

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Takes the lock `name`; holding it already counts as Acquired.
    virtual LockResult TryAcquire(const std::string& name, std::string& error) = 0;
    virtual void Release() = 0;
};

}  // namespace platform
