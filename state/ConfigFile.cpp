#include "state/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/Log.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_hookMutex;
std::function<void()> g_beforeRename;

bool WriteAll(int fd, const std::string& text)
{
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable.
void SyncFolder(const fs::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<toml::table> ConfigFile::Load(const fs::path& path)
{
    try {
        return toml::parse_file(path.string());
    } catch (const toml::parse_error& e) {
        LogInfo("Failed to parse config file: %s", std::string(e.description()).c_str());
    } catch (const std::exception& e) {
        LogInfo("Failed to parse config file: %s", e.what());
    }
    return std::nullopt;
}

fs::path ConfigFile::TempPath(const fs::path& path)
{
    fs::path temp = path;
    temp += ".tmp";
    return temp;
}

bool ConfigFile::Save(const fs::path& path, const std::string& text)
{
    fs::path temp = TempPath(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogInfo("Failed to open config file for writing");
        return false;
    }
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);

    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        std::function<void()> hook;
        {
            std::lock_guard lock(g_hookMutex);
            hook = g_beforeRename;
        }
        if (hook) hook();
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
        error = errno;
    }
    if (!ok) {
        Log(LogError, "[DataManager]Failed to write config file: %s", std::strerror(error));
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

void ConfigFile::SetBeforeRenameHook(std::function<void()> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}
