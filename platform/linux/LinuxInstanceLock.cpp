#include "platform/linux/LinuxInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace platform {

LinuxInstanceLock::~LinuxInstanceLock()
{
    Release();
}

LockResult LinuxInstanceLock::TryAcquire(const std::string& name, std::string& error)
{
    if (m_fd >= 0) return LockResult::Acquired;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir;
    if (runtimeDir && *runtimeDir) {
        dir = runtimeDir;
    } else {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec);
        if (ec) dir = "/tmp";
    }
    std::string path = (dir / (name + "-" + std::to_string(getuid()) + ".lock")).string();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return LockResult::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int cause = errno;
        close(fd);
        if (cause == EWOULDBLOCK) return LockResult::HeldElsewhere;
        error = "cannot lock " + path + ": " + std::strerror(cause);
        return LockResult::Failed;
    }
    m_fd = fd;
    return LockResult::Acquired;
}

void LinuxInstanceLock::Release()
{
    if (m_fd < 0) return;
    flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
}

}  // namespace platform
