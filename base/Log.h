// The logger of every subsystem: one timestamped line per message, to the log
// file "zibu.log" in the data folder and to standard error. Any thread may log;
// a line is written whole under one lock. Messages and files are UTF-8. The
// file is bounded: past its cap it becomes "zibu.log.1" and a new one starts.
// A line the file cannot take (a full disk) is counted, and the count is
// written once the file takes lines again.
#pragma once

#include <cstdint>
#include <string>

#include "base/Clock.h"

// DEBUG lines are dropped before any formatting unless this is on.
inline constexpr bool DebugLogEnabled = false;

enum LogLevel : int { LogDebug = 0, LogLevelInfo = 1, LogWarn = 2, LogError = 3 };

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWide(int level, const wchar_t* format, ...);
// The model framework's log function: its messages carry their own newline,
// which is left out, so that each stays one line.
void LogMessage(const char* message);

// How large "zibu.log" grows before it is moved to "zibu.log.1" (replacing
// the older one) and a new file starts; each file holds whole lines only.
inline constexpr uint64_t LogFileCapBytes = 10u * 1024 * 1024;

// Opens AppDataFolder + "/zibu.log" for appending. Called once by main;
// tests give a small cap and a clock of their own. Until CloseLogFile, a file
// that cannot be opened (then, or after a move to "zibu.log.1") is tried
// again before a line, at most once every few seconds of `clock`; lines
// logged before OpenLogFile and after CloseLogFile reach standard error only.
void OpenLogFile(uint64_t capBytes = LogFileCapBytes, SteadyClock clock = {});
void CloseLogFile();

// Builds one log line (without the line end) from a level and a message:
// "[%Y-%m-%d %H:%M:%S][LEVEL]message". Exposed for tests.
std::string FormatLogLine(int level, const std::string& message);
// Makes a message safe to write: cut to fit `maxBytes` at a character
// boundary, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(const char* text, size_t length, size_t maxBytes);
