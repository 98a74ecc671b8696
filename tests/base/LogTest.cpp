#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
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

namespace {

// How many descriptors of this process name `file`, and whether all of them
// are closed on exec.
std::pair<int, bool> OpenDescriptors(const std::filesystem::path& file)
{
    struct stat log {};
    if (::stat(file.c_str(), &log) != 0) return {0, true};
    int found = 0;
    bool closedOnExec = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        struct stat open {};
        if (::fstat(fd, &open) != 0 || open.st_dev != log.st_dev || open.st_ino != log.st_ino) continue;
        ++found;
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) closedOnExec = false;
    }
    return {found, closedOnExec};
}

}  // namespace

TEST_F(LogFileTest, TheLogFileIsKeptFromProgramsThisProcessStarts)
{
    EXPECT_EQ(OpenDescriptors(folder / "zibu.log"), std::make_pair(1, true));
}

// The model framework ends each message with its own line end: the file
// still holds one line per message, with no empty line between them.
TEST_F(LogFileTest, FrameworkMessagesStayOneLineEach)
{
    struct Case {
        const char* message;
        const char* written;
    } cases[] = {
        {"[CSM][I]CubismFramework::StartUp() is complete.\n", "[CSM][I]CubismFramework::StartUp() is complete."},
        {"[CSM][E]Failed to read 模型: bad\r\n", "[CSM][E]Failed to read 模型: bad"},
        {"without a line end", "without a line end"},
        {"two line ends\n\n", "two line ends"},
        {"\n", ""},
    };
    for (const Case& c : cases) LogMessage(c.message);
    CloseLogFile();
    auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), std::size(cases)) << LogText();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch stamp;
        ASSERT_TRUE(std::regex_search(lines[i], stamp, StampPattern)) << lines[i];
        EXPECT_EQ(lines[i].substr(stamp.length()), std::string("[INFO]") + cases[i].written);
    }
}

namespace {

// Whole lines of the rotation tests: "[T<thread>]line <n> of <thread>".
const std::regex NumberedLine(
    R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[INFO\]\[T(\d)\]line (\d+) of (\d) -- padding to a line of about 80 bytes --$)");

}  // namespace

// Past its cap the file moves to "zibu.log.1" and a new one starts: both
// stay within the cap, hold whole lines only, and between them keep every
// thread's latest lines without a gap, also while nobody reads standard
// error (whose notes are lines like any other).
TEST_F(LogFileTest, TheFileIsCappedAndTheOlderLinesKeptInOneFile)
{
    constexpr uint64_t Cap = 8192;
    constexpr int Threads = 4, PerThread = 400;  // about 100 lines per cap
    const std::filesystem::path older = folder / "zibu.log.1";
    for (bool stuckStderr : {false, true}) {
        SCOPED_TRACE(stuckStderr ? "standard error not read" : "standard error read");
        CloseLogFile();
        std::filesystem::remove(folder / "zibu.log");
        std::filesystem::remove(older);
        OpenLogFile(Cap);
        {
            std::unique_ptr<StderrSwap> swap;
            if (stuckStderr) swap = std::make_unique<StderrSwap>(false);
            std::vector<std::thread> threads;
            for (int t = 0; t < Threads; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < PerThread; ++i) {
                        LogInfo("[T%d]line %d of %d %s", t, i, t, "-- padding to a line of about 80 bytes --");
                    }
                });
            }
            for (auto& th : threads) th.join();
            EXPECT_EQ(OpenDescriptors(folder / "zibu.log"), std::make_pair(1, true)) << "the new file too";
            if (swap) {
                // Read again: the count of the lines it missed is a line too.
                Drain(swap->Reader());
                LogInfo("[T0]line %d of 0 %s", PerThread, "-- padding to a line of about 80 bytes --");
            }
        }
        CloseLogFile();
        EXPECT_FALSE(std::filesystem::exists(folder / "zibu.log.2"));
        std::string previous = testenv::ReadFile(older);
        std::string current = LogText();
        ASSERT_FALSE(previous.empty());
        EXPECT_LE(previous.size(), Cap);
        EXPECT_LE(current.size(), Cap);
        ASSERT_EQ(current.back(), '\n');
        ASSERT_EQ(previous.back(), '\n');

        std::map<int, std::vector<int>> numbers;
        size_t notes = 0;
        for (const auto& line : Lines(previous + current)) {
            if (line.find("[WARN][Log]") != std::string::npos) {
                EXPECT_TRUE(std::regex_search(line, StampPattern)) << line;
                ++notes;
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, NumberedLine)) << line;
            EXPECT_EQ(m[1], m[3]);
            numbers[std::stoi(m[1])].push_back(std::stoi(m[2]));
        }
        for (auto& [thread, seen] : numbers) {
            SCOPED_TRACE(thread);
            int last = thread == 0 && stuckStderr ? PerThread : PerThread - 1;
            EXPECT_EQ(seen.back(), last);
            for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << "a line went missing";
        }
        if (stuckStderr) {
            EXPECT_NE(current.find(" lines were not copied to standard error while it was not read\n"),
                      std::string::npos)
                << current;
        }
    }
}

