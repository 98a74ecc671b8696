// Account watching against the fake platform: the feed choice and live-room
// tables of one watcher, the back-off of the watch loop with a fake sleeper
// and its captcha prompt, events to toasts and their clicks, and the stop of
// the watcher thread while it sleeps, prompts or waits for a request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "bilibili/CookieWindow.h"
#include "bilibili/Toast.h"
#include "bilibili/UserStateManager.h"
#include "bilibili/UserStateWatcher.h"
#include "bilibili/WbiSign.h"
#include "platform/MainThread.h"
#include "platform/fake/FakeServices.h"
#include "platform/fake/FakeWebView.h"
#include "state/DataManager.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char InfoPath[] = "/x/space/wbi/acc/info";
constexpr char FeedPath[] = "/x/polymer/web-dynamic/v1/feed/space";
constexpr char RoomPath[] = "/room/v1/Room/getRoomInfoOld";

json Item(const char* type, const char* id, int64_t time, const char* text, bool pinned = false)
{
    json modules{{"module_author", {{"pub_ts", time}}},
                 {"module_dynamic",
                  {{"desc", {{"text", text}}}, {"major", {{"archive", {{"title", std::string("video ") + text}}}}}}}};
    if (pinned) modules["module_tag"] = {{"text", "置顶"}};
    return {{"type", type}, {"id_str", id}, {"modules", modules}};
}

FakePlatform::Reply Feed(json items)
{
    return FakePlatform::Json(json{{"code", 0}, {"data", {{"items", items}}}}.dump());
}

FakePlatform::Reply Room(int liveStatus, const char* title = "room title")
{
    return FakePlatform::Json(json{{"code", 0}, {"data", {{"liveStatus", liveStatus}, {"title", title}}}}.dump());
}

FakePlatform::Reply Info(const char* name = "Kiv", int roomId = 5)
{
    return FakePlatform::Json(
        json{{"code", 0}, {"data", {{"name", name}, {"live_room", {{"title", "hello"}, {"roomid", roomId}}}}}}.dump());
}

// A successful poll whose every request got a reply.
const UserStateWatcher::Poll Answered{UserStateWatcher::Done, true};

constexpr char PromptLine[] = "[INFO][UserStateManager]Asked the user to solve a captcha in the cookie window";

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::ResetFakes();
        folder = testenv::UseDataFolder();
        OpenLogFile();
        platform = std::make_unique<FakePlatform>();
        platform->Script(InfoPath, Info());
        platform->Script(FeedPath, Feed(json::array({Item("DYNAMIC_TYPE_WORD", "100", 1000, "first")})));
        platform->Script(RoomPath, Room(0));
    }
    void TearDown() override
    {
        clients.Abort();
        platform.reset();
        CloseLogFile();
    }
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }

    std::filesystem::path folder;
    std::unique_ptr<FakePlatform> platform;
    WatcherClients clients;
    std::mutex stateMutex;
    std::deque<UserStateEvent> events;
};

}  // namespace

void PrintTo(const UserStateWatcher::Poll& poll, std::ostream* out)
{
    *out << "{result " << static_cast<int>(poll.result) << ", replied " << poll.replied << "}";
}

