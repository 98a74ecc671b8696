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
    // Where and why a file could not be parsed; line and column count from 1,
    // 0 when the parser gives none.
    struct ParseFailure {
        std::string reason;
        int line = 0;
        int column = 0;
    };
    // The parsed file, or nothing after "Failed to parse config file: %s",
    // with `failure` (when given) filled in.
    static std::optional<toml::table> Load(const std::filesystem::path& path, ParseFailure* failure = nullptr);
    // Writes `text` as the new content of `path`; false after a log line, the
    // old file then left whole.
    static bool Save(const std::filesystem::path& path, const std::string& text);
    // The temporary file a save writes before the rename.
    static std::filesystem::path TempPath(const std::filesystem::path& path);

    // Test seam: runs after the temporary file is synced, before the rename.
    static void SetBeforeRenameHook(std::function<void()> hook);
};
