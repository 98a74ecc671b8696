// Process-wide paths, set once by main before any other thread exists and
// read without locking afterwards.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The data folder: the user's Documents folder followed by "/zibu".
extern std::wstring AppDataFolder;
// The full path of the running executable.
extern std::wstring ExecutablePath;
// The folder that holds the "resources/" every asset is read from; empty for
// the working folder, so that the paths stay relative there.
extern std::filesystem::path ResourceRoot;

// AppDataFolder joined with a suffix such as "/zibu.toml", as a path.
std::filesystem::path AppDataPath(const std::string& suffix);

// A path that begins with "resources/" as the program reads it: under
// ResourceRoot, or unchanged while that is empty. The text after the root is
// kept as given, double slashes included.
std::string ResourcePath(const std::string& relative);

// The account `uid` as "name (uid N)", or "uid N" when it has no name.
std::string OwnerName(uid_t uid);

// The first of `candidates` in which `marker` (a path relative to it) is a
// regular file that is `user`'s own: the marker and every folder from the
// candidate down to it (resources/ first) belong to `user` or to root, and
// neither their group nor others may write to them, links and their targets
// alike. Whatever can be read from there is served and run as the user's own,
// so a candidate that holds the marker but fails the check is skipped with a
// WARN line naming the folder and its owner. Nothing when none qualifies.
std::optional<std::filesystem::path> FindResourceRoot(const std::vector<std::filesystem::path>& candidates,
                                                      const std::string& marker, uid_t user = geteuid());