TEST(BackOffTest, DelayRule)
{
    using R = UserStateWatcher::Result;
    struct Case {
        int32_t before;
        R result;
        bool replied;  // the platform answered the poll's requests
        int32_t after;
        bool prompt;
    } cases[] = {
        // The platform replied, with errors or a refusal where the poll failed.
        {3, R::NotInitialised, true, 6, false},
        {6, R::Refused, true, 12, false},
        {12, R::Done, true, 4, false},
        {3, R::Done, true, 3, false},
        {6, R::Done, true, 6, false},
        {24, R::Done, true, 8, false},
        {13, R::Done, true, 4, false},
        {24, R::Refused, true, 48, false},
        {48, R::NotInitialised, true, 96, true},
        {96, R::Refused, true, 192, true},
        {192, R::Refused, true, 384, true},
        // A success never prompts, however long the delay still is.
        {192, R::Done, true, 64, false},
        {600, R::Done, true, 200, false},
        // Failures stop at ten minutes, and still prompt there.
        {384, R::Refused, true, 600, true},
        {600, R::NotInitialised, true, 600, true},
        {299, R::Refused, true, 598, true},
        {300, R::Refused, true, 600, true},
        {INT32_MAX, R::NotInitialised, true, 600, true},
        // No reply came: the delay moves the same way, but there is nothing
        // to ask the user.
        {3, R::NotInitialised, false, 6, false},
        {24, R::NotInitialised, false, 48, false},
        {48, R::NotInitialised, false, 96, false},
        {192, R::NotInitialised, false, 384, false},
        {384, R::NotInitialised, false, 600, false},
        {600, R::NotInitialised, false, 600, false},
        {INT32_MAX, R::NotInitialised, false, 600, false},
        {24, R::Done, false, 8, false},
        {6, R::Done, false, 6, false},
        {600, R::Done, false, 200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserStateManager::NextDelay(c.before, {c.result, c.replied}),
                  (UserStateManager::BackOff{c.after, c.prompt}))
            << c.before << " result " << static_cast<int>(c.result) << " replied " << c.replied;
    }
}

TEST_F(WatcherTest, FeedChoiceAndNewPostEvents)
{
    const char* Rcmd = "DYNAMIC_TYPE_LIVE_RCMD";
    struct Case {
        const char* what;
        json items;
        int64_t lastSeen;  // after the first read of `first`
        bool event;
        const char* postId;
        const char* text;
        const char* log;
    } cases[] = {
        {"a newer word post", json::array({Item("DYNAMIC_TYPE_WORD", "101", 2000, "news")}), 2000, true, "101", "news",
         nullptr},
        {"the same post again", json::array({Item("DYNAMIC_TYPE_WORD", "100", 1000, "first")}), 1000, false, nullptr,
         nullptr, nullptr},
        {"pinned, a recommendation, then a video",
         json::array({Item("DYNAMIC_TYPE_WORD", "90", 500, "pinned", true), Item(Rcmd, "91", 3000, "rcmd"),
                      Item("DYNAMIC_TYPE_AV", "92", 2500, "clip")}),
         3000, true, "92", "video clip", nullptr},
        {"a newer recommendation above an old post",
         json::array({Item(Rcmd, "93", 5000, "rcmd"), Item("DYNAMIC_TYPE_WORD", "100", 1000, "first")}), 5000, false,
         nullptr, nullptr, nullptr},
        {"only recommendations", json::array({Item(Rcmd, "94", 6000, "a"), Item(Rcmd, "95", 100, "b")}), 6000, false,
         nullptr, nullptr, "No valid dynamic"},
        {"empty items", json::array(), 1000, false, nullptr, nullptr, "Parse dynamic failed"},
        {"a null desc",
         json::array({{{"type", "DYNAMIC_TYPE_WORD"},
                       {"id_str", "96"},
                       {"modules", {{"module_author", {{"pub_ts", 7000}}}, {"module_dynamic", {{"desc", nullptr}}}}}}}),
         1000, false, nullptr, nullptr, "Parse dynamic failed"},
    };
    for (const Case& c : cases) {
        UserStateWatcher watcher("42", nullptr, nullptr, clients, stateMutex);
        platform->Script(FeedPath, Feed(json::array({Item("DYNAMIC_TYPE_WORD", "100", 1000, "first")})));
        ASSERT_EQ(watcher.Update(events, "c=1"), Answered) << c.what;
        EXPECT_TRUE(events.empty()) << c.what << ": the first read never raises";
        platform->Script(FeedPath, Feed(c.items));
        platform->ClearRequests();
        size_t logStart = LogText().size();

        EXPECT_EQ(watcher.Update(events, "c=1"), Answered) << c.what;
        EXPECT_EQ(watcher.LastPostTime(), c.lastSeen) << c.what;
        ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.what;
        if (c.event) {
            EXPECT_EQ(events[0].kind, 1);
            EXPECT_EQ(events[0].postId, c.postId);
            EXPECT_EQ(events[0].text, c.text);
            EXPECT_EQ(events[0].state.name, "Kiv");
        }
        events.clear();
        // Whatever the feed held, the live room is read.
        EXPECT_EQ(platform->RequestsTo(RoomPath).size(), 1u) << c.what;
        if (c.log) {
            EXPECT_NE(LogText().find(c.log, logStart), std::string::npos) << c.what;
        }
    }
}

