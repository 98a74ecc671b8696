// The buff worker's three fetches against the fake platform: every outcome of
// the fetch table, the uid of the medal wall, the headers and queries sent,
// the one "UPDATE" event per refresh, the kept-alive connections, and the
// worker's period and its stop while a request hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/Log.h"
#include "bilibili/PlatformAccounts.h"
#include "game/BuffManager.h"
#include "state/DataManager.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/PublishedEvents.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using State = BuffManager::State;

// The three paths scripted on the fake; each case re-scripts one of them over the default that
// SetUp gives it.
constexpr char FeedPath[] = "/x/polymer/web-dynamic/v1/feed/space";
constexpr char RoomPath[] = "/room/v1/Room/getRoomInfoOld";
constexpr char MedalPath[] = "/xlive/web-ucenter/user/MedalWall";
// The DedeUserID=42 in these cookies is the account the medal wall is asked for (target_id=42),
// while the session and csrf values must never reach the log.
constexpr char Cookies[] = "SESSDATA=secret-session; DedeUserID=42; bili_jct=csrf-token";
// The fixed time the clock returns from SetUp on; feed times in the cases are written relative to
// it.
constexpr std::time_t Now = 1'800'000'000;

// A feed item carrying only its post time, under modules.module_author.pub_ts.
json Item(int64_t publishTime)
{
    return {{"type", "DYNAMIC_TYPE_WORD"}, {"modules", {{"module_author", {{"pub_ts", publishTime}}}}}};
}

// A successful feed reply whose items keep the given order; an empty list gives an empty items
// array.
FakePlatform::Reply Feed(std::vector<int64_t> publishTimes)
{
    json items = json::array();
    for (int64_t t : publishTimes) items.push_back(Item(t));
    return FakePlatform::Json(json{{"code", 0}, {"data", {{"items", items}}}}.dump());
}

FakePlatform::Reply Room(int liveStatus)
{
    return FakePlatform::Json(json{{"code", 0}, {"data", {{"liveStatus", liveStatus}, {"title", "t"}}}}.dump());
}

// A medal wall entry: target_id is compared with StreamerUid(), and level and guard_level are read
// from uinfo_medal.
json Medal(int64_t target, int level, int guard)
{
    return {{"medal_info", {{"target_id", target}}}, {"uinfo_medal", {{"level", level}, {"guard_level", guard}}}};
}

FakePlatform::Reply MedalWall(json list)
{
    return FakePlatform::Json(json{{"code", 0}, {"data", {{"list", list}}}}.dump());
}

FakePlatform::Reply Status(int status)
{
    // A non-success HTTP status with a harmless JSON body, so only the status marks the failure.
    return FakePlatform::Status(status, "{}", "application/json");
}

FakePlatform::Reply Dropped()
{
    // A well-formed reply whose connection is dropped instead of answered.
    return FakePlatform::Json(R"({"code":0,"data":{}})").Dropped();
}

class BuffFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The worker is stopped before the state is reset, so no background refresh overwrites it.
        // The uid is emptied so the medal target comes from the cookies. Each path gets a harmless
        // default: a post 100 s old, a room not live and an empty medal wall.
        folder = testenv::UseDataFolder();
        OpenLogFile();
        data = DataManager::GetInstance();
        buffs = BuffManager::GetInstance();
        buffs->StopWorker();
        buffs->UpdateState([](State& s) { s = State{}; });
        buffs->SetClock([] { return Now; });
        data->SetString("cookies", Cookies);
        data->SetString("user-agent", "Mozilla/5.0 (X11; Linux x86_64) Zibu-Test");
        data->SetString("uid", "");
        platform = std::make_unique<FakePlatform>();
        platform->Script(FeedPath, Feed({Now - 100}));
        platform->Script(RoomPath, Room(0));
        platform->Script(MedalPath, MedalWall(json::array()));
    }
    void TearDown() override
    {
        // The worker is stopped before the fake is destroyed, so no refresh is left talking to it.
        buffs->StopWorker();
        platform.reset();
        CloseLogFile();
    }
    // Rereads the whole log file; Refresh cuts off the part that was already there before its
    // call.
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }
    uint32_t EventCounter() { return testenv::PublishedEvents().counter; }

    // One refresh from `before`; checks that it sent exactly one "UPDATE"
    // and returns the log lines it wrote.
    std::string Refresh(const State& before)
    {
        // The state is set by UpdateState, not by a refresh, so each case starts from its own
        // before state whatever the previous case left behind.
        buffs->UpdateState([&](State& s) { s = before; });
        // The size and the counter are taken before the refresh, so the checks see only what it
        // added: a log of 3000 bytes beforehand means substr(3000) holds just the new lines.
        size_t logStart = LogText().size();
        uint32_t events = EventCounter();
        buffs->UpdateBuffs();
        auto snapshot = testenv::PublishedEvents();
        EXPECT_EQ(snapshot.counter, events + 1);
        EXPECT_NE(snapshot.latest.find("UPDATE"), std::string::npos);
        return LogText().substr(logStart);
    }

    std::filesystem::path folder;
    DataManager* data = nullptr;
    BuffManager* buffs = nullptr;
    std::unique_ptr<FakePlatform> platform;
};

