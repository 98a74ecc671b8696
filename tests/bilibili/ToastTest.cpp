/*
 * Checks the toast layer against the fake toast backend and fake link launcher, reading the log
 * the code under test writes. Each test starts from reset fakes, a fresh data folder and an open
 * log file. A toast shows only after SetUpToasts, and its handler's action decides what a click
 * does: exactly "TASK_COMPLETE" publishes that event and runs the panel action, and any other
 * non-empty action goes to the launcher, which opens some links and refuses the rest. Closing a
 * toast without a click releases its handler with no other effect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "bilibili/Toast.h"
#include "tests/support/PublishedEvents.h"
#include "tests/support/TestEnv.h"

namespace {

class ToastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fakes are reset before the data folder and log are set up, so records, launches and
        // published events from earlier tests do not leak into the counts below.
        testenv::ResetFakes();
        folder = testenv::UseDataFolder();
        OpenLogFile();
        ExecutablePath = L"/opt/zibu/zibu";
    }
    void TearDown() override { CloseLogFile(); }
    platform::FakeToasts& Toasts() { return *testenv::Fakes().toasts; }
    platform::FakeUriLauncher& Launcher() { return *testenv::Fakes().uriLauncher; }
    // The log only grows within a test, so tests compare its length before and after an action to
    // read just the new lines.
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }

    std::filesystem::path folder;
};

}  // namespace

TEST_F(ToastTest, SetUpNamesTheProgram)
{
    SetUpToasts();
    EXPECT_TRUE(Toasts().initialized);
    EXPECT_EQ(Toasts().appName, "Zibu");
    EXPECT_EQ(Toasts().appUserModelId, "KivGroup.ZibuProject.Zibu.2.2.5");
}

// The avatar comes from the folder every other resource is read from, not
// from beside the executable, as an absolute path.
TEST_F(ToastTest, ShowsTitleTextAndTheAvatarOfTheResourceFolder)
{
    SetUpToasts();
    // The executable path is moved away from the resource root, so a matching image path can only
    // come from ResourceRoot.
    ExecutablePath = L"/usr/bin/zibu";
    ResourceRoot = "/opt/zibu";
    ShowToast(L"检测到新版本", L"请前往项目页面下载 <b>&</b>", std::make_unique<WinToastEventHandler>(""));
    // With an empty resource root, the avatar path is resolved against the current directory, as
    // the second record's expected image shows.
    ResourceRoot.clear();
    ShowToast(L"任务完成", L"", std::make_unique<WinToastEventHandler>(""));
    auto records = Toasts().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].shown);
    EXPECT_EQ(records[0].content.title, "检测到新版本");
    EXPECT_EQ(records[0].content.text, "请前往项目页面下载 <b>&</b>");  // escaping is the backend's job
    EXPECT_EQ(records[0].content.image, std::filesystem::path("/opt/zibu/resources/imgs/Avatar.png"));
    EXPECT_EQ(records[1].content.image, std::filesystem::current_path() / "resources/imgs/Avatar.png");
}

TEST_F(ToastTest, NothingIsShownBeforeSetUpAndTheHandlerIsReleased)
{
    ShowToast(L"文件回收", L"将 3 个文件/文件夹移动到了回收站", std::make_unique<WinToastEventHandler>(""));
    auto records = Toasts().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].shown);
    // Showing fails, yet the handler is still dropped, so a click on record 0 finds nothing to
    // run.
    EXPECT_FALSE(Toasts().Click(0));  // no handler is left to click
}

TEST_F(ToastTest, ClickActions)
{
    struct Row {
        const char* action;
        bool event;           // "TASK_COMPLETE" sent to the panel's event stream
        const char* opened;   // link handed to the launcher and opened
        const char* refused;  // link handed to the launcher and refused
    } rows[] = {
        {"", false, nullptr, nullptr},
        {"TASK_COMPLETE", true, nullptr, nullptr},
        {"TASK_COMPLETE ", false, nullptr, "TASK_COMPLETE "},
        {"task_complete", false, nullptr, "task_complete"},
        {"https://live.bilibili.com/21452505", false, "https://live.bilibili.com/21452505", nullptr},
        {"http://127.0.0.1:8053/", false, "http://127.0.0.1:8053/", nullptr},
        {"file:///etc/passwd", false, nullptr, "file:///etc/passwd"},
        {"javascript:alert(1)", false, nullptr, "javascript:alert(1)"},
        {"https://x.invalid/\n--option", false, nullptr, "https://x.invalid/\n--option"},
    };
    std::atomic<int> panelShown{0};
    SetToastPanelAction([&] { ++panelShown; });
    SetUpToasts();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string("action \"") + row.action + "\"");
        // Each pass shows one new toast, so record i belongs to row i and Click(i) activates that
        // row's handler.
        ShowToast(L"title", L"text", std::make_unique<WinToastEventHandler>(row.action));
        size_t openedBefore = Launcher().opened.size();
        size_t refusedBefore = Launcher().refused.size();
        auto eventsBefore = testenv::PublishedEvents();
        int shownBefore = panelShown;
        std::string logBefore = LogText();

        // Counts are compared as deltas from the snapshots above, so every row must add exactly
        // its own event, panel call, opened link or refused link and nothing else.
        ASSERT_TRUE(Toasts().Click(i));

        auto events = testenv::PublishedEvents();
        EXPECT_EQ(events.counter, eventsBefore.counter + (row.event ? 1 : 0));
        if (row.event) {
            EXPECT_EQ(events.latest, "TASK_COMPLETE");
        }
        EXPECT_EQ(panelShown, shownBefore + (row.event ? 1 : 0));
        ASSERT_EQ(Launcher().opened.size(), openedBefore + (row.opened ? 1 : 0));
        if (row.opened) {
            EXPECT_EQ(Launcher().opened.back(), row.opened);
        }
        ASSERT_EQ(Launcher().refused.size(), refusedBefore + (row.refused ? 1 : 0));
        if (row.refused) {
            EXPECT_EQ(Launcher().refused.back(), row.refused);
        }
        std::string log = LogText().substr(logBefore.size());
        // Every click writes the activation line, even for an empty action that does nothing else.
        EXPECT_NE(log.find("[INFO][WinToastEventHandler]ToastActivated\n"), std::string::npos) << log;
    }
    // The panel action captures the local counter, so it is cleared before that counter goes out
    // of scope.
    SetToastPanelAction(nullptr);
}

TEST_F(ToastTest, ClosingWithoutAClickDoesNothing)
{
    SetUpToasts();
    ShowToast(L"任务完成", L"拧瓶盖", std::make_unique<WinToastEventHandler>("TASK_COMPLETE"));
    ShowToast(L"a - 直播中", L"room", std::make_unique<WinToastEventHandler>("https://live.bilibili.com/1"));
    auto events = testenv::PublishedEvents();
    std::string logBefore = LogText();
    EXPECT_TRUE(Toasts().Close(0));
    EXPECT_TRUE(Toasts().Close(1));
    EXPECT_EQ(testenv::PublishedEvents().counter, events.counter);
    EXPECT_TRUE(Launcher().opened.empty());
    // An unchanged log shows that closing writes no activation line.
    EXPECT_EQ(LogText(), logBefore);
    EXPECT_FALSE(Toasts().Click(0));  // released when closed
}
