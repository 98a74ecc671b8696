#include "base/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "base/Utf8.h"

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

// The copy of each line on standard error. It never waits: a parent that
// captures the output and stops reading it would otherwise stop every thread
// that logs, and with it whatever that thread holds. A pipe or terminal is
// written through a description of our own in non-blocking mode (setting the
// flag on standard error itself would change it for the parent too), a
// socket with MSG_DONTWAIT; a file is written as it is.
class StderrCopy {
public:
    // Writes `bytes` whole or reports that it did not; never waits for the
    // reader. True also when there is no standard error to copy to.
    bool Write(std::string_view bytes)
    {
        Follow();
        if (m_kind == Kind::None) return true;
        std::string joined;
        if (m_midLine) {
            // The end of a line cut short before: what follows starts anew.
            joined.reserve(bytes.size() + 1);
            joined += '\n';
            joined += bytes;
            bytes = joined;
        }
        size_t written = m_kind == Kind::File ? WriteAll(bytes) : WriteOnce(bytes);
        if (written == bytes.size()) {
            m_midLine = false;
            return true;
        }
        if (written > 0) m_midLine = true;
        return false;
    }

private:
    enum class Kind { None, File, Socket, Own, Polled };

    // Picks the way of writing for what standard error is now; a test or a
    // launcher may have put something else on descriptor 2 since the last
    // line.
    void Follow()
    {
        struct stat st {};
        if (fstat(STDERR_FILENO, &st) != 0) {
            Reset(Kind::None);
            return;
        }
        if (m_kind != Kind::None && st.st_dev == m_dev && st.st_ino == m_ino && st.st_rdev == m_rdev) return;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        m_rdev = st.st_rdev;
        if (S_ISSOCK(st.st_mode)) {
            Reset(Kind::Socket);
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            Reset(Kind::Own);
            m_fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            // A pipe whose reader is gone cannot be opened; poll then tells
            // whether a write would wait.
            if (m_fd < 0) m_kind = Kind::Polled;
        } else {
            Reset(Kind::File);
        }
    }

