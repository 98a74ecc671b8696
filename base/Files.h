// Whole-file reading and atomic writing, each written once for every folder.
// Any thread; plain POSIX calls, no locking (callers serialize writes of one
// path).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

// Reads the whole file into `out`. Returns the error of the failing call, or
// std::errc::file_too_large when the file holds more than `maxBytes`; `out`
// is then unspecified.
std::error_code ReadWholeFile(const std::filesystem::path& file, std::string& out,
                              std::uintmax_t maxBytes = UINTMAX_MAX);

struct AtomicWriteOptions {
    // Mode of the new file; with keepMode, an existing file keeps its own.
    mode_t mode = 0644;
    bool keepMode = true;
    // Test seam: runs after the temporary file is synced, before the rename.
    std::function<void()> beforeRename;
};

// Which step of an atomic write failed, with its errno.
struct AtomicWriteResult {
    enum class Step { None, OpenTemp, WriteTemp, Rename };
    Step failed = Step::None;
    int error = 0;
    explicit operator bool() const { return failed == Step::None; }
};

// Writes `bytes` as the new content of `path` so that no reader and no crash
// ever sees half a file: a temporary file beside it (AtomicTempPath, made
// anew, never followed through a link) is written, synced and renamed over
// the old one, then the folder is synced. On failure the old file is left
// whole and the temporary file removed.
AtomicWriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      const AtomicWriteOptions& options = {});
// The temporary file WriteFileAtomically writes before the rename.
std::filesystem::path AtomicTempPath(const std::filesystem::path& path);

// Keeps the descriptor from programs this process starts. False when the
// flag could not be set.
bool SetCloseOnExec(int fd);
