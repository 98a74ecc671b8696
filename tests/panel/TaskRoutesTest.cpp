// The task routes against a real store: every task state against every
// route, the stored records byte for byte, concurrent starts, the task JSON
// and the rewards, fail count and event of a confirmation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "game/GameRules.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/panel/PanelTestSupport.h"

namespace {

using namespace std::chrono_literals;
using paneltest::Fetch;
using paneltest::PanelServerTest;
using nlohmann::json;

// A sentinel no real time takes in these tables: ExpectTime reads it as "some second between the
// clock readings taken just before and just after the request" instead of an exact value.
constexpr int64_t Now = -1;  // in an expectation: the time of the request

// Whole seconds of wall-clock time, on the same scale as the start and end times the routes stamp,
// so the two can be compared directly.
int64_t Seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DataManager& Data()
{
    return *DataManager::GetInstance();
}

// Linear search of the task list by id, null when no task has it; the callers here dereference the
// result at once, so they only pass ids from 1 to 13.
std::shared_ptr<GameTask> Task(int id)
{
    for (const auto& task : GetTaskList())
        if (task->id == id) return task;
    return nullptr;
}

// The five fields of a task that are saved, used both to set a task up and as the expected state
// after a route.
struct Record {
    int32_t status;
    bool success;
    int64_t start_time;
    int64_t end_time;
    int32_t cost_snapshot;
};

// Writes the fields into the in-memory task under TaskLock, then saves it, so the store and memory
// start each case equal.
void SetRecord(int id, const Record& record)
{
    std::lock_guard lock(TaskLock());
    auto task = Task(id);
    task->status = record.status;
    task->success = record.success;
    task->start_time = record.start_time;
    task->end_time = record.end_time;
    task->cost_snapshot = record.cost_snapshot;
    task->Save();
}

void ResetAllTasks()
{
    // Every task idle with zero times and snapshot, so a running or finished task left by an
    // earlier case cannot block or answer for the one under test.
    for (int id = 1; id <= 13; ++id) SetRecord(id, {0, false, 0, 0, 0});
}

// The five stored values are 4-byte little-endian integers equal to the
// task's fields (times as their low 32 bits).
void ExpectStoredRecord(const GameTask& task)
{
    auto store = Data().GetGameData();
    // ASSERT inside the lambda ends only the lambda, so a missing key skips its byte comparison
    // but the remaining fields are still checked.
    auto expect = [&](const std::string& field, int64_t value) {
        std::string raw;
        std::string key = "task." + std::to_string(task.id) + "." + field;
        ASSERT_EQ(store->Read(key, raw), GameData::ReadResult::Found) << key;
        uint32_t low = static_cast<uint32_t>(value);
        // Little-endian bytes of the low 32 bits: start_time 1000 (0x3E8) must be stored as E8 03
        // 00 00.
        std::string bytes{static_cast<char>(low & 0xFF), static_cast<char>((low >> 8) & 0xFF),
                          static_cast<char>((low >> 16) & 0xFF), static_cast<char>((low >> 24) & 0xFF)};
        EXPECT_EQ(raw, bytes) << key;
    };
    expect("start_time", task.start_time);
    expect("end_time", task.end_time);
    // The boolean is stored as the integer 1 or 0, in the same four-byte form.
    expect("success", task.success ? 1 : 0);
    expect("status", task.status);
    expect("cost_snapshot", task.cost_snapshot);
}

// With Now, any value from before to after inclusive passes, since the route stamps whatever
// second it runs in; otherwise the value must match exactly.
void ExpectTime(int64_t expected, int64_t actual, int64_t before, int64_t after, const char* what)
{
    if (expected == Now) {
        EXPECT_GE(actual, before) << what;
        EXPECT_LE(actual, after) << what;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

// One row of the table: a task, its record before, the route posted, the expected HTTP status and
// the record expected after.
struct StateRouteCase {
    int id;
    Record before;
    const char* route;  // start, confirm or cancel
    int status;
    // Only the successful start uses -1; it is compared with GetDuration read before the request,
    // because the start snapshots the duration at that moment.
    Record after;  // cost_snapshot -1: the duration at the time of the start
};

// Task 3 is repeatable; task 8 is not and carries a special reward.
const StateRouteCase StateRouteCases[] = {
    // idle
    {3, {0, false, 0, 50, 60}, "start", 200, {1, false, Now, 50, -1}},
    {3, {0, false, 0, 50, 60}, "confirm", 400, {0, false, 0, 50, 60}},
    {3, {0, false, 0, 50, 60}, "cancel", 400, {0, false, 0, 50, 60}},
    // running
    {3, {1, false, 1000, 50, 60}, "start", 400, {1, false, 1000, 50, 60}},
    {3, {1, false, 1000, 50, 60}, "confirm", 400, {1, false, 1000, 50, 60}},
    {3, {1, false, 1000, 50, 60}, "cancel", 200, {0, false, 0, 50, 60}},
    // finished, succeeded
    {3, {2, true, 1000, 50, 60}, "start", 400, {2, true, 1000, 50, 60}},
    {3, {2, true, 1000, 50, 60}, "confirm", 200, {0, true, 1000, Now, 60}},
    {3, {2, true, 1000, 50, 60}, "cancel", 400, {2, true, 1000, 50, 60}},
    {8, {2, true, 1000, 50, 60}, "confirm", 200, {3, true, 1000, Now, 60}},
    // finished, failed
    {3, {2, false, 1000, 50, 60}, "start", 400, {2, false, 1000, 50, 60}},
    {3, {2, false, 1000, 50, 60}, "confirm", 200, {0, false, 1000, Now, 60}},
    {8, {2, false, 1000, 50, 60}, "confirm", 200, {0, false, 1000, Now, 60}},
    {3, {2, false, 1000, 50, 60}, "cancel", 400, {2, false, 1000, 50, 60}},
    // done
    {8, {3, true, 1000, 50, 60}, "start", 401, {3, true, 1000, 50, 60}},
    {8, {3, true, 1000, 50, 60}, "confirm", 400, {3, true, 1000, 50, 60}},
    {8, {3, true, 1000, 50, 60}, "cancel", 400, {3, true, 1000, 50, 60}},
};

TEST_F(PanelServerTest, StateByRouteTable)
{
    // Each row starts from all tasks idle except the one under test, so rows cannot depend on one
    // another's order.
    for (const auto& c : StateRouteCases) {
        SCOPED_TRACE("task " + std::to_string(c.id) + " status " + std::to_string(c.before.status) +
                     (c.before.success ? " success " : " ") + c.route);
        ResetAllTasks();
        SetRecord(c.id, c.before);
        // Read before the request: the start stores this value as cost_snapshot, and a row with -1
        // expects it.
        int32_t duration = Task(c.id)->GetDuration();
        // before and after bracket the request for the Now expectations, e.g. before 1000 and
        // after 1001 accept a stamp of 1000 or 1001.
        int64_t before = Seconds();
        auto reply = Fetch(m_port, "POST", "/api/task/" + std::to_string(c.id) + "/" + c.route);
        int64_t after = Seconds();
        EXPECT_EQ(reply.status, c.status);

        // The in-memory task is read under TaskLock, the lock SetRecord writes it under; held to
        // the end of the iteration, and the next ResetAllTasks takes it again only after this one
        // is released.
        std::lock_guard lock(TaskLock());
        auto task = Task(c.id);
        EXPECT_EQ(task->status, c.after.status);
        EXPECT_EQ(task->success, c.after.success);
        ExpectTime(c.after.start_time, task->start_time, before, after, "start_time");
        ExpectTime(c.after.end_time, task->end_time, before, after, "end_time");
        EXPECT_EQ(task->cost_snapshot, c.after.cost_snapshot == -1 ? duration : c.after.cost_snapshot);
        // The store must match memory byte for byte in every row, refusals included, where both
        // must still equal the record set before.
        ExpectStoredRecord(*task);

        // A 200 answers the task JSON; "current" is there only while the task is running (1) or
        // finished (2). Example: a start of task 3 leaves status 1 and current.id 3; a confirm of
        // task 8 leaves status 3 and no "current".
        if (c.status == 200) {
            EXPECT_EQ(reply.Header("Content-Type"), "application/json");
            json answer = json::parse(reply.body);
            bool active = task->status == 1 || task->status == 2;
            EXPECT_EQ(answer.contains("current"), active);
            if (active) {
                EXPECT_EQ(answer["current"]["id"], c.id);
            }
        } else {
            // Every refusal in the table, 400 or 401, has an empty body.
            EXPECT_EQ(reply.body, "");
        }
    }
}

TEST_F(PanelServerTest, StartRefusalsFollowTheWalk)
{
    // A finished task waiting for confirmation blocks every start, even of an
    // id that no task has.
    SetRecord(5, {2, true, 1000, 0, 60});
    // Task 5 finished and waiting for its confirmation: a start of another, idle task is refused
    // with 400.
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/6/start").status, 400);
    // An id that names no task still gets 400 here, while task 5 waits, not the 401 it gets once
    // task 5 is idle.
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/99/start").status, 400);
    SetRecord(5, {0, false, 0, 0, 0});
    // With nothing waiting, an unknown id and a negative one both answer 401.
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/99/start").status, 401);
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/-1/start").status, 401);
    // The id is read like a number at the start of the segment.
    EXPECT_EQ(Fetch(m_port, "POST", "/api/task/%202abc/start").status, 200);
    std::lock_guard lock(TaskLock());
    // Task 2 is left running; the tests here that need idle tasks reset them themselves.
    EXPECT_EQ(Task(2)->status, 1);
}

TEST_F(PanelServerTest, ConcurrentStartsLeaveExactlyOneRunningTask)
{
    for (int round = 0; round < 10; ++round) {
        ResetAllTasks();
        // All 13 clients wait at the barrier and are released together, so their starts race
        // against one another.
        std::barrier sync(13);
        std::atomic<int> started{0}, refused{0};
        std::vector<std::thread> clients;
        for (int id = 1; id <= 13; ++id)
            clients.emplace_back([&, id] {
                sync.arrive_and_wait();
                int status = Fetch(m_port, "POST", "/api/task/" + std::to_string(id) + "/start").status;
                if (status == 200) ++started;
                // Any status other than 200 or 400 counts in neither, which makes both totals
                // below fail.
                if (status == 400) ++refused;
            });
        for (auto& client : clients) client.join();
        EXPECT_EQ(started, 1);
        EXPECT_EQ(refused, 12);
        std::lock_guard lock(TaskLock());
        int running = 0;
        for (const auto& task : GetTaskList()) {
            int32_t stored = -1;
            // stored starts at -1, a status no task takes here, so it matches task->status only if
            // a stored value was read; the loser's refusal must not have written its status
            // either.
            Data().GetGameData()->GetInt("task." + std::to_string(task->id) + ".status", stored);
            EXPECT_EQ(stored, task->status);
            if (task->status == 1) ++running;
        }
        EXPECT_EQ(running, 1);
    }
    // The tasks live in the process's store: leave none running for the
    // tests that follow in the same process.
    ResetAllTasks();
}

// Each task object's keys in sorted order; tasks 8 and 12 also carry "special".
const std::vector<std::string> TaskKeys = {"cost",         "desc",    "end_time", "id",     "repeatable", "requirements",
                                           "rewards",      "start_time", "status", "success", "title"};

// nlohmann::json keeps object keys sorted, so this gives the set of keys in sorted order; the
// order in the sent text is checked on the raw body instead.
std::vector<std::string> KeysOf(const json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(PanelServerTest, TaskJsonKeysAndTheCostSwitch)
{
    // Every task is idle here, so the list has no "current".
    auto fresh = Fetch(m_port, "GET", "/api/task");
    ASSERT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.Header("Content-Type"), "application/json");
    // Compact, keys in order, Chinese text as raw UTF-8.
    EXPECT_EQ(fresh.body.rfind("{\"list\":[{\"cost\":300,\"desc\":\"「我真的能办到吗...」Kiv呆呆地凝望着饮料瓶\",\"end_time\":0,"
                               "\"id\":1,\"repeatable\":true,\"requirements\":{\"intellect\":7,\"strength\":7},"
                               "\"rewards\":{\"exp\":0},\"start_time\":0,\"status\":0,\"success\":false,\"title\":\"拧瓶盖\"}",
                               0),
              0u)
        << fresh.body;
    json list = json::parse(fresh.body);
    EXPECT_EQ(KeysOf(list), std::vector<std::string>{"list"});
    ASSERT_EQ(list["list"].size(), 13u);
    for (int i = 0; i < 13; ++i) {
        const json& task = list["list"][i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(task["id"], i + 1);
        EXPECT_EQ(task["cost"], Task(i + 1)->cost);
        std::vector<std::string> keys = TaskKeys;
        if (i + 1 == 8 || i + 1 == 12) {
            // Position 7 is between "rewards" and "start_time", where "special" falls in sorted
            // order.
            keys.insert(keys.begin() + 7, "special");
            EXPECT_EQ(KeysOf(task["special"]), (std::vector<std::string>{"desc", "title"}));
            EXPECT_TRUE(task["rewards"].is_object());
            EXPECT_TRUE(task["rewards"].empty());
        }
        EXPECT_EQ(KeysOf(task), keys);
    }
    EXPECT_EQ(list["list"][7]["special"]["title"], "礼服");
    EXPECT_EQ(list["list"][7]["special"]["desc"], "解锁新衣装 - 礼服");

    // A quick task: the snapshot differs from the preset cost.
    Data().AddAttribute("speed", 25);
    auto started = Fetch(m_port, "POST", "/api/task/2/start");
    ASSERT_EQ(started.status, 200);
    int32_t snapshot = Task(2)->cost_snapshot;
    ASSERT_NE(snapshot, 3600);
    // The start's own answer and a later list must agree: task 2 as "current" with the snapshot as
    // its cost, and the other 12 tasks in "list" with their preset costs.
    for (const auto& body : {started.body, Fetch(m_port, "GET", "/api/task").body}) {
        json answer = json::parse(body);
        EXPECT_EQ(KeysOf(answer), (std::vector<std::string>{"current", "list"}));
        EXPECT_EQ(answer["current"]["id"], 2);
        EXPECT_EQ(answer["current"]["cost"], snapshot);
        EXPECT_EQ(answer["current"]["status"], 1);
        ASSERT_EQ(answer["list"].size(), 12u);
        for (const auto& task : answer["list"]) {
            EXPECT_NE(task["id"], 2);
            EXPECT_EQ(task["cost"], Task(task["id"].get<int>())->cost);
        }
    }

    // A cancel keeps the snapshot and the end time; the task stands in the
    // list again with its preset cost.
    SetRecord(2, {1, false, Seconds(), 77, snapshot});
    auto cancelled = Fetch(m_port, "POST", "/api/task/2/cancel");
    ASSERT_EQ(cancelled.status, 200);
    json answer = json::parse(cancelled.body);
    EXPECT_FALSE(answer.contains("current"));
    // The list is in id order, so task 2 back in it stands at index 1, showing its preset cost
    // again while its record keeps the snapshot.
    EXPECT_EQ(answer["list"][1]["id"], 2);
    EXPECT_EQ(answer["list"][1]["cost"], 3600);
    EXPECT_EQ(answer["list"][1]["start_time"], 0);
    EXPECT_EQ(answer["list"][1]["end_time"], 77);
    std::lock_guard lock(TaskLock());
    EXPECT_EQ(Task(2)->cost_snapshot, snapshot);
    ExpectStoredRecord(*Task(2));
}

TEST_F(PanelServerTest, SuccessfulConfirmOfTheDressTask)
{
    // A fail count above zero, so the reset by the successful confirm is visible.
    Data().SetInt("buff.failcount", 2);
    SetRecord(8, {2, true, 1000, 0, 7200});
    auto before = PanelServer::GetInstance().GetEventSnapshot();

    auto reply = Fetch(m_port, "POST", "/api/task/8/confirm");
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(json::parse(reply.body).contains("current"));
    EXPECT_EQ(Data().GetInt("clothes.1.active", 0), 1);
    EXPECT_EQ(Data().GetInt("buff.failcount", -1), 0);
    auto after = PanelServer::GetInstance().GetEventSnapshot();
    // Exactly one event, the "UPDATE" line in server-sent-event form.
    EXPECT_EQ(after.counter, before.counter + 1);
    EXPECT_EQ(after.latestLine, "data: UPDATE\n\n");
    std::lock_guard lock(TaskLock());
    EXPECT_EQ(Task(8)->status, 3);
    ExpectStoredRecord(*Task(8));
}

TEST_F(PanelServerTest, SuccessfulConfirmPaysTheRewards)
{
    // Task 2 rewards endurance, speed and strength 1 each.
    auto attributes = Data().GetAllAttributes();
    // Status 2 with success: waiting for confirmation, which pays the rewards.
    SetRecord(2, {2, true, 1000, 0, 3600});
    ASSERT_EQ(Fetch(m_port, "POST", "/api/task/2/confirm").status, 200);
    auto now = Data().GetAllAttributes();
    // The attribute array is in the order speed, endurance, strength, will, intellect.
    EXPECT_EQ(now[0], attributes[0] + 1);  // speed
    EXPECT_EQ(now[1], attributes[1] + 1);  // endurance
    EXPECT_EQ(now[2], attributes[2] + 1);  // strength
    EXPECT_EQ(now[3], attributes[3]);      // will
    EXPECT_EQ(now[4], attributes[4]);      // intellect
}

TEST_F(PanelServerTest, SuccessfulConfirmOfTaskOneAddsTenExpTicks)
{
    int32_t exp = Data().GetAttribute("exp");
    // The gain of one tick, read before the confirm; task 1 pays ten of them and returns to idle
    // (0).
    int32_t gain = CalcExpGain();
    SetRecord(1, {2, true, 1000, 0, 300});
    ASSERT_EQ(Fetch(m_port, "POST", "/api/task/1/confirm").status, 200);
    EXPECT_EQ(Data().GetAttribute("exp"), exp + 10 * gain);
    std::lock_guard lock(TaskLock());
    EXPECT_EQ(Task(1)->status, 0);
}

TEST_F(PanelServerTest, FailedConfirmsCountAndSendNoEvent)
{
    auto before = PanelServer::GetInstance().GetEventSnapshot();
    auto attributes = Data().GetAllAttributes();
    for (int round = 1; round <= 2; ++round) {
        // Set again each round, so each confirm sees a failed finished task; the fail count goes
        // 1, then 2.
        SetRecord(9, {2, false, 1000, 0, 14400});
        ASSERT_EQ(Fetch(m_port, "POST", "/api/task/9/confirm").status, 200);
        EXPECT_EQ(Data().GetInt("buff.failcount", 0), round);
    }
    // Failed confirms change the fail count only: no event and no attributes.
    EXPECT_EQ(PanelServer::GetInstance().GetEventSnapshot().counter, before.counter);
    EXPECT_EQ(Data().GetAllAttributes(), attributes);
}

// The record and the rewards are one write: an observer of the store never
// sees the reward while the task still waits for its confirmation, nor the
// task confirmed without its reward.
TEST_F(PanelServerTest, ConfirmStoresTheStatusAndTheRewardsTogether)
{
    auto store = Data().GetGameData();
    for (int round = 0; round < 5; ++round) {
        SetRecord(8, {2, true, 1000, 0, 7200});
        // The reward is cleared each round, so the observer can see it appear.
        store->PutInt("clothes.1.active", 0);
        std::atomic<bool> done{false};
        std::atomic<int> violations{0};
        std::thread observer([&] {
            while (!done) {
                // Each pair is read in the order in which a torn write
                // would show and the whole one cannot.
                int32_t reward = 0, status = -1;
                // Reward read first: once it is 1, the status read after it must already be 3; a
                // write that saved the reward before the status would show 1 with 2.
                store->GetInt("clothes.1.active", reward);
                store->GetInt("task.8.status", status);
                if (reward == 1 && status == 2) ++violations;
                // Reset between the pairs, so values from the first pair cannot carry into the
                // second.
                status = -1;
                reward = 0;
                // Status read first: once it is 3, the reward read after it must already be 1.
                store->GetInt("task.8.status", status);
                store->GetInt("clothes.1.active", reward);
                if (status == 3 && reward == 0) ++violations;
            }
        });
        EXPECT_EQ(Fetch(m_port, "POST", "/api/task/8/confirm").status, 200);
        // Set only after the answer, so the observer covers the whole confirm.
        done = true;
        observer.join();
        EXPECT_EQ(violations, 0);
        int32_t reward = 0;
        store->GetInt("clothes.1.active", reward);
        EXPECT_EQ(reward, 1);
    }
}

// The "UPDATE" of a confirmation follows the save: a page that reloads the
// list on the event sees the task confirmed.
TEST_F(PanelServerTest, UpdateEventFollowsTheSave)
{
    paneltest::Connection stream(m_port);
    ASSERT_TRUE(stream.Send("GET /api/sse HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n\r\n"));
    ASSERT_TRUE(stream.ReadHeaders());
    // Wait until the server counts the stream as open, so the confirm's event cannot be sent
    // before it is there to receive it.
    ASSERT_TRUE(paneltest::Eventually([] { return PanelServer::GetInstance().GetOpenStreamCount() == 1; }));
    SetRecord(3, {2, true, 1000, 0, 7200});
    // On its own thread, so the stream can be read while the confirm is still being answered.
    std::thread confirm([&] { Fetch(m_port, "POST", "/api/task/3/confirm"); });
    auto frame = stream.ReadRawChunk(10s);
    ASSERT_TRUE(frame);
    // Fetched as soon as the first frame arrives: task 3, at index 2, must already be idle.
    auto list = json::parse(Fetch(m_port, "GET", "/api/task").body);
    EXPECT_FALSE(list.contains("current"));
    EXPECT_EQ(list["list"][2]["status"], 0);
    confirm.join();
}

TEST_F(PanelServerTest, ListFailureAnswersTextAndKeepsWhatWasSaved)
{
    // The title is kept so it can be put back at the end.
    std::wstring title;
    {
        std::lock_guard lock(TaskLock());
        title = Task(5)->title;
        // A lone high surrogate has no UTF-8 form, so building any task JSON fails.
        Task(5)->title = std::wstring(1, static_cast<wchar_t>(0xD800));  // cannot become UTF-8
    }
    auto list = Fetch(m_port, "GET", "/api/task");
    EXPECT_EQ(list.status, 500);
    EXPECT_EQ(list.Header("Content-Type"), "text/plain");
    EXPECT_FALSE(list.body.empty());

    // The start still takes effect: the task is running and saved, while the answer is a 500 with
    // an EXCEPTION_WHAT header and an empty body.
    auto start = Fetch(m_port, "POST", "/api/task/2/start");
    EXPECT_EQ(start.status, 500);
    EXPECT_TRUE(start.Has("EXCEPTION_WHAT"));
    EXPECT_EQ(start.body, "");
    std::lock_guard lock(TaskLock());
    EXPECT_EQ(Task(2)->status, 1);
    ExpectStoredRecord(*Task(2));
    // Restored so later tests in the same process can build the list.
    Task(5)->title = title;
}

}  // namespace