    void Reset(Kind kind)
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_kind = kind;
        m_midLine = false;
    }

    size_t WriteAll(std::string_view bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    size_t WriteOnce(std::string_view bytes)
    {
        if (m_kind == Kind::Socket) {
            ssize_t n;
            do {
                n = send(STDERR_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        int fd = m_kind == Kind::Own ? m_fd : STDERR_FILENO;
        if (m_kind == Kind::Polled) {
            pollfd ready{fd, POLLOUT, 0};
            if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) return 0;
        }
        ssize_t n;
        do {
            n = write(fd, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

    Kind m_kind = Kind::None;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    dev_t m_rdev = 0;
    bool m_midLine = false;
};

// How long a log file that cannot be opened is left closed before the next
// line tries it again: a folder that stays unusable costs one failing open
// per interval, not one per line.
constexpr double ReopenSeconds = 5.0;

// The log file, written through its descriptor: what a full disk cut off is
// known to the byte, and nothing of a failed line waits in a buffer to be
// written again in front of a later one. Guarded by LogMutex.
class LogFile {
public:
    // Logs to `path` from now on: opens it for appending.
    void Start(std::filesystem::path path, uint64_t capBytes, SteadyClock clock)
    {
        Close();
        m_path = std::move(path);
        m_capBytes = capBytes;
        m_clock = clock ? std::move(clock) : SteadyClock(SteadySeconds);
        m_lostLines = 0;
        Open(false);
    }

    // Logs to the file no more, after the count of the lines lost when
    // there is one and the file takes it.
    void Stop()
    {
        if (m_lostLines > 0 && m_fd >= 0 && AppendLine(LostLinesNotice())) m_lostLines = 0;
        Close();
        m_path.clear();
    }

    // Appends `line` and a line end. A closed file is opened again first
    // when it is due; lines that did not reach the file whole are counted,
    // and their count goes first once a line does.
    void Write(const std::string& line)
    {
        if (m_path.empty()) return;
        if (m_fd < 0 && !ReopenWhenDue()) {
            Lose(m_openError);
            return;
        }
        if (m_lostLines > 0) {
            if (!AppendLine(LostLinesNotice())) {
                Lose(m_writeError);
                return;
            }
            m_lostLines = 0;
        }
        if (!AppendLine(line)) Lose(m_writeError);
    }

private:
    // Opens the file for appending, or anew when `truncate`; the file is then
    // left closed until ReopenWhenDue, when it cannot be opened.
    void Open(bool truncate)
    {
        Close();
        // Read too, for its last byte.
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
        if (m_fd < 0) {
            m_openError = errno;
            m_nextOpen = m_clock() + ReopenSeconds;
            return;
        }
        struct stat st {};
        m_bytes = ::fstat(m_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        // A line cut by an earlier full disk, of this run or another, ends
        // before the next begins.
        char last = '\n';
        m_midLine = m_bytes > 0 && ::pread(m_fd, &last, 1, static_cast<off_t>(m_bytes - 1)) == 1 && last != '\n';
    }

    void Close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    bool ReopenWhenDue()
    {
        if (m_clock() < m_nextOpen) return false;
        Open(false);
        return m_fd >= 0;
    }

    void Lose(int error)
    {
        if (m_lostLines++ == 0) m_lostError = error;
    }

    std::string LostLinesNotice() const
    {
        std::string count = m_lostLines == 1 ? "1 line was" : std::to_string(m_lostLines) + " lines were";
        return FormatLogLine(LogWarn, "[Log]" + count + " lost while this file could not be written (" +
                                          std::generic_category().message(m_lostError) + ")");
    }

    // Writes `line` whole, past the cap into a new file. False when not all
    // of it reached the file; the reason is in m_writeError.
    bool AppendLine(const std::string& line)
    {
        if (m_bytes > 0 && m_bytes + line.size() + 1 > m_capBytes) {
            Rotate();
            if (m_fd < 0) {
                m_writeError = m_openError;
                return false;
            }
        }
        return WriteWhole(line);
    }

    bool WriteWhole(const std::string& line)
    {
        std::string bytes;
        bytes.reserve(line.size() + 2);
        if (m_midLine) bytes += '\n';
        bytes += line;
        bytes += '\n';
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_writeError = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        m_bytes += done;
        if (done > 0) m_midLine = bytes[done - 1] != '\n';
        return done == bytes.size();
    }

    // Moves the full file to "zibu.log.1" and starts a new one, between two
    // lines.
    void Rotate()
    {
        Close();
        std::filesystem::path older = m_path;
        older += ".1";
        std::error_code ec;
        std::filesystem::rename(m_path, older, ec);
        // A file that cannot be moved is started again: the log stays bounded.
        Open(static_cast<bool>(ec));
        if (ec && m_fd >= 0) {
            WriteWhole(FormatLogLine(LogWarn, "[Log]Cannot keep the older lines in " + older.string() + " (" +
                                                  ec.message() + "): they are dropped"));
        }
    }

    // Empty while no file is wanted: before Start and after Stop.
    std::filesystem::path m_path;
    int m_fd = -1;
    uint64_t m_capBytes = LogFileCapBytes;
    uint64_t m_bytes = 0;
    SteadyClock m_clock = SteadySeconds;
    // The file does not end with a line end: the last write was cut.
    bool m_midLine = false;
    // Lines that did not reach the file whole since it last took one, and
    // the reason of the first.
    uint64_t m_lostLines = 0;
    int m_lostError = 0;
    int m_openError = 0;
    int m_writeError = 0;
    // When a closed file may be opened again.
    double m_nextOpen = 0;
};

// Guarded by LogMutex.
StderrCopy g_stderrCopy;
// Lines not copied to standard error since it last took one.
uint64_t g_droppedLines = 0;
LogFile g_file;

void WriteToFile(const std::string& line)
{
    g_file.Write(line);
}

std::string DroppedLinesNotice()
{
    return FormatLogLine(LogWarn, "[Log]" + std::to_string(g_droppedLines) +
                                      " lines were not copied to standard error while it was not read");
}

// Copies a line to standard error; once lines were dropped, their count goes
// first, so that whoever reads standard error sees the gap.
bool CopyToStderr(const std::string& line)
{
    if (g_droppedLines > 0) {
        std::string notice = DroppedLinesNotice();
        if (!g_stderrCopy.Write(notice + '\n')) return false;
        WriteToFile(notice);
        g_droppedLines = 0;
    }
    return g_stderrCopy.Write(line + '\n');
}

void WriteLine(const std::string& line)
{
    std::lock_guard lock(LogMutex());
    if (!CopyToStderr(line) && g_droppedLines++ == 0) {
        WriteToFile(FormatLogLine(LogWarn, "[Log]Standard error is not being read: from here on lines reach this "
                                           "file only, until it is read again"));
    }
    WriteToFile(line);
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
    std::string_view text(message ? message : "(null)");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    LogInfo("%.*s", static_cast<int>(std::min<size_t>(text.size(), MessageBufferSize)), text.data());
}

void OpenLogFile(uint64_t capBytes, SteadyClock clock)
{
    std::lock_guard lock(LogMutex());
    g_file.Start(AppDataPath("/zibu.log"), capBytes, std::move(clock));
}

void CloseLogFile()
{
    std::lock_guard lock(LogMutex());
    // The file is the one place that keeps every line: it also keeps how
    // many standard error has missed so far.
    if (g_droppedLines > 0) WriteToFile(DroppedLinesNotice());
    g_file.Stop();
}
