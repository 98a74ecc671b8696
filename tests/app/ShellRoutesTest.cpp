// The panel's routes that reach the shell through the link it registers: the
// display settings and notification flags on the live object, the watch
// list on the running account watcher (neither changed when the settings
// file cannot be written), and the account route signing with the watcher's
// keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/LAppDelegate.h"
#include "base/AppPaths.h"
#include "bilibili/UserStateManager.h"
#include "game/BuffManager.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

namespace {

using nlohmann::json;
using paneltest::Fetch;

// Shorthand for the DataManager singleton the panel routes write through.
DataManager& Data()
{
    return *DataManager::GetInstance();
}

using paneltest::ConfigFileText;
using paneltest::SendJson;
using SettingsRoutesTest = paneltest::SettingsRoutesFixture;

// The display settings live on the application object.
class DisplayRoutesTest : public SettingsRoutesTest {
protected:
    // The three display fields are put back to known values before each test, because the
    // application object is a singleton and could keep a previous test's values.
    void SetUp() override
    {
        SettingsRoutesTest::SetUp();
        m_app = LAppDelegate::GetInstance();
        m_app->green = false;
        m_app->rateLimit = false;
        m_app->scale = 1.0f;
    }
    void TearDown() override
    {
        SettingsRoutesTest::TearDown();
        // The base fixture is torn down first, then the application object is released, so a later
        // test gets a new instance from GetInstance.
        LAppDelegate::ReleaseInstance();
    }
    LAppDelegate* m_app = nullptr;
};

struct DisplayCase {
    // body is sent as is; status is the expected answer; green, limit and scale are the live
    // object's expected values afterwards.
    const char* body;
    int status;
    bool green;
    bool limit;
    float scale;
};

TEST_F(DisplayRoutesTest, DisplayBodies)
{
    // Scale is accepted from 0.1 to 8 inclusive; 0.09, 8.01, -2, 1e999 (out of double range), a
    // string and a false scale are refused, as is a number for green or a body missing fields.
    const DisplayCase cases[] = {
        {R"({"green":true,"limit":true,"scale":1.2})", 200, true, true, 1.2f},
        {R"({"green":false,"limit":true,"scale":true})", 200, false, true, 1.0f},
        {R"({"green":false,"limit":false,"scale":0.1})", 200, false, false, 0.1f},
        {R"({"green":false,"limit":false,"scale":8})", 200, false, false, 8.0f},
        // Refused whole: the green flag of the first field is not switched.
        {R"({"green":true})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":false})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":0.09})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":8.01})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":-2})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":1e999})", 400, false, false, 1.0f},
        {R"({"green":true,"limit":true,"scale":"2"})", 400, false, false, 1.0f},
        {R"({"green":1,"limit":true,"scale":2})", 400, false, false, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Before each case the live values are reset and saved, so fileBefore holds the defaults
        // and any change of the file comes from this request.
        m_app->green = false;
        m_app->rateLimit = false;
        m_app->scale = 1.0f;
        m_app->SaveSettings();
        std::string fileBefore = ConfigFileText();

        EXPECT_EQ(SendJson(m_port, "POST", "/api/config/display", c.body).status, c.status);
        EXPECT_EQ(m_app->green.load(), c.green);
        EXPECT_EQ(m_app->rateLimit.load(), c.limit);
        EXPECT_EQ(m_app->scale.load(), c.scale);
        // An accepted body must reach the config table and the file; a refused one must leave the
        // file byte for byte unchanged.
        if (c.status == 200) {
            float scale = 0;
            bool green = false, limit = false;
            Data().Config()->GetDisplayConfig(scale, green, limit);
            EXPECT_EQ(scale, c.scale);
            EXPECT_EQ(green, c.green);
            EXPECT_EQ(limit, c.limit);
            EXPECT_NE(ConfigFileText(), fileBefore);
        } else {
            EXPECT_EQ(ConfigFileText(), fileBefore);
        }
    }
}

TEST_F(DisplayRoutesTest, DisplayAnswerComesFromTheLiveObject)
{
    m_app->green = true;
    m_app->scale = 1.2f;
    // The answer writes the float scale widened to double, so 1.2f shows as 1.2000000476837158,
    // and 1.0f shows with its ".0".
    EXPECT_EQ(Fetch(m_port, "GET", "/api/config/display").body,
              R"({"green":true,"limit":false,"scale":1.2000000476837158})");
    m_app->scale = 1.0f;
    EXPECT_EQ(Fetch(m_port, "GET", "/api/config/display").body, R"({"green":true,"limit":false,"scale":1.0})");
}

