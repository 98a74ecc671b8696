#include "platform/linux/LinuxInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/Log.h"

namespace platform {

LinuxInstanceLock::~LinuxInstanceLock()
{
    Release();
}

bool LinuxInstanceLock::TryAcquire(const std::string& name)
{
    if (m_fd >= 0) return true;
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
        Log(LogError, "[InstanceLock]Cannot open %s", path.c_str());
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void LinuxInstanceLock::Release()
{
    if (m_fd < 0) return;
    flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
}

}  // namespace platform
