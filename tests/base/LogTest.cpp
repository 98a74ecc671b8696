#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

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
    auto lines = Lines(LogText());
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
