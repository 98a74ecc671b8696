// Process-wide paths, set once by main before any other thread exists and
// read without locking afterwards.
#pragma once

#include <filesystem>
#include <string>

// The data folder: the user's Documents folder followed by "/zibu".
extern std::wstring AppDataFolder;
// The full path of the running executable.
extern std::wstring ExecutablePath;

// AppDataFolder joined with a suffix such as "/zibu.toml", as a path.
std::filesystem::path AppDataPath(const std::string& suffix);
