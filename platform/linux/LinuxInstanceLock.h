// flock on "<name>-<uid>.lock" in $XDG_RUNTIME_DIR, or when that is unset or
// empty in "zibu" under the cache folder ($XDG_CACHE_HOME, else ~/.cache),
// made 0700. The folder must be the user's own, not a link and writable by
// nobody else, and the file the user's own and not a link: another account
// must neither hold the lock nor choose where it is made. The kernel drops
// the lock when the process ends, also after a crash.
#pragma once

#include "platform/InstanceLock.h"

namespace platform {

class LinuxInstanceLock final : public InstanceLock {
public:
    ~LinuxInstanceLock() override;
    LockResult TryAcquire(const std::string& name, LockFailure& failure) override;
    void Release() override;

private:
    int m_fd = -1;
};

}  // namespace platform
