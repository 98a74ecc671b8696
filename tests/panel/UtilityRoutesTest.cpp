// The utility routes with the fake platform services: the reset marker, the
// data folder, web links (each answered 500 when it failed), the choosers
// (chosen, cancelled, a long path, ended at exit), and that no GET route
// changes anything.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

#include "base/AppPaths.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

using nlohmann::json;
using paneltest::Fetch;
using Outcome = platform::ChooserResult::Outcome;

// The fake chooser shared through the test environment; its fields are read and written under its
// mutex.
platform::FakeDialogs& Dialogs()
{
    return *testenv::Fakes().dialogs;
}

// The fake launcher shared through the test environment; it records opened links, opened folders
// and refusals under its mutex.
platform::FakeUriLauncher& Launcher()
{
    return *testenv::Fakes().uriLauncher;
}

class UtilityRoutesTest : public paneltest::PanelServerTest {
protected:
    // Both fakes are put back to known answers and empty records before each test; failLaunches is
    // not reset here, the test that sets it clears it itself.
    void SetUp() override
    {
        PanelServerTest::SetUp();
        std::lock_guard lock(Dialogs().mutex);
        Dialogs().fileAnswer = {};
        Dialogs().folderAnswer = {};
        Dialogs().holdChoosers = false;
        Dialogs().chooserCalls.clear();
        std::lock_guard uriLock(Launcher().mutex);
        Launcher().opened.clear();
        Launcher().refused.clear();
        Launcher().folders.clear();
        Launcher().openAnswer = true;
    }
};

TEST_F(UtilityRoutesTest, ResetRequestLeavesOneEmptyMarker)
{
    auto marker = AppDataPath("/.reset");
    // Removed first, so the test sees the route create the marker.
    std::filesystem::remove(marker);
    // The second request, with the marker already there, must also answer 200 and leave one empty
    // file.
    for (int i = 0; i < 2; ++i) {
        auto reply = Fetch(m_port, "POST", "/api/data/reset");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        ASSERT_TRUE(std::filesystem::is_regular_file(marker));
        EXPECT_EQ(std::filesystem::file_size(marker), 0u);
    }
    std::filesystem::remove(marker);
}

TEST_F(UtilityRoutesTest, AMarkerThatCannotBeMadeAnswers500)
{
    auto marker = AppDataPath("/.reset");
    std::filesystem::remove(marker);
    // Its temporary file's place is taken, which stops root too.
    auto temp = AppDataPath("/.reset.tmp");
    // A directory, with an entry in it, where the route's temporary file would go.
    std::filesystem::create_directories(temp / "x");
    auto reply = Fetch(m_port, "POST", "/api/data/reset");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::filesystem::remove_all(temp);
    // With the obstacle gone, the same request succeeds, so the obstacle alone made the 500.
    EXPECT_EQ(Fetch(m_port, "POST", "/api/data/reset").status, 200);
    EXPECT_TRUE(std::filesystem::is_regular_file(marker));
    std::filesystem::remove(marker);
}