TEST_F(WatcherTest, AChosenPostBelowTheFirstTwoItemsIsAnnouncedOnce)
{
    const char* Rcmd = "DYNAMIC_TYPE_LIVE_RCMD";
    UserStateWatcher watcher("42", nullptr, nullptr, clients, stateMutex);
    ASSERT_EQ(watcher.Update(events, ""), Answered);
    // The newest post sits under a pinned post and a recommendation, so the
    // first two items alone would never count it as seen.
    platform->Script(
        FeedPath, Feed(json::array({Item("DYNAMIC_TYPE_WORD", "90", 500, "pinned", true),
                                    Item(Rcmd, "91", 1500, "rcmd"), Item("DYNAMIC_TYPE_WORD", "92", 2500, "below")})));
    for (int poll = 0; poll < 3; ++poll) watcher.Update(events, "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].postId, "92");
    EXPECT_EQ(watcher.LastPostTime(), 2500);
}

TEST_F(WatcherTest, LiveRoomEventsAndTitles)
{
    UserStateWatcher watcher("42", nullptr, nullptr, clients, stateMutex);
    struct Step {
        FakePlatform::Reply room;
        bool event;
        const char* title;
    } steps[] = {
        {Room(1, "on air"), true, "on air"},  // live at the first read: an event at once
        {Room(1, "still on"), false, "still on"},
        {Room(2, "rotation"), false, "rotation"},  // 2 is not live
        {Room(1, "again"), true, "again"},
        {FakePlatform::Json(R"({"code":1})"), false, "again"},
        {FakePlatform::Status(500, ""), false, "again"},
        {FakePlatform::Json(R"({"code":0,"data":{"liveStatus":"1"}})"), false, "again"},
        {Room(0, "off"), false, "off"},
    };
    for (const Step& step : steps) {
        platform->Script(RoomPath, step.room);
        EXPECT_EQ(watcher.Update(events, ""), Answered) << step.title;
        ASSERT_EQ(events.size(), step.event ? 1u : 0u) << step.title;
        if (step.event) {
            EXPECT_EQ(events[0].kind, 0);
            EXPECT_EQ(events[0].state.title, step.title);
            EXPECT_EQ(events[0].state.roomId, "5");
        }
        events.clear();
        EXPECT_EQ(watcher.CopyState().title, step.title);
    }
    // The live room is asked for the account's uid.
    EXPECT_EQ(platform->RequestsTo(RoomPath).back().Query("mid"), "42");
}

TEST_F(WatcherTest, BasicInfoAndRefusals)
{
    using R = UserStateWatcher::Result;
    const FakePlatform::Reply garbled = FakePlatform::Status(200, "<html>502 Bad Gateway</html>", "text/html");
    struct Case {
        const char* what;
        FakePlatform::Reply info;
        FakePlatform::Reply feed;
        bool readBefore;          // an earlier poll read the account
        const char* unreachable;  // this host's setting points at a closed port
        R result;
        bool replied;  // every request of the poll got a reply
        const char* roomId;
        size_t roomReads;
    } cases[] = {
        {"account info fails", FakePlatform::Status(500, ""), Feed(json::array()), false, nullptr, R::NotInitialised,
         true, "", 0},
        {"account info with another code", FakePlatform::Json(R"({"code":-400})"), Feed(json::array()), false, nullptr,
         R::NotInitialised, true, "", 0},
        {"account info garbled", garbled, Feed(json::array()), false, nullptr, R::NotInitialised, true, "", 0},
        {"account info: the connection is refused", Info(), Feed(json::array()), false, "ZIBU_ENDPOINT_API",
         R::NotInitialised, false, "", 0},
        {"no live room", FakePlatform::Json(R"({"code":0,"data":{"name":"N"}})"), Feed(json::array()), false, nullptr,
         R::Done, true, "", 0},
        {"a null live room counts as none", FakePlatform::Json(R"({"code":0,"data":{"name":"N","live_room":null}})"),
         Feed(json::array()), false, nullptr, R::Done, true, "", 0},
        {"the feed refuses with -352", Info(), FakePlatform::Json(R"({"code":-352,"data":{}})"), false, nullptr,
         R::Refused, true, "5", 0},
        {"another feed code", Info(), FakePlatform::Json(R"({"code":-1})"), false, nullptr, R::Done, true, "5", 1},
        // Once the account is read, a failed feed or room read is no failed
        // poll; whether a reply came is still told.
        {"the feed fails", Info(), FakePlatform::Status(500, ""), true, nullptr, R::Done, true, "5", 1},
        {"the feed garbled", Info(), garbled, true, nullptr, R::Done, true, "5", 1},
        {"the feed: the connection is refused", Info(), Feed(json::array()), true, "ZIBU_ENDPOINT_API", R::Done, false,
         "5", 1},
        {"the live room: the connection is refused", Info(), Feed(json::array()), true, "ZIBU_ENDPOINT_LIVE", R::Done,
         false, "5", 0},
    };
    for (const Case& c : cases) {
        platform->Script(InfoPath, Info());
        platform->Script(FeedPath, Feed(json::array()));
        UserStateWatcher watcher("42", nullptr, nullptr, clients, stateMutex);
        if (c.readBefore) {
            ASSERT_EQ(watcher.Update(events, ""), Answered) << c.what;
        }
        platform->Script(InfoPath, c.info);
        platform->Script(FeedPath, c.feed);
        platform->ClearRequests();
        if (c.unreachable)
            setenv(c.unreachable, ("https://127.0.0.1:" + std::to_string(testenv::FreePort())).c_str(), 1);
        EXPECT_EQ(watcher.Update(events, ""), (UserStateWatcher::Poll{c.result, c.replied})) << c.what;
        if (c.unreachable) setenv(c.unreachable, platform->Address().c_str(), 1);
        EXPECT_EQ(watcher.CopyState().roomId, c.roomId) << c.what;
        EXPECT_EQ(platform->RequestsTo(RoomPath).size(), c.roomReads) << c.what;
    }
}

TEST_F(WatcherTest, SignedWhenKeysExist)
{
    auto keys =
        std::make_shared<WbiConfig>(WbiConfig{"7cd084941338484aae1ad9425b84077c", "4932caff0ff746eab6f01bf08b70ac45"});
    platform->Script("/1", FakePlatform::Status(404, ""));  // the web id page
    UserStateWatcher watcher("42", nullptr, keys, clients, stateMutex);
    watcher.Update(events, "SESSDATA=s");
    auto info = platform->RequestsTo(InfoPath);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].Query("mid"), "42");
    EXPECT_EQ(info[0].Query("w_rid").size(), 32u);
    EXPECT_EQ(info[0].Header("cookie"), "SESSDATA=s");
    // The feed is never signed.
    EXPECT_EQ(platform->RequestsTo(FeedPath)[0].target, std::string(FeedPath) + "?host_mid=42");
}

