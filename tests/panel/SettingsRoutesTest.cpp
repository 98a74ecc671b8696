// The settings routes against the real configuration table, file and store:
// each route's bodies and answers, a refused body leaving the table, the file
// and the store as they were, every accepted change written at once, and a
// change whose file cannot be written answered 500 and not made. The routes
// that reach the shell are tested with it, in tests/app.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/AppPaths.h"
#include "bilibili/UserStateManager.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"

namespace {

using nlohmann::json;
using paneltest::Fetch;

// The tests set configuration and store values through this instance between requests, and read
// back through it what the routes stored.
DataManager& Data()
{
    return *DataManager::GetInstance();
}

using paneltest::ConfigFileText;
using paneltest::SendJson;
using SettingsRoutesTest = paneltest::SettingsRoutesFixture;

// A body and what the route makes of it: the status, then the stored audio
// settings (unchanged ones are the fixture's 20, false, true, true).
struct AudioCase {
    // Sent to the route as is, including truncated JSON, an array and the empty string.
    const char* body;
    int status;
    // The volume stored afterwards. An accepted 35.9 is stored as 35 and an accepted true as 1;
    // every refused case expects the fixture's 20.
    int volume;
    bool mute;
    bool idle;
    bool touch;
};

// The accepted rows show how the route converts values: the fraction of 35.9 is dropped, a boolean
// volume becomes 1, and 0 and 100 are both kept as the ends of the range. Refused rows include
// 101, -1 and 1e300 for the volume, a string or 1 where a boolean belongs, a string volume, a
// missing field, an array, truncated JSON and an empty body. Note that the volume takes a boolean
// but mute does not take a number.
const AudioCase AudioCases[] = {
    {R"({"volume":35,"mute":true,"idle_audio":false,"touch_audio":false})", 200, 35, true, false, false},
    {R"({"volume":35.9,"mute":false,"idle_audio":true,"touch_audio":true})", 200, 35, false, true, true},
    {R"({"volume":true,"mute":false,"idle_audio":true,"touch_audio":true})", 200, 1, false, true, true},
    {R"({"volume":0,"mute":false,"idle_audio":true,"touch_audio":true})", 200, 0, false, true, true},
    {R"({"volume":100,"mute":false,"idle_audio":true,"touch_audio":true})", 200, 100, false, true, true},
    // Refused: nothing changes.
    {R"({"volume":101,"mute":true,"idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"({"volume":-1,"mute":true,"idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"({"volume":1e300,"mute":true,"idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"({"volume":50,"mute":"yes","idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"({"volume":"50","mute":true,"idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"({"volume":50,"mute":true,"idle_audio":true})", 400, 20, false, true, true},
    {R"({"volume":50,"mute":1,"idle_audio":true,"touch_audio":true})", 400, 20, false, true, true},
    {R"([50,true,true,true])", 400, 20, false, true, true},
    {R"({"volume":50,)", 400, 20, false, true, true},
    {"", 400, 20, false, true, true},
};

// Before each case the stored audio is reset to 20, false, true, true and saved. Every case
// therefore starts from the same table and file, and a refused case can be compared with the file
// byte for byte.
TEST_F(SettingsRoutesTest, AudioBodies)
{
    for (const auto& c : AudioCases) {
        SCOPED_TRACE(c.body);
        Data().Config()->SetAudioConfig(20, false, true, true);
        Data().SaveConfig();
        std::string fileBefore = ConfigFileText();

        auto reply = SendJson(m_port, "POST", "/api/config/audio", c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");

        // The check goes through the GET route rather than the store, so it covers what the panel
        // is shown as well as what was kept.
        auto get = json::parse(Fetch(m_port, "GET", "/api/config/audio").body);
        EXPECT_EQ(get,
                  (json{{"volume", c.volume}, {"mute", c.mute}, {"idle_audio", c.idle}, {"touch_audio", c.touch}}));
        // For an accepted body the file must already contain, for example, "volume = 35", which
        // shows the route saved the change itself instead of leaving it for a later save.
        if (c.status == 200) {
            // Written at once: the file holds the new table.
            EXPECT_NE(ConfigFileText().find("volume = " + std::to_string(c.volume)), std::string::npos);
        } else {
            EXPECT_EQ(ConfigFileText(), fileBefore);
        }
    }
}

// The value is set in the table without saving, so the answer comes from the table. It must be
// compact, with keys in alphabetical order: idle_audio, mute, touch_audio, volume.
TEST_F(SettingsRoutesTest, AudioAnswerIsCompactJson)
{
    Data().Config()->SetAudioConfig(7, true, false, true);
    auto reply = Fetch(m_port, "GET", "/api/config/audio");
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, R"({"idle_audio":false,"mute":true,"touch_audio":true,"volume":7})");
}

// A body, the status it must get, and the two flags that must be stored afterwards.
struct OtherCase {
    const char* body;
    int status;
    bool track;
    bool dropfile;
};

// Both flags are set to true and saved before each case, so any refused body must leave them true.
// The body {"track":false} alone is refused whole, which shows that a valid field is not applied
// when another field is missing.
TEST_F(SettingsRoutesTest, OtherBodies)
{
    const OtherCase cases[] = {
        {R"({"track":false,"dropfile":false})", 200, false, false},
        {R"({"track":true,"dropfile":false})", 200, true, false},
        // A bad field refuses the whole body: "track" is not applied either.
        {R"({"track":false})", 400, true, true},
        {R"({"track":false,"dropfile":0})", 400, true, true},
        {R"({"track":false,"dropfile":null})", 400, true, true},
        {"not json", 400, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Data().Config()->SetTrack(true);
        Data().Config()->SetDropFile(true);
        Data().SaveConfig();
        std::string fileBefore = ConfigFileText();
        EXPECT_EQ(SendJson(m_port, "POST", "/api/config/other", c.body).status, c.status);
        EXPECT_EQ(json::parse(Fetch(m_port, "GET", "/api/config/other").body),
                  (json{{"track", c.track}, {"dropfile", c.dropfile}}));
        if (c.status == 200) {
            // An accepted body must change the file. In the second case track stays true but
            // dropfile goes to false, so the file still changes; it must also name track with its
            // new value.
            EXPECT_NE(ConfigFileText(), fileBefore);
            EXPECT_NE(ConfigFileText().find(std::string("track = ") + (c.track ? "true" : "false")), std::string::npos);
        } else {
            EXPECT_EQ(ConfigFileText(), fileBefore);
        }
    }
}

// There is no reset between these bodies. Each one is refused, so the fixture's flags and the file
// read before the first body must survive all four. The bodies are one with a missing field, one
// with a string flag, one with a numeric flag, and an array.
TEST_F(SettingsRoutesTest, NotifyBodyRefusedWholeChangesNothing)
{
    std::string fileBefore = ConfigFileText();
    for (const char* body : {R"({"live":false,"dynamic":false})", R"({"live":false,"dynamic":false,"update":"no"})",
                             R"({"live":0,"dynamic":false,"update":false})", "[]"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(SendJson(m_port, "POST", "/api/config/notify", body).status, 400);
        bool dynamic = false, live = false, update = false;
        Data().Config()->GetNotifyConfig(dynamic, live, update);
        // The fixture starts with all three flags true, the same values the notify answer shows
        // before any change.
        EXPECT_TRUE(dynamic && live && update);
        EXPECT_EQ(ConfigFileText(), fileBefore);
    }
}

// The steps run in order on one follow list, each building on the one before: two adds, a repeat
// that adds nothing, refused uids, bodies refused without a list, removals down to an empty list,
// and finally 9223372036854775807. That last value is the largest signed 64-bit number and is
// accepted, while 9223372036854775808 was refused earlier.
TEST_F(SettingsRoutesTest, WatchListChangesAreCheckedAndWrittenAtOnce)
{
    struct Step {
        const char* method;
        std::string body;
        int status;
        // The exact body of the answer. Refused uids get the current list back, while a body with
        // a wrong shape gets an empty answer.
        const char* answer;  // the watch-list answer; "" for none
        // The follow list that must be stored after the step, in stored order.
        std::vector<std::string> follow;
    } steps[] = {
        {"PUT", R"({"uid":"100"})", 200, R"({"watch_list":[{"uid":"100","uname":""}]})", {"100"}},
        {"PUT",
         R"({"uid":"99"})",
         200,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        // Already followed: no second entry.
        {"PUT",
         R"({"uid":"99"})",
         200,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        // Empty or not digits: 400 with the current list, nothing added.
        {"PUT",
         R"({"uid":""})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":"12a"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":"../1"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":" 1"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        // Not an account number: zero, past the signed 64-bit range, or far
        // too long to be one.
        {"PUT",
         R"({"uid":"000"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":"9223372036854775808"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":"10000000000000000000"})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"PUT",
         R"({"uid":")" + std::string(1000000, '1') + R"("})",
         400,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        // A body that is not right at all: 400 and no list.
        {"PUT", R"({"uid":100})", 400, "", {"100", "99"}},
        {"PUT", R"({})", 400, "", {"100", "99"}},
        {"DELETE", R"({"uid":7})", 400, "", {"100", "99"}},
        // Not followed: unchanged list.
        {"DELETE",
         R"({"uid":"5"})",
         200,
         R"({"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})",
         {"100", "99"}},
        {"DELETE", R"({"uid":"100"})", 200, R"({"watch_list":[{"uid":"99","uname":""}]})", {"99"}},
        {"DELETE", R"({"uid":"99"})", 200, R"({"watch_list":null})", {}},
        {"PUT",
         R"({"uid":"9223372036854775807"})",
         200,
         R"({"watch_list":[{"uid":"9223372036854775807","uname":""}]})",
         {"9223372036854775807"}},
    };
    // For each step, the test checks the status, the exact answer body, the stored list, that each
    // followed uid appears in the file, and, for a refused step, that the file is byte for byte as
    // before.
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.method) + " " + s.body.substr(0, 60));
        std::string fileBefore = ConfigFileText();
        auto reply = SendJson(m_port, s.method, "/api/config/notify", s.body);
        EXPECT_EQ(reply.status, s.status);
        EXPECT_EQ(reply.body, s.answer);
        EXPECT_EQ(Data().Config()->GetFollowList(), s.follow);
        std::string file = ConfigFileText();
        // A substring search only shows that the followed uids were written; it does not show that
        // removed uids are gone from the file.
        for (const auto& uid : s.follow) EXPECT_NE(file.find(uid), std::string::npos) << file;
        if (s.status != 200) {
            EXPECT_EQ(file, fileBefore);
        }
    }
}

// An empty follow list is answered as null, not as an empty array. Added uids appear in the order
// they were added, each with an empty uname.
TEST_F(SettingsRoutesTest, NotifyAnswerListsTheFollowListInItsOrder)
{
    EXPECT_EQ(Fetch(m_port, "GET", "/api/config/notify").body,
              R"({"dynamic":true,"live":true,"update":true,"watch_list":null})");
    SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"100"})");
    SendJson(m_port, "PUT", "/api/config/notify", R"({"uid":"99"})");
    EXPECT_EQ(
        Fetch(m_port, "GET", "/api/config/notify").body,
        R"({"dynamic":true,"live":true,"update":true,"watch_list":[{"uid":"100","uname":""},{"uid":"99","uname":""}]})");
}

