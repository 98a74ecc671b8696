#include "platform/linux/LinuxInstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/AppPaths.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Without a trailing slash, which would make the kernel follow a link that
// O_NOFOLLOW is meant to refuse.
fs::path WithoutTrailingSlash(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

std::optional<fs::path> HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !*found->pw_dir) {
        return std::nullopt;
    }
    return fs::path(found->pw_dir);
}

// "属于 <owner>" when what `info` describes is another account's, else empty.
std::string NotOwnReason(const struct stat& info)
{
    if (info.st_uid != geteuid()) return "属于 " + OwnerName(info.st_uid);
    return {};
}

// The folder named `folder`, when it is the user's own, no link and writable
// by nobody else; otherwise nothing and the reason, which names the folder.
// The folder stays open, so that the file is made in the folder that was
// checked even if its name is pointed elsewhere meanwhile.
std::optional<Descriptor> OpenOwnFolder(const fs::path& folder, std::string& reason)
{
    Descriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        int cause = errno;
        struct stat link {};
        if (lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            reason = folder.string() + " 是符号链接";
        } else {
            reason = folder.string() + ": " + std::strerror(cause);
        }
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) {
        reason = folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (std::string notOwn = NotOwnReason(info); !notOwn.empty()) {
        reason = folder.string() + " " + notOwn;
        return std::nullopt;
    }
    if (info.st_mode & S_IWOTH) {
        reason = folder.string() + " 可被其他用户写入";
        return std::nullopt;
    }
    if (info.st_mode & S_IWGRP) {
        reason = folder.string() + " 可被同组用户写入";
        return std::nullopt;
    }
    return std::optional<Descriptor>(std::in_place, fd.Release());
}

// The folder that holds the lock file, made when it is the cache folder's;
// nothing and the reason when it cannot be.
std::optional<fs::path> LockFolder(std::string& reason)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir) return WithoutTrailingSlash(runtimeDir);

    // A relative cache folder would give each working folder a lock of its own.
    fs::path cache;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (cacheHome && cacheHome[0] == '/') {
        cache = cacheHome;
    } else if (std::optional<fs::path> home = HomeFolder()) {
        cache = *home / ".cache";
    } else {
        reason = "HOME is not set and the account has no home folder";
        return std::nullopt;
    }
    fs::path folder = WithoutTrailingSlash(cache / "zibu");
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) {
        reason = folder.parent_path().string() + ": " + ec.message();
        return std::nullopt;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return folder;
}

}  // namespace

LinuxInstanceLock::~LinuxInstanceLock()
{
    Release();
}

LockResult LinuxInstanceLock::TryAcquire(const std::string& name, LockFailure& failure)
{
    if (m_fd >= 0) return LockResult::Acquired;
    const std::string fileName = name + "-" + std::to_string(getuid()) + ".lock";
    auto fail = [&](std::string path, std::string reason) {
        failure = {std::move(path), std::move(reason)};
        return LockResult::Failed;
    };

    std::string reason;
    std::optional<fs::path> folderPath = LockFolder(reason);
    if (!folderPath) return fail(fileName, reason);
    const std::string path = (*folderPath / fileName).string();
    std::optional<Descriptor> folder = OpenOwnFolder(*folderPath, reason);
    if (!folder) return fail(path, reason);

    Descriptor fd(openat(folder->Get(), fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        int cause = errno;
        // Say what is there rather than the bare error (ELOOP for a link).
        struct stat there {};
        if (fstatat(folder->Get(), fileName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(there.st_mode)) return fail(path, "是符号链接");
            if (std::string notOwn = NotOwnReason(there); !notOwn.empty()) return fail(path, notOwn);
        }
        return fail(path, std::strerror(cause));
    }
    // A file of another account, which only root could have put in the
    // user's own folder, is not taken even when it can be opened.
    struct stat info {};
    if (fstat(fd.Get(), &info) != 0) return fail(path, std::strerror(errno));
    if (std::string notOwn = NotOwnReason(info); !notOwn.empty()) return fail(path, notOwn);

    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        int cause = errno;
        if (cause == EWOULDBLOCK) return LockResult::HeldElsewhere;
        return fail(path, std::strerror(cause));
    }
    m_fd = fd.Release();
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