// A file left larger than the cap by an older run moves at the first line;
// one under it is continued, its size counted.
TEST_F(LogFileTest, AFileFromAnEarlierRunCountsTowardsTheCap)
{
    constexpr uint64_t Cap = 4096;
    CloseLogFile();
    const std::string big(Cap + 100, 'x');
    testenv::WriteFile(folder / "zibu.log", big);
    OpenLogFile(Cap);
    LogInfo("first of this run");
    CloseLogFile();
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.log.1"), big);
    EXPECT_EQ(Lines(LogText()).size(), 1u);

    const std::string almost(Cap - 20, 'y');
    testenv::WriteFile(folder / "zibu.log", almost + "\n");
    OpenLogFile(Cap);
    LogInfo("does not fit");
    CloseLogFile();
    EXPECT_EQ(testenv::ReadFile(folder / "zibu.log.1"), almost + "\n");
    EXPECT_NE(LogText().find("[INFO]does not fit\n"), std::string::npos);
}

// When the full file cannot be moved, it starts again with a line that says
// so: the log stays bounded.
TEST_F(LogFileTest, AFileThatCannotBeMovedStartsAgain)
{
    constexpr uint64_t Cap = 2048;
    CloseLogFile();
    std::filesystem::create_directories(folder / "zibu.log.1" / "taken");
    OpenLogFile(Cap);
    for (int i = 0; i < 200; ++i) LogInfo("[LogTest]line %d", i);
    CloseLogFile();
    std::string text = LogText();
    EXPECT_LE(text.size(), Cap);
    auto lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[WARN][Log]Cannot keep the older lines in " + (folder / "zibu.log.1").string() +
                            " (Is a directory): they are dropped"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines.back().find("[INFO][LogTest]line 199"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "zibu.log.1" / "taken"));
}

namespace {

const char Padding[] = "-- padding to a line of about 100 bytes -------------";

// The process may not grow a file past `bytes` for the life of the object,
// as a full disk would not let it: a write that crosses the limit is cut
// there, later ones fail with EFBIG (whose signal is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_saved.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_savedSignal);
    }

private:
    rlimit m_saved{};
    sighandler_t m_savedSignal = SIG_DFL;
};

