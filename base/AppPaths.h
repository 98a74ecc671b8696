// Process-wide paths, set once by main before any other thread exists and
// read without locking afterwards.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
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

// How far the check of a resources tree goes before it gives up and skips
// the candidate: entries below "resources/" (a folder's entries are one
// deeper than it), and entries looked at in all, "resources/" included.
inline constexpr int ResourceTreeMaxDepth = 16;
inline constexpr size_t ResourceTreeMaxEntries = 4096;

// The first of `candidates` in which `marker` (a path relative to it, such
// as "resources/kiv/tavo.model3.json") is a regular file and whose tree is
// `user`'s own: every folder and file under the marker's first folder
// ("resources/"), that folder included, belongs to `user` or to root, and
// neither their group nor others may write to them, links and their targets
// alike; and the candidate itself may be written by neither group nor others
// unless it has the sticky bit, so that nobody else can put another
// "resources/" in place of the one checked. The walk follows links to
// folders, enters each folder once (by device and inode), takes the entries
// of a folder in the order of their names, and gives up past the bounds
// above. Whatever can be read from there is served and run as the user's
// own, so a candidate that holds the marker but fails is skipped with a WARN
// line naming the first path found wanting and its owner or mode. Folders
// above a candidate are not judged. Nothing when none qualifies.
std::optional<std::filesystem::path> FindResourceRoot(const std::vector<std::filesystem::path>& candidates,
                                                      const std::string& marker, uid_t user = geteuid());
