// Single-instance lock: at most one holder of a name per user session.
// Main thread only. Linux: flock on a file in $XDG_RUNTIME_DIR.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // True when this process now holds the lock `name`; false when another
    // process holds it (or it cannot be taken).
    virtual bool TryAcquire(const std::string& name) = 0;
    virtual void Release() = 0;
};

}  // namespace platform