// A state with only the feed fields set, for rows that start from a known latest post.
State Dynamic(bool dynamic, int64_t latest)
{
    State s;
    s.dynamic = dynamic;
    s.latestPostTime = latest;
    return s;
}

}  // namespace

TEST_F(BuffFetchTest, PostFeedOutcomes)
{
    // The row checks that the log line shows the full 4102444800.
    const int64_t year2100 = 4'102'444'800;  // past 32 bits
    // The rows show the rules. A post counts as recent up to 14400 s before Now (14401 s does
    // not). Only the first two items are read and the newer one wins. latestPostTime does not move
    // back to an older post. A response with no items keeps dynamic as it was. Another code keeps
    // the whole state, while an HTTP error, a dropped connection or a body that fails to parse
    // clears dynamic but keeps latestPostTime.
    struct Case {
        const char* what;
        FakePlatform::Reply reply;
        State before;
        bool dynamic;
        int64_t latest;
        const char* log;  // a line the refresh writes, or nullptr
    } cases[] = {
        {"posted 14400 s ago",
         Feed({Now - 14400}),
         {},
         true,
         Now - 14400,
         "[INFO][BuffManager]Latest dynamic posted: "},
        {"posted 14401 s ago", Feed({Now - 14401}), {}, false, Now - 14401, nullptr},
        {"the second item is newer", Feed({Now - 90000, Now - 60}), {}, true, Now - 60, nullptr},
        {"a third item is not looked at", Feed({Now - 90000, Now - 80000, Now}), {}, false, Now - 80000, nullptr},
        {"an older post keeps the latest time", Feed({Now - 500}), Dynamic(false, Now - 100), true, Now - 100, nullptr},
        {"empty items keep dynamic set", Feed({}), Dynamic(true, Now - 20000), true, Now - 20000, nullptr},
        {"empty items object", FakePlatform::Json(R"({"code":0,"data":{"items":{}}})"), Dynamic(true, 5), true, 5,
         nullptr},
        {"no data", FakePlatform::Json(R"({"code":0,"data":null})"), Dynamic(true, 5), true, 5, nullptr},
        {"a time past 32 bits",
         Feed({year2100}),
         {},
         true,
         year2100,
         "[INFO][BuffManager]Latest dynamic posted: 4102444800"},
        {"another code", FakePlatform::Json(R"({"code":-352,"data":{}})"), Dynamic(true, 5), true, 5,
         "[WARN][BuffManager]Fetch dynamic failed code -352"},
        {"status 500", Status(500), Dynamic(true, 5), false, 5, nullptr},
        {"a dropped connection", Dropped(), Dynamic(true, 5), false, 5, nullptr},
        {"an HTML error page", FakePlatform::Status(200, "<html>502</html>", "text/html"), Dynamic(true, 5), false, 5,
         "[ERROR][BuffManager]Parse dynamic response failed"},
        {"a truncated body", FakePlatform::Json(R"({"code":0,"data":{"items":[{"modu)"), Dynamic(true, 5), false, 5,
         "[ERROR][BuffManager]Parse dynamic response failed"},
        {"no code", FakePlatform::Json(R"({"data":{"items":[]}})"), Dynamic(true, 5), false, 5,
         "[ERROR][BuffManager]Parse dynamic response failed"},
        {"pub_ts as text",
         FakePlatform::Json(R"({"code":0,"data":{"items":[{"modules":{"module_author":{"pub_ts":"1"}}}]}})"),
         Dynamic(true, 5), false, 5, "[ERROR][BuffManager]Parse dynamic response failed"},
        {"items a number", FakePlatform::Json(R"({"code":0,"data":{"items":3}})"), Dynamic(true, 5), false, 5,
         "[ERROR][BuffManager]Parse dynamic response failed"},
    };
    // Only the feed is re-scripted; the room and medal paths keep their SetUp replies. A null log
    // means no line is checked, not that none is written.
    for (const Case& c : cases) {
        platform->Script(FeedPath, c.reply);
        std::string log = Refresh(c.before);
        State after = buffs->GetState();
        EXPECT_EQ(after.dynamic, c.dynamic) << c.what;
        EXPECT_EQ(after.latestPostTime, c.latest) << c.what;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        }
    }
}