// Every route that writes "zibu.toml": when the file cannot be written it
// answers 500 and leaves the table, the file and every answer as they were;
// once the file can be written again, the same request goes through.
TEST_F(SettingsRoutesTest, AChangeThatCannotBeWrittenAnswers500AndChangesNothing)
{
    using paneltest::UnwritableConfig;
    // One request that writes the configuration file, given by method, target and body.
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {"POST", "/api/config/audio", R"({"volume":55,"mute":true,"idle_audio":false,"touch_audio":false})"},
        {"POST", "/api/config/other", R"({"track":false,"dropfile":false})"},
        {"POST", "/api/config/notify", R"({"live":false,"dynamic":false,"update":false})"},
        {"PUT", "/api/config/notify", R"({"uid":"42"})"},
        {"DELETE", "/api/config/notify", R"({"uid":"100"})"},
    };
    // The three GET answers joined into one string, so a single comparison covers every setting
    // any of the cases could touch.
    auto answers = [this] {
        std::string all;
        for (const char* target : {"/api/config/audio", "/api/config/other", "/api/config/notify"})
            all += Fetch(m_port, "GET", target).body + "\n";
        return all;
    };
    // Every way the fixture has of making the file unwritable is combined with every writing
    // route.
    for (UnwritableConfig::Way way : UnwritableConfig::Ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(UnwritableConfig::Name(way)) + ": " + c.method + " " + c.target);
            // The fixture's settings, and one watched account.
            Data().Config()->SetAudioConfig(20, false, true, true);
            Data().Config()->SetTrack(true);
            Data().Config()->SetDropFile(true);
            Data().Config()->SetNotifyConfig(true, true, true);
            for (const auto& uid : Data().Config()->GetFollowList()) Data().Config()->RemoveFollow(uid);
            Data().Config()->AddFollow("100");
            // If this baseline cannot be saved, none of the comparisons after it mean anything, so
            // the test stops here.
            ASSERT_TRUE(Data().SaveConfig());
            std::string fileBefore = ConfigFileText();
            std::string tableBefore = Data().Config()->Serialize();
            std::string answersBefore = answers();
            {
                // The file cannot be written only while this object is in scope; the checks inside
                // this block see the state after the failed write.
                UnwritableConfig unwritable(way);
                auto reply = SendJson(m_port, c.method, c.target, c.body);
                EXPECT_EQ(reply.status, 500);
                EXPECT_EQ(reply.body, "");
                EXPECT_EQ(answers(), answersBefore);
                // Serialize compares the whole in-memory table, so a change applied before the
                // failed save and left in place would show up here.
                EXPECT_EQ(Data().Config()->Serialize(), tableBefore);
            }
            // Once the file can be written again, the failed request must not have left anything
            // in it.
            EXPECT_EQ(ConfigFileText(), fileBefore);
            // The same request now succeeds and changes both the answers and the file. That proves
            // the case really changes something, so the equality checks made while the file was
            // unwritable were not trivially true.
            EXPECT_EQ(SendJson(m_port, c.method, c.target, c.body).status, 200);
            EXPECT_NE(answers(), answersBefore);
            EXPECT_NE(ConfigFileText(), fileBefore);
        }
    }
}

