// The logger of every subsystem: one timestamped line per message, to the log
// file "zibu.log" in the data folder and to standard error. Any thread may log;
// a line is written whole under one lock. Messages and files are UTF-8.
#pragma once

#include <fstream>
#include <string>

// DEBUG lines are dropped before any formatting unless this is on.
inline constexpr bool DebugLogEnabled = false;

enum LogLevel : int { LogDebug = 0, LogLevelInfo = 1, LogWarn = 2, LogError = 3 };

// The log file; not open before OpenLogFile and after CloseLogFile, and then
// lines reach standard error only.
extern std::ofstream LogStream;

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWide(int level, const wchar_t* format, ...);
// The model framework's log function: its messages carry their own newline.
void LogMessage(const char* message);

// Opens AppDataFolder + "/zibu.log" for appending. Called once by main.
void OpenLogFile();
void CloseLogFile();

// Builds one log line (without the line end) from a level and a message:
// "[%Y-%m-%d %H:%M:%S][LEVEL]message". Exposed for tests.
std::string FormatLogLine(int level, const std::string& message);
// Makes a message safe to write: cut to fit `maxBytes` at a character
// boundary, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string SanitizeUtf8(const char* text, size_t length, size_t maxBytes);