TEST_F(BuffFetchTest, LiveRoomOutcomes)
{
    // Only liveStatus 1 is live, not 2. Although each row starts from live, every failure, from
    // another code to a body that does not parse, leaves the room not live.
    struct Case {
        const char* what;
        FakePlatform::Reply reply;
        bool before;
        bool live;
        const char* log;
    } cases[] = {
        {"live", Room(1), false, true, nullptr},
        {"status 2 is not live", Room(2), true, false, nullptr},
        {"not live", Room(0), true, false, nullptr},
        {"another code", FakePlatform::Json(R"({"code":1,"data":{"liveStatus":1}})"), true, false,
         "[WARN][BuffManager]Fetch room status failed 1"},
        {"status 503", Status(503), true, false, "[ERROR][BuffManager]Fetch room info failed"},
        {"a dropped connection", Dropped(), true, false, "[ERROR][BuffManager]Fetch room info failed"},
        {"no liveStatus", FakePlatform::Json(R"({"code":0,"data":{}})"), true, false,
         "[ERROR][BuffManager]Parse room info failed "},
        {"liveStatus as text", FakePlatform::Json(R"({"code":0,"data":{"liveStatus":"1"}})"), true, false,
         "[ERROR][BuffManager]Parse room info failed "},
        {"an HTML error page", FakePlatform::Status(200, "<html></html>", "text/html"), true, false,
         "[ERROR][BuffManager]Parse room info failed "},
    };
    for (const Case& c : cases) {
        platform->Script(RoomPath, c.reply);
        State before;
        before.live = c.before;
        std::string log = Refresh(before);
        EXPECT_EQ(buffs->IsLive(), c.live) << c.what;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        }
    }
}

TEST_F(BuffFetchTest, MedalWallOutcomes)
{
    const int64_t streamer = StreamerUid();
    // Each row starts from guard held at level 9. Only the entry whose target_id is StreamerUid()
    // counts. In these rows a good response never clears guard (guard_level 0 still ends true) and
    // keeps the level when the streamer has no entry, while any failure clears guard but leaves
    // the level at 9.
    State held;
    held.guard = true;
    held.medalLevel = 9;
    struct Case {
        const char* what;
        FakePlatform::Reply reply;
        bool guard;
        int32_t level;
        const char* log;
    } cases[] = {
        {"the streamer's medal with guard", MedalWall({Medal(777, 30, 3), Medal(streamer, 21, 2)}), true, 21, nullptr},
        {"the streamer's medal, no guard", MedalWall({Medal(streamer, 12, 0)}), true, 12, nullptr},
        {"no medal of the streamer", MedalWall({Medal(777, 30, 3)}), true, 9, nullptr},
        {"no list", FakePlatform::Json(R"({"code":0,"data":{}})"), true, 9, nullptr},
        {"another code", FakePlatform::Json(R"({"code":-101,"data":{}})"), false, 9,
         "[WARN][BuffManager]Fetch medal failed -101"},
        {"status 500", Status(500), false, 9, "[ERROR][BuffManager]Fetch medal info failed"},
        {"a dropped connection", Dropped(), false, 9, "[ERROR][BuffManager]Fetch medal info failed"},
        // Parsed whole before anything is applied: the good first entry
        // changes nothing when a later one is broken.
        {"broken half way", MedalWall({Medal(streamer, 25, 3), {{"medal_info", {{"target_id", 5}}}}}), false, 9,
         "[ERROR][BuffManager]Parse medal info failed "},
        {"level as text",
         MedalWall(
             {{{"medal_info", {{"target_id", streamer}}}, {"uinfo_medal", {{"level", "25"}, {"guard_level", 0}}}}}),
         false, 9, "[ERROR][BuffManager]Parse medal info failed "},
        {"a truncated body", FakePlatform::Json(R"({"code":0,"data":{"list":[{"medal_in)"), false, 9,
         "[ERROR][BuffManager]Parse medal info failed "},
    };
    for (const Case& c : cases) {
        platform->Script(MedalPath, c.reply);
        std::string log = Refresh(held);
        EXPECT_EQ(buffs->IsGuard(), c.guard) << c.what;
        EXPECT_EQ(buffs->GetMedalLevel(), c.level) << c.what;
        if (c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
        }
    }
}