namespace {

// The watch loop with a sleeper that records each delay and returns at once,
// or, past `limit` sleeps, waits until the limit rises or the test stops.
class WatchLoopTest : public WatcherTest {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        DataManager::GetInstance()->SetString("cookies", "SESSDATA=s");
        SetUpToasts();
        MakeManager();
    }
    void MakeManager()
    {
        manager = std::make_unique<UserStateManager>(liveFlag, dynamicFlag);
        manager->SetSleeper([this](int32_t seconds) {
            std::unique_lock lock(mutex);
            sleeps.push_back(seconds);
            changed.notify_all();
            // Past the limit the loop waits here, as if its sleeps were long.
            changed.wait(lock, [&] { return sleeps.size() < limit || stopping; });
            return !stopping;
        });
    }
    void TearDown() override
    {
        StopManager();
        manager.reset();
        WatcherTest::TearDown();
    }
    // Starts the manager with a cookie window whose web view is up.
    bool Start(const std::vector<std::string>& followList)
    {
        // The thread waits at its first sleep until the web view is up.
        size_t wanted = 0;
        {
            std::lock_guard lock(mutex);
            wanted = limit;
            limit = 1;
        }
        bool started = manager->Start(followList, &runtime, folder / "CookieWindowData");
        runtime.DeliverEnvironment(environment);
        environment->DeliverController(controller);
        SetLimit(wanted);
        return started;
    }
    size_t Reloads() const { return std::count(controller->calls.begin(), controller->calls.end(), "Reload"); }
    void StopManager()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (manager) manager->Stop();
    }
    bool WaitForSleeps(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return sleeps.size() >= count; });
    }
    // Waits until the captcha prompt is up and its log line written.
    bool WaitForPrompt()
    {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (testenv::Fakes().dialogs->OpenBoxes() == 1 && LogText().find(PromptLine) != std::string::npos)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::vector<int32_t> Sleeps()
    {
        std::lock_guard lock(mutex);
        return sleeps;
    }
    void SetLimit(size_t count)
    {
        {
            std::lock_guard lock(mutex);
            limit = count;
        }
        changed.notify_all();
    }

    std::atomic<bool> liveFlag{true};
    std::atomic<bool> dynamicFlag{true};
    platform::FakeManualWebViewRuntime runtime;
    std::shared_ptr<platform::FakeWebViewEnvironment> environment =
        std::make_shared<platform::FakeWebViewEnvironment>();
    std::shared_ptr<platform::FakeWebViewController> controller = std::make_shared<platform::FakeWebViewController>();
    std::unique_ptr<UserStateManager> manager;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> sleeps;
    bool stopping = false;
    size_t limit = 100;
};

}  // namespace