TEST_F(DisplayRoutesTest, NotifyFlagsReachTheObjectTheTableAndTheFileAtOnce)
{
    auto reply = SendJson(m_port, "POST", "/api/config/notify", R"({"live":false,"dynamic":true,"update":false})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(m_app->live.load());
    EXPECT_TRUE(m_app->dynamic.load());
    EXPECT_FALSE(m_app->update.load());
    auto get = json::parse(Fetch(m_port, "GET", "/api/config/notify").body);
    // watch_list is null here because this fixture starts no account watcher.
    EXPECT_EQ(get, (json{{"dynamic", true}, {"live", false}, {"update", false}, {"watch_list", nullptr}}));
    std::string file = ConfigFileText();
    EXPECT_NE(file.find("live = false"), std::string::npos) << file;
    EXPECT_NE(file.find("update = false"), std::string::npos) << file;
}

// A display or notification change whose file cannot be written leaves the
// live object, the table and the file as they were.
TEST_F(DisplayRoutesTest, AnUnwrittenChangeLeavesTheLiveObjectAsItWas)
{
    using paneltest::UnwritableConfig;
    // All three flags are set and saved first, so the file and the table have a known state to
    // compare against.
    m_app->SetNotifyFlags(true, true, true);
    ASSERT_TRUE(m_app->SaveSettings());
    std::string fileBefore = ConfigFileText();
    std::string tableBefore = Data().Config()->Serialize();
    // Each way of making the config unwritable is tried in turn; the block ends the way before the
    // checks, so the values are confirmed unchanged after the file is writable again.
    for (UnwritableConfig::Way way : UnwritableConfig::Ways) {
        SCOPED_TRACE(UnwritableConfig::Name(way));
        {
            UnwritableConfig unwritable(way);
            EXPECT_EQ(
                SendJson(m_port, "POST", "/api/config/display", R"({"green":true,"limit":true,"scale":2})").status,
                500);
            EXPECT_EQ(SendJson(m_port, "POST", "/api/config/notify", R"({"live":false,"dynamic":false,"update":false})")
                          .status,
                      500);
            // A direct save failing too confirms the file really was unwritable while the routes
            // ran.
            EXPECT_FALSE(m_app->SaveSettings());
        }
        EXPECT_FALSE(m_app->green.load());
        EXPECT_FALSE(m_app->rateLimit.load());
        EXPECT_EQ(m_app->scale.load(), 1.0f);
        EXPECT_TRUE(m_app->live.load() && m_app->dynamic.load() && m_app->update.load());
        EXPECT_EQ(Fetch(m_port, "GET", "/api/config/display").body, R"({"green":false,"limit":false,"scale":1.0})");
        EXPECT_EQ(Data().Config()->Serialize(), tableBefore);
        EXPECT_EQ(ConfigFileText(), fileBefore);
    }
    // Writable again: both changes are made, in the file and on the object.
    EXPECT_EQ(SendJson(m_port, "POST", "/api/config/display", R"({"green":true,"limit":true,"scale":2})").status, 200);
    EXPECT_EQ(SendJson(m_port, "POST", "/api/config/notify", R"({"live":false,"dynamic":false,"update":false})").status,
              200);
    EXPECT_TRUE(m_app->green.load());
    EXPECT_EQ(m_app->scale.load(), 2.0f);
    EXPECT_FALSE(m_app->live.load());
    std::string file = ConfigFileText();
    EXPECT_NE(file.find("scale = 2.0"), std::string::npos) << file;
    EXPECT_NE(file.find("live = false"), std::string::npos) << file;
}

// With the account watcher running, the watch-list routes change its list as
// well as the follow list, and the names it learns show in the answers.
class WatchRoutesTest : public SettingsRoutesTest {
protected:
    void SetUp() override
    {
        SettingsRoutesTest::SetUp();
        m_platform = std::make_unique<FakePlatform>();
        // The name answer is scripted before the watcher starts, so its first pass can learn "Kiv"
        // for any uid it asks about.
        m_platform->Script("/x/space/wbi/acc/info", FakePlatform::Json(R"({"code":0,"data":{"name":"Kiv"}})"));
        m_app = LAppDelegate::GetInstance();
        ASSERT_TRUE(m_app->StartAccountWatcher());
    }
    void TearDown() override
    {
        // Stops and joins the watcher before the fake platform goes.
        LAppDelegate::ReleaseInstance();
        m_platform.reset();
        SettingsRoutesTest::TearDown();
    }
    std::map<std::string, UserState> States()
    {
        // A copy of the watcher's states, keyed by uid, taken at the moment of the call.
        std::map<std::string, UserState> states;
        m_app->GetUserStateManager()->GetStates(states);
        return states;
    }
    std::unique_ptr<FakePlatform> m_platform;
    LAppDelegate* m_app = nullptr;
};

TEST_F(WatchRoutesTest, PutAndDeleteChangeTheRunningWatcher)
{
    ASSERT_NE(m_app->GetUserStateManager(), nullptr);
    EXPECT_EQ(SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"42"})").status, 200);
    EXPECT_EQ(States().count("42"), 1u);
    // A uid that is not all digits is refused and adds no state.
    EXPECT_EQ(SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"12a"})").status, 400);
    EXPECT_EQ(States().size(), 1u);

    // The watcher's first pass learns the name; every answer then carries it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string body;
    while (std::chrono::steady_clock::now() < deadline) {
        body = Fetch(m_port, "GET", "/api/config/notify").body;
        if (body.find("Kiv") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(body, R"({"dynamic":true,"live":true,"update":true,"watch_list":[{"uid":"42","uname":"Kiv"}]})");
    // A uid added after the watcher's pass has no name yet, so its uname is empty.
    EXPECT_EQ(SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"7"})").body,
              R"({"watch_list":[{"uid":"42","uname":"Kiv"},{"uid":"7","uname":""}]})");

    // DELETE answers with the list that remains, and removes the uid from both the watcher and the
    // follow list.
    EXPECT_EQ(SendJson(m_port, "DELETE", "/api/config/notify", R"({"uid":"42"})").body,
              R"({"watch_list":[{"uid":"7","uname":""}]})");
    EXPECT_EQ(States().count("42"), 0u);
    EXPECT_EQ(Data().Config()->GetFollowList(), (std::vector<std::string>{"7"}));
}