TEST_F(BuffFetchTest, MedalWallAsksForTheAccountOfTheCookies)
{
    // 100,000 digits make a cookie header far past the 8 KiB the fake accepts.
    const std::string longDigits(100000, '4');
    // The rows show how the uid is chosen. A DedeUserID in the cookies wins and is stored, and a
    // stored uid is used only when the cookies name none. A value must be all digits, above zero
    // and within int64 (9223372036854775807 passes, one more fails). A rejected value sends no
    // medal request, logs No valid uid and leaves the stored uid as it was.
    struct Case {
        const char* what;
        std::string storedUid;
        std::string cookies;
        const char* targetId;  // nullptr: no request
        std::string storedAfter;
    } cases[] = {
        {"uid from the cookies, stored", "", "a=1; DedeUserID=42; b=2", "42", "42"},
        {"the cookies' account wins over another stored one", "7", "DedeUserID=42", "42", "42"},
        {"the stored uid when the cookies name none", "7", "SESSDATA=x", "7", "7"},
        {"no uid anywhere", "", "SESSDATA=x", nullptr, ""},
        {"a stored uid that is not digits", "7&x=1", "SESSDATA=x", nullptr, "7&x=1"},
        {"the largest account number", "", "DedeUserID=9223372036854775807", "9223372036854775807",
         "9223372036854775807"},
        // A cookie that names no account is not used, nor is a stored uid
        // for another login in its place.
        {"a cookie past the 64-bit range", "", "DedeUserID=9223372036854775808", nullptr, ""},
        {"a cookie of zero", "", "DedeUserID=0", nullptr, ""},
        {"a stored zero", "000", "SESSDATA=x", nullptr, "000"},
        {"a stored uid of 20 digits", "10000000000000000000", "SESSDATA=x", nullptr, "10000000000000000000"},
        // Last: the fake server refuses a header this long, and what the
        // refusal leaves on the connection is no matter for the rows above.
        {"a cookie of 100,000 digits", "7", "SESSDATA=x; DedeUserID=" + longDigits, nullptr, "7"},
    };
    for (const Case& c : cases) {
        data->SetString("uid", c.storedUid);
        data->SetString("cookies", c.cookies);
        // Requests are cleared for each row, so RequestsTo counts only this row's refresh.
        platform->ClearRequests();
        std::string log = Refresh(State{});
        auto requests = platform->RequestsTo(MedalPath);
        if (c.targetId) {
            ASSERT_EQ(requests.size(), 1u) << c.what;
            EXPECT_EQ(requests[0].target, std::string(MedalPath) + "?target_id=" + c.targetId) << c.what;
        } else {
            EXPECT_TRUE(requests.empty()) << c.what;
            EXPECT_NE(log.find("[BuffManager]No valid uid"), std::string::npos) << c.what;
        }
        EXPECT_EQ(data->GetString("uid", ""), c.storedAfter) << c.what;
        // The other two fetches run whatever the uid (a cookie header past
        // the 8 KiB a server takes is refused by the fake, as by the real).
        if (c.cookies.size() < 8192) {
            EXPECT_EQ(platform->RequestsTo(FeedPath).size(), 1u) << c.what;
        }
    }
}

TEST_F(BuffFetchTest, NoCookiesNoRequestsButStillAnEvent)
{
    // With no cookies none of the three fetches is sent, yet Refresh still requires one UPDATE
    // event, and every state field must stay as it was set.
    data->SetString("cookies", "");
    State before;
    before.live = before.dynamic = before.guard = true;
    before.medalLevel = 3;
    Refresh(before);
    EXPECT_TRUE(platform->Requests().empty());
    State after = buffs->GetState();
    EXPECT_TRUE(after.live && after.dynamic && after.guard);
    EXPECT_EQ(after.medalLevel, 3);
}

