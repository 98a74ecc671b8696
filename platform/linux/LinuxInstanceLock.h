// flock on "<name>.lock" in $XDG_RUNTIME_DIR (else the temp folder). The
// kernel drops the lock when the process ends, also after a crash.
#pragma once

#include "platform/InstanceLock.h"

namespace platform {

class LinuxInstanceLock final : public InstanceLock {
public:
    ~LinuxInstanceLock() override;
    LockResult TryAcquire(const std::string& name, std::string& error) override;
    void Release() override;

private:
    int m_fd = -1;
};

}  // namespace platform