// A folder or web link that no application opened answers 500; a link that
// is not a web link is not opened on purpose and still answers 200.
TEST_F(UtilityRoutesTest, ALaunchThatFailsAnswers500)
{
    {
        std::lock_guard lock(Launcher().mutex);
        Launcher().failLaunches = true;
    }
    struct Case {
        const char* target;
        const char* body;
        int status;
    } cases[] = {
        {"/api/config/folder", "", 500},
        {"/api/openlink", R"({"link":"https://space.example/1"})", 500},
        {"/api/openlink", R"({"link":"/usr/bin/xterm"})", 200},
        {"/api/openlink", R"({"link":"ftp://example.org/"})", 200},
    };
    // Folder and web link fail with 500; the two texts that are no web links answer 200 because
    // they never reach the launcher.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.body);
        auto reply = Fetch(m_port, "POST", c.target, {{"Content-Type", "application/json"}}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
    }
    std::lock_guard lock(Launcher().mutex);
    Launcher().failLaunches = false;
    // A failed launch is recorded neither as opened nor as a folder.
    EXPECT_TRUE(Launcher().opened.empty());
    EXPECT_TRUE(Launcher().folders.empty());
}

TEST_F(UtilityRoutesTest, FolderRouteOpensTheDataFolderWhateverTheBody)
{
    for (const char* body : {"", R"({"path":"/etc"})", R"({"folder":"/usr/bin/xterm"})", "not json"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(Fetch(m_port, "POST", "/api/config/folder", {{"Content-Type", "application/json"}}, body).status,
                  200);
    }
    std::lock_guard lock(Launcher().mutex);
    // Four requests, four openings of the same data folder: nothing in the body changes the
    // folder.
    EXPECT_EQ(Launcher().folders, std::vector<std::string>(4, AppDataPath("").string()));
    EXPECT_TRUE(Launcher().opened.empty());
}

TEST_F(UtilityRoutesTest, OpenLinkOpensOnlyWebLinks)
{
    struct Case {
        const char* body;
        int status;
        const char* opened;  // null: nothing opened
    } cases[] = {
        {R"({"link":"https://space.example/1"})", 200, "https://space.example/1"},
        {R"({"link":"HTTP://Example.org/a?b=c"})", 200, "HTTP://Example.org/a?b=c"},
        {R"({"link":"file:///etc/passwd"})", 200, nullptr},
        {R"({"link":"/usr/bin/xterm"})", 200, nullptr},
        {R"x({"link":"javascript:alert(1)"})x", 200, nullptr},
        {R"({"link":"ftp://example.org/"})", 200, nullptr},
        {R"({"link":"https://a.example/\n--new-window"})", 200, nullptr},
        {R"({"link":"https:"})", 200, nullptr},
        {R"({"link":""})", 200, nullptr},
        {R"({"link":5})", 500, nullptr},
        {R"({})", 500, nullptr},
        {"", 500, nullptr},
    };
    // Only http and https links are handed over, the scheme in any case and the link unchanged;
    // other text answers 200 without opening. A link that is no string, a missing link or an empty
    // body answers 500.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        {
            std::lock_guard lock(Launcher().mutex);
            // Cleared before each case, so the record holds this case's opening alone.
            Launcher().opened.clear();
        }
        auto reply = Fetch(m_port, "POST", "/api/openlink", {{"Content-Type", "application/json"}}, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
        std::lock_guard lock(Launcher().mutex);
        if (c.opened) EXPECT_EQ(Launcher().opened, std::vector<std::string>{c.opened});
        else EXPECT_TRUE(Launcher().opened.empty());
        EXPECT_TRUE(Launcher().folders.empty());
    }
}

TEST_F(UtilityRoutesTest, AFolderOrLinkThatNoApplicationOpenedAnswers500)
{
    {
        std::lock_guard lock(Launcher().mutex);
        // With this answer the launcher reports that nothing opened the folder or link.
        Launcher().openAnswer = false;
    }
    EXPECT_EQ(Fetch(m_port, "POST", "/api/config/folder").status, 500);
    EXPECT_EQ(Fetch(m_port, "POST", "/api/openlink", {{"Content-Type", "application/json"}},
                    R"({"link":"https://a.example/"})")
                  .status,
              500);
    // A text that is no web link is still not opened, and not an error.
    EXPECT_EQ(
        Fetch(m_port, "POST", "/api/openlink", {{"Content-Type", "application/json"}}, R"({"link":"/usr/bin/xterm"})")
            .status,
        200);
    std::lock_guard lock(Launcher().mutex);
    // The link and the folder are still recorded as asked for, though each answered 500.
    EXPECT_EQ(Launcher().opened, std::vector<std::string>{"https://a.example/"});
    EXPECT_EQ(Launcher().folders, std::vector<std::string>{AppDataPath("").string()});
}

TEST_F(UtilityRoutesTest, BrowseAnswersTheChoice)
{
    // A path longer than 300 characters, ending in non-ASCII text, must come back whole.
    std::string longPath = "/home/user/" + std::string(300, 'p') + "/程序";
    struct Case {
        const char* type;
        platform::ChooserResult file;
        platform::ChooserResult folder;
        int status;
        json answer;
        const char* called;  // null: no chooser shown
    } cases[] = {
        {"file", {Outcome::Chosen, "/usr/bin/true"}, {}, 200, {{"success", true}, {"path", "/usr/bin/true"}}, "file"},
        {"folder",
         {},
         {Outcome::Chosen, "/home/user/音乐"},
         200,
         {{"success", true}, {"path", "/home/user/音乐"}},
         "folder"},
        {"file", {Outcome::Chosen, longPath}, {}, 200, {{"success", true}, {"path", longPath}}, "file"},
        {"file", {Outcome::Cancelled, {}}, {}, 200, {{"success", false}}, "file"},
        {"folder", {}, {Outcome::Cancelled, {}}, 200, {{"success", false}}, "folder"},
        {"file", {Outcome::Unavailable, {}}, {}, 503, nullptr, "file"},
        {"File", {Outcome::Chosen, "/usr/bin/true"}, {}, 200, {{"success", false}}, nullptr},
        {"folders", {}, {Outcome::Chosen, "/tmp"}, 200, {{"success", false}}, nullptr},
        {"", {}, {Outcome::Chosen, "/tmp"}, 200, {{"success", false}}, nullptr},
    };
    // The type must be "file" or "folder" exactly; any other, "File" included, answers success
    // false without showing a chooser. An unavailable chooser answers 503.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        {
            std::lock_guard lock(Dialogs().mutex);
            Dialogs().fileAnswer = c.file;
            Dialogs().folderAnswer = c.folder;
            Dialogs().chooserCalls.clear();
        }
        auto reply = Fetch(m_port, "GET", std::string("/api/dialog/browse/") + c.type);
        EXPECT_EQ(reply.status, c.status);
        // A null answer in the table means an empty body.
        if (c.answer.is_null()) EXPECT_EQ(reply.body, "");
        else EXPECT_EQ(json::parse(reply.body), c.answer);
        std::lock_guard lock(Dialogs().mutex);
        if (c.called) EXPECT_EQ(Dialogs().chooserCalls, std::vector<std::string>{c.called});
        else EXPECT_TRUE(Dialogs().chooserCalls.empty());
    }
}

TEST_F(UtilityRoutesTest, StopEndsAnOpenChooserWithAnErrorAnswer)
{
    {
        std::lock_guard lock(Dialogs().mutex);
        // Choosers are held open until released, so the request stays waiting on one.
        Dialogs().holdChoosers = true;
    }
    auto answer =
        std::async(std::launch::async, [port = m_port] { return Fetch(port, "GET", "/api/dialog/browse/folder"); });
    // Wait until the chooser is open, so the stop comes while a request is waiting on it.
    ASSERT_TRUE(paneltest::Eventually([] {
        std::lock_guard lock(Dialogs().mutex);
        return Dialogs().openChoosers == 1;
    }));
    // The stop must not wait for a user who is gone.
    auto stopped = std::async(std::launch::async, [] { PanelServer::GetInstance().Stop(); });
    // Stop runs on its own thread with a bound, so a stop that waits on the chooser fails the test
    // instead of hanging it.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reply = answer.get();
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "");
    std::lock_guard lock(Dialogs().mutex);
    // Released so later choosers answer at once.
    Dialogs().holdChoosers = false;
}

// Everything a GET could change: the settings file, the store keys the
// routes write, the marker and what the platform was asked to do.
struct Observed {
    // The settings file's text, or empty when there is none.
    std::string configFile;
    // One raw stored value per key in Observe's list, in that order.
    std::vector<std::string> storeValues;
    bool marker;
    // The sum of the launcher's three records, so any launch, folder or refusal between two
    // observations changes it.
    size_t launches;
    // The defaulted comparison compares all four fields.
    bool operator==(const Observed&) const = default;
};

Observed Observe()
{
    const char* keys[] = {"attr.speed",       "attr.endurance", "attr.strength", "attr.will",       "attr.intellect",
                          "attr.exp",         "attr.buycnt",    "starcnt",       "clothes.current", "shortcut.0.type",
                          "shortcut.0.param", "cookies",        "uid",           "data-share",      "need_update",
                          "latest_version"};
    Observed observed;
    auto path = AppDataPath("/zibu.toml");
    observed.configFile = std::filesystem::exists(path) ? testenv::ReadFile(path) : "";
    for (const char* key : keys) {
        // "<missing>" is what Observe records for the key if Read writes nothing into raw.
        std::string raw = "<missing>";
        DataManager::GetInstance()->GetGameData()->Read(key, raw);
        observed.storeValues.push_back(raw);
    }
    observed.marker = std::filesystem::exists(AppDataPath("/.reset"));
    std::lock_guard lock(Launcher().mutex);
    observed.launches = Launcher().opened.size() + Launcher().folders.size() + Launcher().refused.size();
    return observed;
}

TEST_F(UtilityRoutesTest, NoGetChangesState)
{
    DataManager* data = DataManager::GetInstance();
    // Enough experience and a low speed, so a purchase or star, if a GET made one, would change
    // the store.
    data->GetGameData()->PutInt("attr.exp", 100000);
    data->GetGameData()->PutInt("attr.speed", 5);
    // The version route stores the outcome of its check, as the check at
    // start-up does; with the site out of reach that is "no update", known
    // here already.
    data->SetInt("need_update", 0);
    // Saved first, so the settings file matches the settings before the first observation.
    data->SaveConfig();
    // Routes that take only POST or DELETE are listed too: GET and HEAD to any of them must change
    // nothing.
    const char* targets[] = {"/api/profile",
                             "/api/config/audio",
                             "/api/config/display",
                             "/api/config/other",
                             "/api/config/notify",
                             "/api/config/shortcut",
                             "/api/task",
                             "/api/parts",
                             "/api/dialog/browse/folder",
                             "/api/version",
                             "/api/account",
                             "/api/account/qr",
                             "/api/account/qr-status",
                             "/api/star",
                             "/api/attr/speed",
                             "/api/data/reset",
                             "/api/config/folder",
                             "/api/openlink",
                             "/api/snapshot",
                             "/api/clothes/0",
                             "/api/account/share",
                             "/api/config/shortcut/0"};
    for (const char* target : targets) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + target);
            Observed before = Observe();
            // The status is not checked; only the state before and after counts.
            Fetch(m_port, method, target);
            EXPECT_EQ(Observe(), before);
        }
    }
}

}  // namespace
