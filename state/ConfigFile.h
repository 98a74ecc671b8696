// Reading and writing "zibu.toml". A save never leaves a half-written file: it
// writes a temporary file beside it, syncs it and renames it over the old one.
// Any thread; callers serialize saves of one path.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <toml++/toml.h>

class ConfigFile {
public:
    // The parsed file, or nothing after "Failed to parse config file: %s".
    static std::optional<toml::table> Load(const std::filesystem::path& path);
    // Writes `text` as the new content of `path`; false after a log line, the
    // old file then left whole.
    static bool Save(const std::filesystem::path& path, const std::string& text);
    // The temporary file a save writes before the rename.
    static std::filesystem::path TempPath(const std::filesystem::path& path);

    // Test seam: runs after the temporary file is synced, before the rename.
    static void SetBeforeRenameHook(std::function<void()> hook);
};
