#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "tests/support/TestEnv.h"

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool IsValidUtf8(const std::string& s)
{
    try {
        Utf8ToWide(s);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testenv::UseDataFolder();
        OpenLogFile();
    }
    void TearDown() override { CloseLogFile(); }
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }
    std::filesystem::path folder;
};

const std::regex StampPattern(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");

}  // namespace

TEST(LogFormat, LevelTagsFollowTheTimeStampWithoutSeparators)
{
    struct Case {
        int level;
        const char* tag;
    } cases[] = {{0, "[DEBUG]"}, {1, "[INFO]"}, {2, "[WARN]"}, {3, "[ERROR]"}, {7, "[INFO]"}, {-1, "[INFO]"}};
    for (const auto& c : cases) {
        std::string line = FormatLogLine(c.level, "[Tag]text");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, StampPattern)) << line;
        EXPECT_EQ(line.substr(m.length()), std::string(c.tag) + "[Tag]text") << "level " << c.level;
    }
}

TEST_F(LogFileTest, DebugLinesAreNeverWritten)
{
    testing::internal::CaptureStderr();
    Log(LogDebug, "hidden %d", 1);
    LogWide(LogDebug, L"hidden %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    CloseLogFile();
    EXPECT_EQ(LogText(), "");
}

TEST_F(LogFileTest, ChineseLineThenAsciiLineBothReachFileAndStderr)
{
    testing::internal::CaptureStderr();
    LogWide(LogLevelInfo, L"WebView2 Runtime is installed. Version: %ls", L"版本 2.40");
    Log(LogError, "Zibu 已经在运行中");
    LogInfo("plain %s", "ascii");
    std::string err = testing::internal::GetCapturedStderr();
    CloseLogFile();
    auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[INFO]WebView2 Runtime is installed. Version: 版本 2.40"), std::string::npos);
    EXPECT_NE(lines[1].find("[ERROR]Zibu 已经在运行中"), std::string::npos);
    EXPECT_NE(lines[2].find("[INFO]plain ascii"), std::string::npos);
    EXPECT_EQ(Lines(err), lines);
}

TEST_F(LogFileTest, OverlongAndInvalidMessagesAreCutOrRepairedAndLaterLinesStillWritten)
{
    std::string longChinese;
    for (int i = 0; i < 2000; ++i) longChinese += "中";  // 6000 bytes
    Log(LogLevelInfo, "%s", longChinese.c_str());
    Log(LogWarn, "bad \xff\xfe bytes \xe4\xb8");
    wchar_t badWide[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
    LogWide(LogWarn, L"%ls", badWide);
    std::wstring longWide(5000, L'字');
    LogWide(LogLevelInfo, L"%ls", longWide.c_str());
    LogInfo("after");
    CloseLogFile();

    auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_TRUE(IsValidUtf8(line)) << line.substr(0, 60);
    std::string first = lines[0].substr(lines[0].find("[INFO]") + 6);
    EXPECT_LE(first.size(), 4095u);
    EXPECT_EQ(first.size() % 3, 0u);  // only whole characters
    EXPECT_NE(lines[1].find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes "), std::string::npos);
    EXPECT_NE(lines[2].find("x\xEF\xBF\xBDy"), std::string::npos);
    EXPECT_GT(lines[3].size(), 4000u);
    EXPECT_NE(lines[4].find("[INFO]after"), std::string::npos);
}

TEST_F(LogFileTest, LinesOfSeveralThreadsNeverMix)
{
    constexpr int Threads = 8, PerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < PerThread; ++i) Log(LogLevelInfo, "[T%d]line %d of thread %d 线程", t, i, t);
        });
    }
    for (auto& th : threads) th.join();
    CloseLogFile();
    // A busy test runner may read standard error too slowly for this burst;
    // the logger's own note of the copies it dropped is no line of these
    // threads.
    std::vector<std::string> lines;
    for (auto& line : Lines(LogText()))
        if (line.find("[WARN][Log]") == std::string::npos) lines.push_back(std::move(line));
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * PerThread));
    const std::regex whole(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[INFO\]\[T(\d)\]line \d+ of thread (\d) 线程$)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        EXPECT_EQ(m[1], m[2]);
    }
}

