// Single-instance lock: at most one holder of a name per user session.
// Main thread only. Linux: flock on a file in a folder that is the user's
// own, $XDG_RUNTIME_DIR or else the cache folder.
#pragma once

#include <string>

namespace platform {

enum class LockResult {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed,         // it could not be taken at all; the reason is in the failure
};

// What the user is told when the lock cannot be taken.
struct LockFailure {
    std::string path;    // the lock file
    std::string reason;  // why it cannot be used: a system error, or what is wrong with the file or its folder
};

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // Takes the lock `name`; holding it already counts as Acquired. `failure`
    // is filled on Failed only.
    virtual LockResult TryAcquire(const std::string& name, LockFailure& failure) = 0;
    virtual void Release() = 0;
};

}  // namespace platform