// The store helper reads a slot's type with a default of 3 and its parameter with a default of "".
// All four slots are first set to those values, so a slot that nothing writes still reads as (3,
// "").
TEST_F(SettingsRoutesTest, ShortcutBodies)
{
    auto store = [](int n) {
        return std::make_pair(Data().GetInt("shortcut." + std::to_string(n) + ".type", 3),
                              Data().GetString("shortcut." + std::to_string(n) + ".param", ""));
    };
    // Slots 0 to 3 are reset in the store directly, so the GET below shows the starting answer for
    // all four.
    for (int n = 0; n < 4; ++n) {
        Data().SetInt("shortcut." + std::to_string(n) + ".type", 3);
        Data().SetString("shortcut." + std::to_string(n) + ".param", "");
    }
    EXPECT_EQ(Fetch(m_port, "GET", "/api/config/shortcut").body,
              R"([{"param":"","type":3},{"param":"","type":3},{"param":"","type":3},{"param":"","type":3}])");

    // The JSON body for a type and parameter, used where the parameter is long or the type must be
    // an exact integer.
    auto body = [](int type, const std::string& param) { return json{{"type", type}, {"param", param}}.dump(); };
    struct Case {
        const char* target;
        std::string body;
        int status;
    } cases[] = {
        {"/api/config/shortcut/2", R"({"type":1,"param":"/usr/bin/true"})", 200},
        {"/api/config/shortcut/0", R"({"type":2.7,"param":"https://example.org/"})", 200},
        // Refused whole: the old type stays as well as the old parameter.
        {"/api/config/shortcut/1", R"({"type":1})", 400},
        {"/api/config/shortcut/1", R"({"type":1,"param":5})", 400},
        {"/api/config/shortcut/1", R"({"type":"1","param":"x"})", 400},
        {"/api/config/shortcut/4", R"({"type":1,"param":"x"})", 400},
        {"/api/config/shortcut/7", R"({"type":1,"param":"x"})", 400},
        {"/api/config/shortcut/-1", R"({"type":1,"param":"x"})", 400},
        {"/api/config/shortcut/01", R"({"type":1,"param":"x"})", 400},
        {"/api/config/shortcut/", R"({"type":1,"param":"x"})", 400},
        // A type the gesture menu knows, a parameter of at most 4096 bytes.
        {"/api/config/shortcut/3", body(4, ""), 200},
        {"/api/config/shortcut/1", body(5, "x"), 400},
        {"/api/config/shortcut/1", body(-1, "x"), 400},
        {"/api/config/shortcut/1", body(2147483647, "x"), 400},
        {"/api/config/shortcut/1", body(0, std::string(4097, 'p')), 400},
        {"/api/config/shortcut/1", body(0, std::string(1000000, 'p')), 400},
        {"/api/config/shortcut/3", body(0, std::string(4096, 'p')), 200},
    };
    // The cases accumulate on the same slots. Slot 0 ends as type 2, because 2.7 loses its
    // fraction. Slot 1 receives only refused bodies and keeps (3, ""). Slot 3 takes type 4 first
    // and then type 0 with a 4096-byte parameter. Indexes 4, 7, -1, "01" and an empty index are
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.body.substr(0, 60));
        EXPECT_EQ(SendJson(m_port, "POST", c.target, c.body).status, c.status);
    }
    EXPECT_EQ(store(0), std::make_pair(2, std::string("https://example.org/")));
    EXPECT_EQ(store(1), std::make_pair(3, std::string()));
    EXPECT_EQ(store(2), std::make_pair(1, std::string("/usr/bin/true")));
    EXPECT_EQ(store(3), std::make_pair(0, std::string(4096, 'p')));
    // Index 7 was refused, so its key was never written and the given default -5 comes back.
    EXPECT_EQ(Data().GetInt("shortcut.7.type", -5), -5);
    // The GET answer must report slot 2 as stored, showing that the route's list answer reads the
    // same keys that the POST wrote.
    EXPECT_EQ(json::parse(Fetch(m_port, "GET", "/api/config/shortcut").body)[2],
              (json{{"type", 1}, {"param", "/usr/bin/true"}}));
}

}  // namespace