TEST_F(WatchRoutesTest, AnUnwrittenWatchListChangeLeavesTheWatcherAsItWas)
{
    ASSERT_EQ(SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"7"})").status, 200);
    {
        // TempIsFolder makes the settings write fail, so both the add and the removal must be
        // refused.
        paneltest::UnwritableConfig unwritable(paneltest::UnwritableConfig::Way::TempIsFolder);
        EXPECT_EQ(SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"42"})").status, 500);
        EXPECT_EQ(SendJson(m_port, "DELETE", "/api/config/notify", R"({"uid":"7"})").status, 500);
    }
    // The watcher still holds only "7", so neither refused change reached it.
    auto states = States();
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(states.count("7"), 1u);
    EXPECT_EQ(Data().Config()->GetFollowList(), (std::vector<std::string>{"7"}));
}

// The account route signs its request with the keys of the account watcher
// the shell runs.
class AccountSigningTest : public paneltest::PanelServerTest {
protected:
    // Made before the server starts, so that the passport client the server
    // builds at its start reaches it.
    FakePlatform m_platform;

    void SetUp() override
    {
        PanelServerTest::SetUp();
        // The buff worker is stopped and the account cookies and uid are cleared, so the account
        // route starts with no signed-in user.
        BuffManager::GetInstance()->StopWorker();
        Data().SetString("cookies", "");
        Data().SetString("uid", "");
    }
};

// Shared by the scripts and the request lookups, so both name the same path.
constexpr char InfoPath[] = "/x/space/wbi/acc/info";

TEST_F(AccountSigningTest, AccountRequestIsSignedWithTheWatchersKeys)
{
    const std::string img = "7cd084941338484aae1ad9425b84077c";
    const std::string sub = "4932caff0ff746eab6f01bf08b70ac45";
    // The nav answer carries the two keys as the file names of wbi_img's image and sub URLs, which
    // the watcher reads when it fetches its wbi config.
    m_platform.Script("/x/web-interface/nav",
                      FakePlatform::Json(json{{"code", 0},
                                              {"data",
                                               {{"wbi_img",
                                                 {{"img_url", "https://i0.example/bfs/wbi/" + img + ".png"},
                                                  {"sub_url", "https://i0.example/bfs/wbi/" + sub + ".png"}}}}}}
                                             .dump()));
    m_platform.Script(InfoPath, FakePlatform::Json(R"({"code":0,"data":{"name":"n"}})"));
    // DedeUserID=5 in the cookies becomes the mid of the info request, as checked below.
    Data().SetString("cookies", "DedeUserID=5");

    Fetch(m_port, "GET", "/api/account");
    ASSERT_EQ(m_platform.RequestsTo(InfoPath).size(), 1u);
    // Before any watcher exists the info request carries no w_rid.
    EXPECT_EQ(m_platform.RequestsTo(InfoPath)[0].Query("w_rid"), "") << "no watcher yet: unsigned";

    LAppDelegate* app = LAppDelegate::GetInstance();
    struct Release {
        // A scope guard releases the application object when the test ends, even when an ASSERT
        // returns early.
        ~Release() { LAppDelegate::ReleaseInstance(); }
    } release;
    ASSERT_TRUE(app->StartAccountWatcher());
    // The watcher's keys are fetched before the second account request, so that request can be
    // signed.
    ASSERT_TRUE(app->GetUserStateManager()->GetWbiConfig());
    Fetch(m_port, "GET", "/api/account");
    auto requests = m_platform.RequestsTo(InfoPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Query("mid"), "5");
    // The signed request carries the cookie's uid as mid and a 32-character w_rid.
    EXPECT_EQ(requests[1].Query("w_rid").size(), 32u);
}

}  // namespace