TEST_F(WatchLoopTest, BackOffUpToTheCaptchaPrompt)
{
    // The feed refuses with -352: every poll fails and has the cookie window
    // load its page again.
    platform->Script(FeedPath, FakePlatform::Json(R"({"code":-352,"data":{}})"));
    auto& dialogs = *testenv::Fakes().dialogs;
    limit = 12;
    ASSERT_TRUE(Start({"42"}));
    // Start, then each poll and each pass end: 6, 12, 24, 48, then 96 brings
    // the prompt and the rest of the pass is skipped.
    ASSERT_TRUE(WaitForPrompt());
    EXPECT_EQ(Sleeps(), (std::vector<int32_t>{3, 6, 6, 12, 12, 24, 24, 48, 48}));
    {
        std::lock_guard lock(dialogs.mutex);
        EXPECT_EQ(dialogs.messages.back().caption, "Error");
        EXPECT_EQ(dialogs.messages.back().text,
                  "获取动态信息失败，请在出现的窗口中点击完成可能出现的验证码，随后关闭窗口");
    }
    std::string log = LogText();
    EXPECT_NE(log.find("[WARN][UserStateManager]API failure make delay updated to 96"), std::string::npos);
    EXPECT_NE(log.find("[INFO][UserStateWatcher][42]Fetch dynamic failed -352"), std::string::npos);
    platform::PumpMainThread();
    EXPECT_EQ(Reloads(), 5u) << "one reload for each refusal";
    EXPECT_FALSE(manager->GetCookieWindow()->IsVisible()) << "shown only once the prompt is closed";

    // Once answered, the account comes good: 96 falls to 32 through the
    // successful polls; the delay never wraps back to the start.
    platform->Script(FeedPath, Feed(json::array({Item("DYNAMIC_TYPE_WORD", "100", 1000, "first")})));
    ASSERT_TRUE(dialogs.CloseMessageBox());
    ASSERT_TRUE(WaitForSleeps(12));
    std::vector<int32_t> all = Sleeps();
    EXPECT_EQ(std::vector<int32_t>(all.begin() + 9, all.begin() + 12), (std::vector<int32_t>{96, 32, 32}));
    platform::PumpMainThread();
    EXPECT_TRUE(manager->GetCookieWindow()->IsVisible());
    EXPECT_EQ(Reloads(), 6u) << "showing the window loads the page again";
    EXPECT_EQ(dialogs.ShownBoxes(), 1u);
}

