// The process entry's work, run on the main thread with the services already
// installed: single instance, data folder, log file, web-view runtime check,
// the crash-report offer, then the application object.
#pragma once

#include <filesystem>
#include <string>

#include "base/Version.h"

// The crash report's name in the data folder (the version is part of it).
inline constexpr const char* CrashDumpName = "minidump_" ZIBU_VERSION ".dmp";
inline constexpr const char* CrashDumpSuffix = "/minidump_" ZIBU_VERSION ".dmp";
// Where the web-view runtime can be had when it is missing.
inline constexpr const char* WebViewRuntimeDownloadPage = "https://webkitgtk.org/";

// Returns the process exit code.
int ZibuMain();

// Sets ResourceRoot to the first folder that holds the character's setting:
// the working folder, the folder of `executable`, the source tree the
// program was built from. With none, the working folder stays, and the
// model's loading reports what is missing there.
void ChooseResourceRoot(const std::filesystem::path& executable);

// Offers the crash report of a previous run: on a confirmed save the report is
// copied and then removed; on cancel, a failed copy or a request to end the
// program it stays for the next start. File-system errors are logged and
// start-up goes on.
void OfferCrashDump();
