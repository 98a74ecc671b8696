#include "base/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Log.h"
#include "base/TextConv.h"

std::wstring AppDataFolder;
std::wstring ExecutablePath;
std::filesystem::path ResourceRoot;

std::filesystem::path AppDataPath(const std::string& suffix)
{
    return std::filesystem::path(WideToUtf8(AppDataFolder) + suffix);
}

std::string ResourcePath(const std::string& relative)
{
    if (ResourceRoot.empty()) return relative;
    std::string root = ResourceRoot.string();
    if (root.back() != '/') root += '/';
    return root + relative;
}

std::string OwnerName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    std::string id = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return id;
    return std::string(found->pw_name) + " (" + id + ")";
}

namespace {

// Why `path` is not `user`'s own, as a WARN line goes on with it; empty when
// it is. A link counts by its own owner and then by what it points to: its
// owner could point it elsewhere at any time.
std::string NotOwnedReason(const std::filesystem::path& path, uid_t user)
{
    struct stat link {};
    struct stat target {};
    if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &target) != 0) {
        int error = errno;
        return path.string() + " cannot be checked: " + std::strerror(error);
    }
    auto foreign = [user](uid_t owner) { return owner != user && owner != 0; };
    if (S_ISLNK(link.st_mode) && foreign(link.st_uid)) {
        return path.string() + " is a link owned by " + OwnerName(link.st_uid);
    }
    if (foreign(target.st_uid)) return path.string() + " is owned by " + OwnerName(target.st_uid);
    if (target.st_mode & (S_IWGRP | S_IWOTH)) {
        return path.string() + " (owned by " + OwnerName(target.st_uid) + ") is writable by " +
               ((target.st_mode & S_IWOTH) ? "others" : "its group");
    }
    return {};
}

}  // namespace

std::optional<std::filesystem::path> FindResourceRoot(const std::vector<std::filesystem::path>& candidates,
                                                      const std::string& marker, uid_t user)
{
    for (const auto& folder : candidates) {
        if (folder.empty()) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / marker, ec)) continue;
        std::string reason;
        std::filesystem::path step = folder;
        for (const auto& part : std::filesystem::path(marker)) {
            if (part.empty()) continue;
            step /= part;
            reason = NotOwnedReason(step, user);
            if (!reason.empty()) break;
        }
        if (reason.empty()) return folder;
        Log(LogWarn, "[Main]The resources in %s are skipped: %s", folder.c_str(), reason.c_str());
    }
    return std::nullopt;
}
