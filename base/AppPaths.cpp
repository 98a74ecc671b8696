#include "base/AppPaths.h"

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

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
// it is, with what it is (through links) in `target`. A link counts by its
// own owner and then by what it points to: its owner could point it
// elsewhere at any time.
std::string NotOwnedReason(const std::filesystem::path& path, uid_t user, struct stat& target)
{
    struct stat link {};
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

// Why another "resources/" could be put in place of the one checked in
// `folder`; empty when it cannot. Its owner is trusted, as the folders above
// it are; in a sticky folder (as /tmp) nobody else may rename the user's
// entries.
std::string OpenCandidateReason(const std::filesystem::path& folder)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        int error = errno;
        return folder.string() + " cannot be checked: " + std::strerror(error);
    }
    if (!(info.st_mode & (S_IWGRP | S_IWOTH)) || (info.st_mode & S_ISVTX)) return {};
    return folder.string() + " (owned by " + OwnerName(info.st_uid) + ") is writable by " +
           ((info.st_mode & S_IWOTH) ? "others" : "its group") + " and not sticky";
}

// The walk of one resources tree, each entry judged by NotOwnedReason.
class ResourceTreeWalk {
public:
    explicit ResourceTreeWalk(uid_t user) : m_user(user) {}

    // Why the tree at `top` is not wholly the user's; empty when it is.
    std::string Check(const std::filesystem::path& top)
    {
        m_entries = 1;
        return CheckEntry(top, 0);
    }

private:
    std::string CheckEntry(const std::filesystem::path& path, int depth)
    {
        if (depth > ResourceTreeMaxDepth) {
            return path.string() + " lies deeper than the " + std::to_string(ResourceTreeMaxDepth) +
                   " levels the check looks into";
        }
        struct stat target {};
        std::string reason = NotOwnedReason(path, m_user, target);
        if (!reason.empty() || !S_ISDIR(target.st_mode)) return reason;
        // A link back to a folder already looked at adds nothing, and would
        // otherwise be followed for ever.
        if (!m_seen.insert({target.st_dev, target.st_ino}).second) return {};

        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
            // Counted as they are read, so that a huge folder is not read whole.
            if (m_entries + names.size() > ResourceTreeMaxEntries) {
                return path.string() + " takes the tree past the " + std::to_string(ResourceTreeMaxEntries) +
                       " entries the check looks at";
            }
        }
        if (ec) return path.string() + " cannot be read: " + ec.message();
        m_entries += names.size();
        // In the order of the names, so that the path named is always the same.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            reason = CheckEntry(path / name, depth + 1);
            if (!reason.empty()) return reason;
        }
        return {};
    }

    uid_t m_user;
    size_t m_entries = 0;
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

}  // namespace

std::optional<std::filesystem::path> FindResourceRoot(const std::vector<std::filesystem::path>& candidates,
                                                      const std::string& marker, uid_t user)
{
    for (const auto& folder : candidates) {
        if (folder.empty()) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / marker, ec)) continue;
        std::string reason = OpenCandidateReason(folder);
        // The marker's first folder ("resources/") is the tree read from.
        if (reason.empty()) reason = ResourceTreeWalk(user).Check(folder / *std::filesystem::path(marker).begin());
        if (reason.empty()) return folder;
        Log(LogWarn, "[Main]The resources in %s are skipped: %s", folder.c_str(), reason.c_str());
    }
    return std::nullopt;
}