TEST_F(BuffFetchTest, HeadersQueriesAndNothingSecretInTheLog)
{
    // The three requests go out in the order feed, room, medal. The first two name StreamerUid(),
    // while the medal wall names the cookie account 42. Each carries the stored cookies and user
    // agent and no w_rid query.
    Refresh(State{});
    auto requests = platform->Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string uid = std::to_string(StreamerUid());
    EXPECT_EQ(requests[0].target, std::string(FeedPath) + "?host_mid=" + uid);
    EXPECT_EQ(requests[1].target, std::string(RoomPath) + "?mid=" + uid);
    EXPECT_EQ(requests[2].target, std::string(MedalPath) + "?target_id=42");
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("cookie"), Cookies);
        EXPECT_EQ(request.Header("User-Agent"), "Mozilla/5.0 (X11; Linux x86_64) Zibu-Test");
        EXPECT_EQ(request.Query("w_rid"), "");
    }
    // The whole log, not just this refresh, is searched for the session and csrf values.
    std::string log = LogText();
    EXPECT_EQ(log.find("secret-session"), std::string::npos);
    EXPECT_EQ(log.find("csrf-token"), std::string::npos);
}

TEST_F(BuffFetchTest, ConnectionsAreKeptAliveAcrossRefreshes)
{
    // UpdateBuffs is called directly three times against the default scripts, without the
    // per-refresh event checks of Refresh.
    for (int i = 0; i < 3; ++i) buffs->UpdateBuffs();
    auto feed = platform->RequestsTo(FeedPath);
    auto room = platform->RequestsTo(RoomPath);
    auto medal = platform->RequestsTo(MedalPath);
    ASSERT_EQ(feed.size(), 3u);
    ASSERT_EQ(room.size(), 3u);
    ASSERT_EQ(medal.size(), 3u);
    // One connection to the main API host, one to the live API host.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(feed[i].remotePort, feed[0].remotePort);
        EXPECT_EQ(room[i].remotePort, room[0].remotePort);
        // The medal request shares the room's port, so it travels over the live host's connection.
        EXPECT_EQ(medal[i].remotePort, room[0].remotePort);
    }
    // Different ports show that the two hosts do not share one connection.
    EXPECT_NE(feed[0].remotePort, room[0].remotePort);
}

TEST_F(BuffFetchTest, WorkerRefreshesAtOnceThenEveryTenSeconds)
{
    // Atomic because the worker thread reads the clock while the test moves it.
    std::atomic<std::time_t> clock{Now};
    buffs->SetClock([&clock] { return clock.load(); });
    auto feedCount = [this] { return platform->RequestsTo(FeedPath).size(); };
    // Polls every 10 ms for up to 5 s and returns the count reached, so a stuck worker fails the
    // check instead of hanging the test.
    auto waitFor = [&](size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (feedCount() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return feedCount();
    };
    buffs->StartWorker();
    // The first refresh comes at once on start, before the clock moves.
    EXPECT_EQ(waitFor(1), 1u);
    // Nine seconds on, no refresh may run, even after 1.5 s of real waiting.
    clock = Now + 9;
    std::this_thread::sleep_for(1500ms);  // more than one wake-up
    EXPECT_EQ(feedCount(), 1u);
    // At ten seconds the second refresh is due.
    clock = Now + 10;
    EXPECT_EQ(waitFor(2), 2u);
    // A wall clock set back does not hold the refreshes up.
    clock = Now - 3600;
    EXPECT_EQ(waitFor(3), 3u);
    buffs->StopWorker();
    // The fixed clock is restored before the captured local clock goes out of scope.
    buffs->SetClock([] { return Now; });
}

TEST_F(BuffFetchTest, WorkerStopsWhileARequestHangs)
{
    // The feed reply is held back 60 s, so the worker is still inside that request when it is
    // stopped.
    platform->Script(FeedPath, FakePlatform::Json("{}").Delayed(60s));
    buffs->StartWorker();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits until the request has reached the fake, so the stop is sure to land mid-request.
    while (platform->RequestsTo(FeedPath).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(platform->RequestsTo(FeedPath).size(), 1u);
    auto start = std::chrono::steady_clock::now();
    buffs->StopWorker();
    // A stop that waited for the request would take its 60 s; only that, not
    // a slow machine, reaches this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The worker still writes its exit line when it is stopped mid-request.
    EXPECT_NE(LogText().find("[INFO][BuffManager]Worker exit"), std::string::npos);
    platform->Release();
}