// Checks the lines of a file that filled up while `count` numbered lines
// were logged ("[LogTest]line <i> <Padding>"), before and after which a line
// of its own was logged: the lines that fit, whole, at most one cut line on
// its own, the count of the lost lines with `reason`, then the line after.
// Returns how many lines fit.
int ExpectCutAndCounted(const std::vector<std::string>& lines, int count, const std::string& reason)
{
    const std::regex numbered(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[INFO\]\[LogTest\]line (\d+) )" +
                              std::string(Padding) + "$");
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\])");
    for (const auto& line : lines) {
        EXPECT_EQ(std::distance(std::sregex_iterator(line.begin(), line.end(), stamp), std::sregex_iterator()), 1)
            << "lines run into each other: " << line;
    }
    EXPECT_GE(lines.size(), 3u);
    if (lines.size() < 3) return 0;
    EXPECT_NE(lines.front().find("[INFO][LogTest]before"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("[INFO][LogTest]after"), std::string::npos) << lines.back();
    int whole = 0;
    size_t at = 1;
    for (std::smatch m; at < lines.size() && std::regex_match(lines[at], m, numbered); ++at) {
        EXPECT_EQ(std::stoi(m[1]), whole);
        ++whole;
    }
    // The cut line is the start of the next one, and only that (its time
    // stamp aside, which may be a second later).
    const std::string next = "[INFO][LogTest]line " + std::to_string(whole) + " " + Padding;
    constexpr size_t StampLength = 21;
    if (at < lines.size() && lines[at].find("[WARN][Log]") == std::string::npos) {
        const std::string& cut = lines[at];
        EXPECT_EQ(cut[0], '[') << cut;
        if (cut.size() > StampLength) {
            EXPECT_LT(cut.size() - StampLength, next.size()) << cut;
            EXPECT_EQ(next.substr(0, cut.size() - StampLength), cut.substr(StampLength)) << "not a cut line: " << cut;
        }
        ++at;
    }
    EXPECT_LT(whole, count) << "the file never filled up";
    const int lost = count - whole;
    const std::string notice = "[WARN][Log]" +
                               (lost == 1 ? std::string("1 line was") : std::to_string(lost) + " lines were") +
                               " lost while this file could not be written (" + reason + ")";
    EXPECT_EQ(at + 2, lines.size()) << "one notice, then the line after";
    if (at < lines.size()) {
        EXPECT_NE(lines[at].find(notice), std::string::npos) << lines[at] << "\nexpected " << notice;
    }
    return whole;
}

}  // namespace

// A file that cannot grow (here the process's file size limit; a full disk
// below, as root): the line that did not fit is cut, the next one still
// starts a line of its own, and once lines fit again, how many were lost
// comes first.
TEST_F(LogFileTest, ALineCutShortNeverRunsIntoTheNextAndTheLostLinesAreCounted)
{
    constexpr int LineCount = 10;
    // Standard error on a pipe: a file there would meet the same limit.
    StderrSwap swap(false);
    LogInfo("[LogTest]before");
    const uintmax_t before = std::filesystem::file_size(folder / "zibu.log");
    {
        // Room for two lines and a half.
        FileSizeLimit limit(before + 250);
        for (int i = 0; i < LineCount; ++i) LogInfo("[LogTest]line %d %s", i, Padding);
    }
    LogInfo("[LogTest]after");
    CloseLogFile();
    EXPECT_EQ(ExpectCutAndCounted(Lines(LogText()), LineCount, "File too large"), 2);
    // Standard error had every line.
    EXPECT_EQ(Count(Drain(swap.Reader()), Padding), static_cast<size_t>(LineCount));
}

// A file that cannot be opened is left closed, its lines counted as lost,
// and tried again before a line only once every five seconds; once it
// opens, the count of the lost lines comes first.
TEST_F(LogFileTest, AFileThatCannotBeOpenedIsTriedAgainEveryFewSeconds)
{
    CloseLogFile();
    const std::filesystem::path file = folder / "zibu.log";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "taken");
    double now = 100;
    OpenLogFile(LogFileCapBytes, [&now] { return now; });
    LogInfo("[LogTest]lost 1");
    now = 104.9;
    std::filesystem::remove_all(file);
    LogInfo("[LogTest]lost 2");
    EXPECT_FALSE(std::filesystem::exists(file)) << "opened again within 5 s";

    std::filesystem::create_directories(file / "taken");
    now = 105;  // tried and failed: the next try is at 110
    LogInfo("[LogTest]lost 3");
    std::filesystem::remove_all(file);
    now = 109.9;
    LogInfo("[LogTest]lost 4");
    EXPECT_FALSE(std::filesystem::exists(file)) << "opened again within 5 s of the last try";
    now = 110;
    LogInfo("[LogTest]back");
    LogInfo("[LogTest]and on");
    CloseLogFile();
    auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 3u) << LogText();
    EXPECT_NE(lines[0].find("[WARN][Log]4 lines were lost while this file could not be written (Is a directory)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("[INFO][LogTest]back"), std::string::npos);
    EXPECT_NE(lines[2].find("[INFO][LogTest]and on"), std::string::npos);
}

// A file whose last line an earlier run could not finish: this run's first
// line still starts a line of its own.
TEST_F(LogFileTest, ALineCutInAnEarlierRunEndsBeforeTheFirstOfThisOne)
{
    CloseLogFile();
    testenv::WriteFile(folder / "zibu.log", "[2026-01-02 03:04:05][INFO][Earlier]cut sh");
    OpenLogFile();
    LogInfo("[LogTest]first of this run");
    CloseLogFile();
    auto lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u) << LogText();
    EXPECT_EQ(lines[0], "[2026-01-02 03:04:05][INFO][Earlier]cut sh");
    EXPECT_NE(lines[1].find("[INFO][LogTest]first of this run"), std::string::npos) << lines[1];
}

