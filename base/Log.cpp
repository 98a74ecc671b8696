#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "base/AppPaths.h"
#include "base/Files.h"
#include "base/TextConv.h"
#include "base/Utf8.h"

std::ofstream LogStream;

namespace {

constexpr size_t MessageBufferSize = 4096;

std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

const char* LevelTag(int level)
{
    switch (level) {
    case LogDebug: return "[DEBUG]";
    case LogWarn: return "[WARN]";
    case LogError: return "[ERROR]";
    default: return "[INFO]";
    }
}

// Length of the valid UTF-8 sequence at p (at most `left` bytes), 0 if invalid.
size_t ValidSequenceLength(const unsigned char* p, size_t left)
{
    char32_t ignored;
    return DecodeUtf8(p, left, ignored);
}

void WriteLine(const std::string& line)
{
    std::lock_guard lock(LogMutex());
    if (LogStream.is_open()) {
        LogStream << line << '\n';
        LogStream.flush();
        // A failed write must not silence every later line.
        LogStream.clear();
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void LogFormatted(int level, const char* format, va_list args)
{
    char buffer[MessageBufferSize];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        WriteLine(FormatLogLine(level, "(unformattable log message)"));
        return;
    }
    size_t length = std::min(static_cast<size_t>(n), sizeof buffer - 1);
    WriteLine(FormatLogLine(level, SanitizeUtf8(buffer, length, sizeof buffer - 1)));
}

}  // namespace

std::string SanitizeUtf8(const char* text, size_t length, size_t maxBytes)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        size_t len = ValidSequenceLength(p + i, length - i);
        // A sequence cut by the end of the buffer is dropped, not replaced.
        if (len == 0 && i + 4 > length && (p[i] & 0xC0) == 0xC0 && length == maxBytes) break;
        const char* piece = len ? text + i : replacement;
        size_t pieceLen = len ? len : 3;
        if (out.size() + pieceLen > maxBytes) break;
        out.append(piece, pieceLen);
        i += len ? len : 1;
    }
    return out;
}

std::string FormatLogLine(int level, const std::string& message)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
    std::string line = stamp;
    line += LevelTag(level);
    line += message;
    return line;
}

void Log(int level, const char* format, ...)
{
    if (level == LogDebug && !DebugLogEnabled) return;
    va_list args;
    va_start(args, format);
    LogFormatted(level, format, args);
    va_end(args);
}

void LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogFormatted(LogLevelInfo, format, args);
    va_end(args);
}

void LogWide(int level, const wchar_t* format, ...)
{
    if (level == LogDebug && !DebugLogEnabled) return;
    wchar_t buffer[MessageBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(buffer, MessageBufferSize, format, args);
    va_end(args);
    // glibc reports a message that does not fit as -1 with the buffer filled
    // up to its end; keep what fits.
    buffer[MessageBufferSize - 1] = L'\0';
    if (n < 0 && buffer[0] == L'\0') {
        WriteLine(FormatLogLine(level, "(unformattable log message)"));
        return;
    }
    std::string utf8;
    for (const wchar_t* p = buffer; *p; ++p) {
        try {
            utf8 += WideToUtf8(std::wstring(1, *p));
        } catch (const std::exception&) {
            utf8 += "\xEF\xBF\xBD";
        }
    }
    WriteLine(FormatLogLine(level, utf8));
}

void LogMessage(const char* message)
{
    LogInfo("%s", message);
}

void OpenLogFile()
{
    std::lock_guard lock(LogMutex());
    if (LogStream.is_open()) LogStream.close();
    LogStream.clear();
    LogStream.open(AppDataPath("/zibu.log"), std::ios::out | std::ios::app | std::ios::binary);
    // HACK: std::ofstream opens without close-on-exec, and programs that a
    // gesture shortcut starts must not hold the log open.
    if (LogStream.is_open()) SetCloseOnExecFor(AppDataPath("/zibu.log"));
}

void CloseLogFile()
{
    std::lock_guard lock(LogMutex());
    if (LogStream.is_open()) LogStream.close();
}