TEST_F(WatchLoopTest, NoCaptchaPromptWhileThePlatformCannotBeReached)
{
    // A watched account at a start with no network: the API host refuses
    // every connection, so the account is never read and every poll fails.
    setenv("ZIBU_ENDPOINT_API", ("https://127.0.0.1:" + std::to_string(testenv::FreePort())).c_str(), 1);
    auto& dialogs = *testenv::Fakes().dialogs;
    limit = 19;
    ASSERT_TRUE(Start({"42"}));
    ASSERT_TRUE(WaitForSleeps(19));
    // The delay doubles up to its cap as it does for a platform that answers
    // with errors, and no pass is cut short by a prompt.
    EXPECT_EQ(Sleeps(),
              (std::vector<int32_t>{3, 6, 6, 12, 12, 24, 24, 48, 48, 96, 96, 192, 192, 384, 384, 600, 600, 600, 600}));
    EXPECT_EQ(dialogs.ShownBoxes(), 0u);
    platform::PumpMainThread();
    EXPECT_FALSE(manager->GetCookieWindow()->IsVisible());
    std::string log = LogText();
    EXPECT_NE(log.find("[WARN][UserStateManager]API failure make delay updated to 96"), std::string::npos);
    EXPECT_NE(log.find("[WARN][UserStateManager]API failure make delay updated to 600"), std::string::npos);
    EXPECT_EQ(log.find(PromptLine), std::string::npos);

    // The network comes back, and the platform answers with an error: now
    // the prompt follows, and then the cookie window.
    setenv("ZIBU_ENDPOINT_API", platform->Address().c_str(), 1);
    platform->Script(InfoPath, FakePlatform::Status(500, ""));
    SetLimit(100);
    ASSERT_TRUE(WaitForPrompt());
    {
        std::lock_guard lock(dialogs.mutex);
        EXPECT_EQ(dialogs.messages.back().caption, "Error");
        EXPECT_EQ(dialogs.messages.back().text,
                  "获取动态信息失败，请在出现的窗口中点击完成可能出现的验证码，随后关闭窗口");
    }
    ASSERT_TRUE(dialogs.CloseMessageBox());
    ASSERT_TRUE(WaitForSleeps(20));
    platform::PumpMainThread();
    EXPECT_TRUE(manager->GetCookieWindow()->IsVisible());
}

TEST_F(WatchLoopTest, EventsBecomeToastsThatOpenTheirPages)
{
    platform->Script(RoomPath, Room(1, "直播标题"));
    limit = 3;
    ASSERT_TRUE(Start({"42"}));
    ASSERT_TRUE(WaitForSleeps(3));
    platform->Script(FeedPath, Feed(json::array({Item("DYNAMIC_TYPE_WORD", "12345", 9000, "新的动态")})));
    SetLimit(5);
    ASSERT_TRUE(WaitForSleeps(5));
    auto& toasts = *testenv::Fakes().toasts;
    auto records = toasts.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].content.title, "Kiv - 直播中");
    EXPECT_EQ(records[0].content.text, "直播标题");
    EXPECT_EQ(records[1].content.title, "Kiv - 新动态");
    EXPECT_EQ(records[1].content.text, "新的动态");
    ASSERT_TRUE(toasts.Click(0));
    ASSERT_TRUE(toasts.Click(1));
    EXPECT_EQ(testenv::Fakes().uriLauncher->opened,
              (std::vector<std::string>{platform->Address() + "/5", platform->Address() + "/12345"}));
}