namespace {

// Runs `body` in a forked child with a tmpfs of the given mount options on
// `folder`, in a mount namespace of the child's own. Returns the child's
// exit status: 0 passed, 77 with the reason on standard error when there is
// no such tmpfs here (not root), otherwise failed.
int RunOnOwnDisk(const std::filesystem::path& folder, const std::string& options, const std::function<void()>& body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child of a fork has one thread: it may take a mount namespace.
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            std::fprintf(stderr, "no private tmpfs: %s\n", geteuid() != 0 ? "not root" : std::strerror(errno));
            _exit(77);
        }
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void FillDisk(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    for (size_t chunk = block.size(); chunk > 0;) {
        ssize_t n = ::write(fd, block.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) chunk /= 2;
    }
    ::close(fd);
}

}  // namespace

// The same on a disk that is full for real, and a file that cannot be
// opened again after its move to "zibu.log.1" (no inode left on the disk):
// it is tried again every five seconds, not left closed for the rest of
// the run.
TEST(LogOnFullDisk, ACutLineEndsBeforeTheNextAndAFileThatCannotStartAgainIsTriedAgain)
{
    const std::filesystem::path folder = testenv::UseDataFolder();
    CloseLogFile();
    int status = RunOnOwnDisk(folder, "size=64k", [&] {
        OpenLogFile();
        LogInfo("[LogTest]before");
        FillDisk(folder / "filler");
        // The file's last page of the disk takes the first lines.
        constexpr int Count = 200;
        for (int i = 0; i < Count; ++i) LogInfo("[LogTest]line %d %s", i, Padding);
        std::filesystem::remove(folder / "filler");
        LogInfo("[LogTest]after");
        CloseLogFile();
        std::printf(
            "%d of %d lines fit on the full disk\n",
            ExpectCutAndCounted(Lines(testenv::ReadFile(folder / "zibu.log")), Count, "No space left on device"),
            Count);
    });
    if (status == 77) GTEST_SKIP() << "needs root, for a full disk of its own (a tmpfs in a private mount namespace)";
    EXPECT_EQ(status, 0) << "the child's failures are printed above";

    // The disk's inodes: its root folder, the log file and one more.
    status = RunOnOwnDisk(folder, "size=1m,nr_inodes=3", [&] {
        double now = 100;
        OpenLogFile(1024, [&now] { return now; });
        testenv::WriteFile(folder / "taken", "");
        for (int i = 0; i < 20; ++i) LogInfo("[LogTest]line %d %s", i, Padding);
        EXPECT_TRUE(std::filesystem::exists(folder / "zibu.log.1"));
        EXPECT_FALSE(std::filesystem::exists(folder / "zibu.log")) << "the disk had room for a new file";
        std::filesystem::remove(folder / "taken");
        now = 104.9;
        LogInfo("[LogTest]not yet");
        EXPECT_FALSE(std::filesystem::exists(folder / "zibu.log")) << "opened again within 5 s";
        now = 105;
        LogInfo("[LogTest]after");
        CloseLogFile();
        auto older = Lines(testenv::ReadFile(folder / "zibu.log.1"));
        auto lines = Lines(testenv::ReadFile(folder / "zibu.log"));
        ASSERT_FALSE(older.empty());
        ASSERT_EQ(lines.size(), 2u) << testenv::ReadFile(folder / "zibu.log");
        // The lines from the move on: those the older file did not take.
        const int lost = 20 - static_cast<int>(older.size()) + 1;
        EXPECT_NE(lines[0].find("[WARN][Log]" + std::to_string(lost) +
                                " lines were lost while this file could not be written (No space left on device)"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("[INFO][LogTest]after"), std::string::npos) << lines[1];
    });
    EXPECT_EQ(status, 0) << "the child's failures are printed above";
}