TEST_F(LogFileTest, LinesAfterCloseGoToStderrOnly)
{
    LogInfo("before");
    CloseLogFile();
    testing::internal::CaptureStderr();
    Log(LogError, "[DataManager]after close");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR][DataManager]after close"), std::string::npos);
    std::string text = LogText();
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
}

namespace {

// Everything waiting in `fd` now, without waiting for more.
std::string Drain(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Puts one end of a pipe or socket pair on standard error for the life of
// the object; the other end is the test's to read, or not.
class StderrSwap {
public:
    explicit StderrSwap(bool socket)
    {
        int ends[2];
        if (socket) {
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        } else {
            EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        }
        m_reader = ends[0];
        m_saved = dup(STDERR_FILENO);
        dup2(ends[1], STDERR_FILENO);
        close(ends[1]);
    }
    ~StderrSwap()
    {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        close(m_reader);
    }
    int Reader() const { return m_reader; }

private:
    int m_reader = -1;
    int m_saved = -1;
};

}  // namespace

// Standard error on a pipe or socket that nobody reads (a launcher that
// captured the output and hangs): the logger goes on, every line reaches the
// file, and the copies that would have waited are dropped and counted.
TEST_F(LogFileTest, StderrThatNobodyReadsNeverStopsALine)
{
    constexpr int LineCount = 20000;  // about 1.2 MB, well past what a pipe or socket holds
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        CloseLogFile();
        std::filesystem::remove(folder / "zibu.log");
        OpenLogFile();
        std::string copied;
        {
            StderrSwap swap(socket);
            std::promise<void> done;
            std::future<void> finished = done.get_future();
            std::thread logger([&done] {
                for (int i = 0; i < LineCount; ++i) LogInfo("[LogTest]line %d of a stuck standard error", i);
                done.set_value();
            });
            bool blocked = finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
            // A logger that does wait is let go by reading, so the test ends
            // either way.
            while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                copied += Drain(swap.Reader());
            logger.join();
            EXPECT_FALSE(blocked) << "the logger waited for standard error to be read";

            copied += Drain(swap.Reader());
            size_t got = Count(copied, "of a stuck standard error\n");
            ASSERT_LT(got, static_cast<size_t>(LineCount));
            const std::string dropped = std::to_string(LineCount - got);
            // Read again: the count comes first, then the line.
            LogInfo("[LogTest]read again");
            std::string after = Drain(swap.Reader());
            auto lines = Lines(after);
            ASSERT_EQ(lines.size(), 2u) << after;
            EXPECT_NE(lines[0].find("[WARN][Log]" + dropped +
                                    " lines were not copied to standard error while it was not read"),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[1].find("[INFO][LogTest]read again"), std::string::npos);
            CloseLogFile();
            std::string file = LogText();
            EXPECT_EQ(Count(file, "of a stuck standard error\n"), static_cast<size_t>(LineCount));
            EXPECT_EQ(Count(file, "[WARN][Log]Standard error is not being read"), 1u);
            EXPECT_EQ(Count(file, "[WARN][Log]" + dropped + " lines were not copied"), 1u);
            EXPECT_NE(file.find("[INFO][LogTest]read again"), std::string::npos);
        }
    }
}

TEST(TextConv, RoundTripsEveryPlaneAndRejectsInvalidInput)
{
    std::string text = "Zibu 桌面宠物 😀 é";
    std::wstring wide = Utf8ToWide(text);
    EXPECT_EQ(wide, L"Zibu 桌面宠物 😀 é");
    EXPECT_EQ(WideToUtf8(wide), text);
    for (const char* bad : {"\xff", "\xe4\xb8", "\xc0\xaf", "\xed\xa0\x80"})
        EXPECT_THROW(Utf8ToWide(bad), std::range_error) << bad;
    EXPECT_THROW(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), std::range_error);
}

TEST_F(LogFileTest, TheLogFileIsKeptFromProgramsThisProcessStarts)
{
    struct stat log {};
    ASSERT_EQ(::stat((folder / "zibu.log").c_str(), &log), 0);
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        struct stat open {};
        if (::fstat(fd, &open) != 0 || open.st_dev != log.st_dev || open.st_ino != log.st_ino) continue;
        ++found;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_EQ(found, 1);
}