TEST_F(WatchLoopTest, FlagsOffDropTheEvents)
{
    liveFlag = false;
    platform->Script(RoomPath, Room(1));
    limit = 3;
    ASSERT_TRUE(Start({"42"}));
    ASSERT_TRUE(WaitForSleeps(3));
    EXPECT_TRUE(testenv::Fakes().toasts->Records().empty());
}

TEST_F(WatchLoopTest, WatchListCalls)
{
    limit = 2;
    ASSERT_TRUE(Start({"42", "42", "not-a-number"}));
    ASSERT_TRUE(WaitForSleeps(2));
    manager->AddWatcher("42");  // already watched: nothing
    manager->AddWatcher("7");
    manager->AddWatcher("7/../x");
    std::map<std::string, UserState> states;
    manager->GetStates(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states["42"].name, "Kiv");
    manager->RemoveWatcher("42");  // the first of the two
    states.clear();
    manager->GetStates(states);
    EXPECT_EQ(states.size(), 2u);
    manager->RemoveWatcher("42");
    states.clear();
    manager->GetStates(states);
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(states.count("7"), 1u);
}

// Whether the watcher's thread is blocked in a wait (its state in /proc).
bool WatcherThreadWaits()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "zibu-watcher") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
    }
    return false;
}

TEST_F(WatchLoopTest, StopsWhileSleepingPromptingOrWaitingForARequest)
{
    auto& dialogs = *testenv::Fakes().dialogs;
    enum Kind { Sleeping, Prompting, Requesting };
    for (Kind kind : {Sleeping, Prompting, Requesting}) {
        SCOPED_TRACE(kind);
        StopManager();
        manager.reset();
        {
            std::lock_guard lock(mutex);
            sleeps.clear();
            stopping = false;
        }
        manager = std::make_unique<UserStateManager>(liveFlag, dynamicFlag);
        // Sleeping: the real sleeper, 3 s before the first pass. Otherwise
        // sleeps end at once.
        if (kind != Sleeping) manager->SetSleeper([](int32_t) { return true; });
        if (kind == Prompting) platform->Script(InfoPath, FakePlatform::Status(500, ""));
        if (kind == Requesting) platform->Script(InfoPath, Info().Delayed(60s));
        platform->ClearRequests();
        ASSERT_TRUE(manager->Start({"42"}, nullptr, folder / "CookieWindowData"));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        if (kind == Sleeping) {
            // The thread's first wait is its start delay.
            while (!WatcherThreadWaits() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(WatcherThreadWaits());
        }
        if (kind == Prompting) {
            while (dialogs.OpenBoxes() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(dialogs.OpenBoxes(), 1u);
        }
        if (kind == Requesting) {
            while (platform->RequestsTo(InfoPath).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(platform->RequestsTo(InfoPath).size(), 1u);
        }
        auto start = std::chrono::steady_clock::now();
        manager->Stop();
        auto took = std::chrono::steady_clock::now() - start;
        // A stop that did not wake the sleep would wait out the rest of the
        // 3 s start delay; one that did not end the prompt or the request
        // would wait for ever or for the reply's 60 s. Only such a wait, not a
        // slow machine, reaches these bounds.
        EXPECT_LT(took, kind == Sleeping ? 2s : 30s);
        if (kind == Prompting) {
            EXPECT_EQ(dialogs.CancelledBoxes(), 1u) << "the prompt is closed at exit";
            EXPECT_EQ(dialogs.OpenBoxes(), 0u);
        }
        platform->Script(InfoPath, Info());
    }
    platform->Release();
}
