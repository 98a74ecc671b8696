/*
 * Reads the settings file through toml++ and writes it through WriteFileAtomically, adding a log
 * line for each failure. The before-rename hook lives in a global guarded by a mutex. Save copies
 * it under the lock and runs the copy unlocked, so a hook set during a save affects only later
 * saves.
 */
#include "state/ConfigFile.h"

#include <cstring>
#include <mutex>

#include "base/Files.h"
#include "base/Log.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_hookMutex;
std::function<void()> g_beforeRename;

}  // namespace

std::optional<toml::table> ConfigFile::Load(const fs::path& path, ParseFailure* failure)
{
    ParseFailure found;
    try {
        return toml::parse_file(path.string());
    } catch (const toml::parse_error& e) {
        found.reason = std::string(e.description());
        // toml++ gives line and column from 1; other exceptions leave both at 0.
        found.line = static_cast<int>(e.source().begin.line);
        found.column = static_cast<int>(e.source().begin.column);
        LogInfo("Failed to parse config file: %s", found.reason.c_str());
    } catch (const std::exception& e) {
        found.reason = e.what();
        LogInfo("Failed to parse config file: %s", e.what());
    }
    if (failure) *failure = std::move(found);
    return std::nullopt;
}

fs::path ConfigFile::TempPath(const fs::path& path)
{
    return AtomicTempPath(path);
}

bool ConfigFile::Save(const fs::path& path, const std::string& text)
{
    AtomicWriteOptions options;
    {
        std::lock_guard lock(g_hookMutex);
        options.beforeRename = g_beforeRename;
    }
    AtomicWriteResult result = WriteFileAtomically(path, text, options);
    // An open failure logs twice: first the plain line, then one naming the temporary path and the
    // error text.
    if (result.failed == AtomicWriteResult::Step::OpenTemp) {
        LogInfo("Failed to open config file for writing");
        // The line above is the one every release wrote; the one the user is
        // sent to the log for says where and why.
        Log(LogWarn, "[DataManager]Cannot open %s for writing: %s", AtomicTempPath(path).c_str(),
            std::strerror(result.error));
        return false;
    }
    // Any other failed step; result.error holds the error number it left.
    if (!result) {
        Log(LogError, "[DataManager]Failed to write config file %s: %s", path.c_str(), std::strerror(result.error));
        return false;
    }
    return true;
}

void ConfigFile::SetBeforeRenameHook(std::function<void()> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_beforeRename = std::move(hook);
}
