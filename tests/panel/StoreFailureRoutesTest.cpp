// The routes that change the game state, with a store that fails their write:
// each answers 500 and leaves everything as it was (the stored values, the
// task in memory), with no "UPDATE" for the page and no clothes switch. The
// same request with a working store is then stored, so the failure is what
// made the difference.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "game/BuffManager.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"

namespace {

using paneltest::Fetch;
using paneltest::PanelServerTest;
using paneltest::SendJson;

DataManager& Data()
{
    return *DataManager::GetInstance();
}

void SetTask(int id, int32_t status, bool success, int64_t startTime)
{
    std::lock_guard lock(TaskLock());
    for (const auto& task : GetTaskList()) {
        if (task->id != id) continue;
        task->status = status;
        task->success = success;
        task->start_time = startTime;
        task->end_time = 0;
        task->cost_snapshot = 600;
        ASSERT_TRUE(task->Save());
    }
}

// Every main attribute at 60 (enough for a star), experience for a purchase,
// two points bought, the second clothes unlocked, every task idle and the
// shortcuts at their defaults.
void ResetGame()
{
    auto store = Data().GetGameData();
    for (const char* name : {"speed", "endurance", "strength", "will", "intellect"})
        ASSERT_TRUE(store->PutInt(std::string("attr.") + name, 60));
    GameData::Batch batch;
    batch.PutInt("attr.exp", 100000);
    batch.PutInt("attr.buycnt", 2);
    batch.PutInt("starcnt", 0);
    batch.PutInt("clothes.current", 0);
    batch.PutInt("clothes.1.active", 1);
    batch.PutInt("buff.failcount", 0);
    for (int n = 0; n < 4; ++n) {
        batch.PutInt("shortcut." + std::to_string(n) + ".type", 3);
        batch.PutString("shortcut." + std::to_string(n) + ".param", "");
    }
    ASSERT_TRUE(store->Write(batch));
    for (int id = 1; id <= 13; ++id) SetTask(id, 0, false, 0);
}

class StoreFailureRoutesTest : public PanelServerTest {
protected:
    void SetUp() override
    {
        PanelServerTest::SetUp();
        // Its refreshes tell the page "UPDATE" too.
        BuffManager::GetInstance()->StopWorker();
        DataManager::SetClothesHandler([this](int32_t value) { switched.push_back(value); });
    }
    void TearDown() override
    {
        Data().GetGameData()->SetWriteSeam(nullptr);
        DataManager::SetClothesHandler(nullptr);
        PanelServerTest::TearDown();
    }
    // Everything the page can read of the game: the profile, the tasks as
    // the server holds them, the shortcuts.
    std::string Visible()
    {
        return Fetch(m_port, "GET", "/api/profile").body + "\n" + Fetch(m_port, "GET", "/api/task").body + "\n" +
               Fetch(m_port, "GET", "/api/config/shortcut").body;
    }
    uint32_t Events() { return PanelServer::GetInstance().GetEventSnapshot().counter; }

    std::vector<int32_t> switched;
};

}  // namespace

TEST_F(StoreFailureRoutesTest, AFailedWriteAnswers500AndChangesNothing)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* method;
        std::string target;
        std::string body;
    } cases[] = {
        {"buying a point", [] {}, "POST", "/api/attr/speed", ""},
        {"taking a point back", [] {}, "DELETE", "/api/attr/speed", ""},
        {"a star", [] {}, "POST", "/api/star", ""},
        {"choosing clothes", [] {}, "POST", "/api/clothes/1", ""},
        {"starting a task", [] {}, "POST", "/api/task/2/start", ""},
        {"confirming a task that unlocks clothes", [] { SetTask(8, 2, true, 1000); }, "POST", "/api/task/8/confirm",
         ""},
        {"cancelling a task", [] { SetTask(2, 1, false, 1000); }, "POST", "/api/task/2/cancel", ""},
        {"a gesture shortcut", [] {}, "POST", "/api/config/shortcut/1", R"({"type":2,"param":"https://127.0.0.1:9/"})"},
    };
    auto store = Data().GetGameData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetGame();
        c.prepare();
        switched.clear();
        const std::string before = Visible();
        const uint32_t events = Events();

        std::atomic<int> refused{0};
        store->SetWriteSeam([&](const std::vector<std::string>&) {
            ++refused;
            return false;
        });
        EXPECT_EQ(SendJson(m_port, c.method, c.target, c.body).status, 500);
        store->SetWriteSeam(nullptr);
        EXPECT_GT(refused.load(), 0) << "the route wrote nothing";
        EXPECT_EQ(Visible(), before);
        EXPECT_EQ(Events(), events) << "an event for a change that was not stored";
        EXPECT_TRUE(switched.empty()) << "the clothes switched to " << switched.front();

        // With the store working, the same request is stored.
        EXPECT_EQ(SendJson(m_port, c.method, c.target, c.body).status, 200);
        EXPECT_NE(Visible(), before);
    }
}

TEST_F(StoreFailureRoutesTest, AShortcutIsOneWriteOfItsKindAndItsTarget)
{
    ResetGame();
    std::mutex mutex;
    std::vector<std::set<std::string>> writes;
    auto store = Data().GetGameData();
    store->SetWriteSeam([&](const std::vector<std::string>& keys) {
        std::lock_guard lock(mutex);
        writes.emplace_back(keys.begin(), keys.end());
        return true;
    });
    EXPECT_EQ(SendJson(m_port, "POST", "/api/config/shortcut/3", R"({"type":1,"param":"/tmp"})").status, 200);
    store->SetWriteSeam(nullptr);
    EXPECT_EQ(writes, (std::vector<std::set<std::string>>{{"shortcut.3.type", "shortcut.3.param"}}));
    EXPECT_EQ(Data().GetInt("shortcut.3.type", -1), 1);
    EXPECT_EQ(Data().GetString("shortcut.3.param", ""), "/tmp");
}

TEST_F(StoreFailureRoutesTest, ALogoutThatIsNotStoredKeepsTheLoginAndSaysSo)
{
    // No CSRF token in the cookies: the logout is local, nothing is asked of
    // the platform.
    ASSERT_TRUE(Data().SetString("cookies", "SESSDATA=abc"));
    auto store = Data().GetGameData();
    store->SetWriteSeam([](const std::vector<std::string>&) { return false; });
    EXPECT_EQ(SendJson(m_port, "DELETE", "/api/account", "").status, 500);
    store->SetWriteSeam(nullptr);
    EXPECT_EQ(Data().GetString("cookies", ""), "SESSDATA=abc");

    EXPECT_EQ(SendJson(m_port, "DELETE", "/api/account", "").status, 200);
    EXPECT_EQ(Data().GetString("cookies", "x"), "");
}
