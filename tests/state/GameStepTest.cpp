// Every step of the game reaches the store as one write that holds all of
// its keys, and a process killed at random during purchases and reverts
// leaves a store that is whole after each restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/state/StateTestSupport.h"
#include "tests/support/TestEnv.h"

namespace {

using Keys = std::set<std::string>;

Keys TaskKeys(int id)
{
    Keys keys;
    for (const char* field : {".start_time", ".end_time", ".success", ".status", ".cost_snapshot"})
        keys.insert("task." + std::to_string(id) + field);
    return keys;
}

Keys Join(Keys a, const Keys& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

class GameStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::UseDataFolder();
        data = DataManager::GetInstance();
        store = data->GetGameData();
    }
    void TearDown() override { store->SetWriteSeam(nullptr); }

    // Every attribute, the stars and the fail count at 0, then the values.
    void Reset(const std::map<std::string, int32_t>& values)
    {
        std::map<std::string, int32_t> all = {{"buff.failcount", 0}, {"clothes.1.active", 0}};
        for (const auto& [key, value] : values) all[key] = value;
        statetest::ResetAttributes(*store, all);
    }
    // The keys of each write `act` makes.
    std::vector<Keys> WritesOf(const std::function<void()>& act)
    {
        std::mutex mutex;
        std::vector<Keys> writes;
        store->SetWriteSeam([&](const std::vector<std::string>& keys) {
            std::lock_guard lock(mutex);
            writes.emplace_back(keys.begin(), keys.end());
            return true;
        });
        act();
        store->SetWriteSeam(nullptr);
        return writes;
    }

    DataManager* data = nullptr;
    std::shared_ptr<GameData> store;
};

}  // namespace

TEST_F(GameStepTest, EachStepIsOneWriteOfAllItsKeys)
{
    const Keys trade = {"attr.speed", "attr.exp", "attr.buycnt"};
    const Keys star = {"attr.speed", "attr.endurance", "attr.strength", "attr.will", "attr.intellect", "starcnt"};
    struct Case {
        const char* what;
        std::map<std::string, int32_t> before;
        std::function<void(DataManager&)> act;
        Keys written;  // empty: nothing written
        std::map<std::string, int32_t> after;
    } cases[] = {
        {"a purchase",
         {{"attr.speed", 5}, {"attr.exp", 100}},
         [](DataManager& d) { EXPECT_EQ(d.BuyAttribute("speed"), DataManager::Trade::Done); },
         trade,
         {{"attr.speed", 6}, {"attr.exp", 90}, {"attr.buycnt", 1}}},
        {"a purchase without the experience",
         {{"attr.speed", 5}, {"attr.exp", 9}},
         [](DataManager& d) { EXPECT_EQ(d.BuyAttribute("speed"), DataManager::Trade::NotEnoughExp); },
         {},
         {{"attr.speed", 5}, {"attr.exp", 9}, {"attr.buycnt", 0}}},
        {"a revert",
         {{"attr.speed", 6}, {"attr.exp", 90}, {"attr.buycnt", 2}},
         [](DataManager& d) {
             int32_t bought = 0, lastCost = 0;
             EXPECT_EQ(d.RevertAttribute("speed", bought, lastCost), DataManager::Trade::Done);
         },
         trade,
         {{"attr.speed", 5}, {"attr.exp", 97}, {"attr.buycnt", 1}}},
        {"an addition over the cap with the experience it converts to",
         {{"attr.will", 98}},
         [](DataManager& d) { d.AddAttribute("will", 5); },
         {"attr.will", "attr.exp"},
         {{"attr.will", 100}, {"attr.exp", 79500}}},
        {"a star-up",
         {{"attr.speed", 53},
          {"attr.endurance", 60},
          {"attr.strength", 53},
          {"attr.will", 100},
          {"attr.intellect", 53}},
         [](DataManager& d) { d.TryStarUp(); },
         star,
         {{"attr.speed", 0}, {"attr.endurance", 7}, {"attr.will", 47}, {"attr.intellect", 0}, {"starcnt", 1}}},
        {"a star-up short of one attribute",
         {{"attr.speed", 53},
          {"attr.endurance", 60},
          {"attr.strength", 53},
          {"attr.will", 100},
          {"attr.intellect", 52}},
         [](DataManager& d) { d.TryStarUp(); },
         {},
         {{"attr.speed", 53}, {"attr.intellect", 52}, {"starcnt", 0}}},
        {"a task record",
         {},
         [](DataManager& d) { d.SaveTaskRecord(4, 1000, 2000, 1, 2, 300); },
         TaskKeys(4),
         {{"task.4.start_time", 1000},
          {"task.4.end_time", 2000},
          {"task.4.success", 1},
          {"task.4.status", 2},
          {"task.4.cost_snapshot", 300}}},
        {"a successful confirmation with its rewards",
         {{"attr.speed", 99}, {"attr.intellect", 4}, {"attr.exp", 7}, {"buff.failcount", 3}},
         [](DataManager& d) {
             // The game's rule gives ten ticks of 1 at intellect 4 with no
             // buffs; it sees the state the rewards leave.
             TaskRewards rewards{{{"exp", 50}, {"speed", 2}},
                                 [](int32_t intellect, int32_t stars) {
                                     EXPECT_EQ(intellect, 4);
                                     EXPECT_EQ(stars, 0);
                                     return 10;
                                 },
                                 "clothes.1.active"};
             EXPECT_EQ(d.ConfirmTask(8, TaskRecord{1000, 2000, 1, 3, 300}, true, rewards), 0);
         },
         Join({"attr.speed", "attr.exp", "clothes.1.active", "buff.failcount"}, TaskKeys(8)),
         // 7 + 50, one point over the cap (26500), ten ticks of 1 at intellect 4.
         {{"attr.speed", 100},
          {"attr.exp", 7 + 50 + 26500 + 10},
          {"clothes.1.active", 1},
          {"buff.failcount", 0},
          {"task.8.status", 3},
          {"task.8.end_time", 2000}}},
        {"a failed confirmation",
         {{"attr.speed", 10}, {"buff.failcount", 1}},
         [](DataManager& d) {
             TaskRewards rewards;
             EXPECT_EQ(d.ConfirmTask(9, TaskRecord{1000, 2000, 0, 0, 300}, false, rewards), 2);
         },
         Join({"buff.failcount"}, TaskKeys(9)),
         {{"attr.speed", 10}, {"buff.failcount", 2}, {"task.9.status", 0}, {"task.9.success", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(c.before);
        std::vector<Keys> writes = WritesOf([&] { c.act(*data); });
        if (c.written.empty()) {
            EXPECT_TRUE(writes.empty()) << writes.size() << " writes";
        } else {
            ASSERT_EQ(writes.size(), 1u) << "one step, one write";
            EXPECT_EQ(writes[0], c.written);
        }
        for (const auto& [key, value] : c.after) EXPECT_EQ(data->GetInt(key, -1), value) << key;
    }
}

// A confirmation whose reward names a key through the clothes hook still
// switches the clothes once the step is stored.
TEST_F(GameStepTest, AConfirmationRunsTheClothesHookAfterItsWrite)
{
    Reset({});
    std::vector<int32_t> switched;
    int32_t storedWhenSwitched = -1;
    DataManager::SetClothesHandler([&](int32_t value) {
        switched.push_back(value);
        storedWhenSwitched = data->GetInt("clothes.current", -1);
    });
    TaskRewards rewards{{}, nullptr, "clothes.current"};
    data->ConfirmTask(7, TaskRecord{1, 2, 1, 0, 3}, true, rewards);
    DataManager::SetClothesHandler(nullptr);
    EXPECT_EQ(switched, std::vector<int32_t>{1});
    EXPECT_EQ(storedWhenSwitched, 1);
}

// A store that fails the write: every step says so in its own way, the store
// keeps what it held, and no hook runs for a value that was not stored.
TEST_F(GameStepTest, AStepThatIsNotStoredSaysSoAndRunsNoHook)
{
    std::vector<int32_t> switched;
    DataManager::SetClothesHandler([&](int32_t value) { switched.push_back(value); });
    struct Case {
        const char* what;
        std::function<bool(DataManager&)> failedAsItShould;
    } cases[] = {
        {"a purchase", [](DataManager& d) { return d.BuyAttribute("speed") == DataManager::Trade::Failed; }},
        {"a revert",
         [](DataManager& d) {
             int32_t bought = 0, lastCost = 0;
             return d.RevertAttribute("speed", bought, lastCost) == DataManager::Trade::Failed;
         }},
        {"an addition", [](DataManager& d) { return !d.AddAttribute("will", 5); }},
        {"a star-up", [](DataManager& d) { return d.TryStarUp() == DataManager::StarUp::Failed; }},
        {"a task record", [](DataManager& d) { return !d.SaveTaskRecord(4, 1000, 2000, 1, 2, 300); }},
        {"a confirmation that sets the clothes",
         [](DataManager& d) {
             TaskRewards rewards{{{"exp", 50}}, nullptr, "clothes.current"};
             return d.ConfirmTask(8, TaskRecord{1000, 2000, 1, 3, 300}, true, rewards) == -1;
         }},
        {"the clothes", [](DataManager& d) { return !d.SetInt("clothes.current", 2); }},
        {"a string", [](DataManager& d) { return !d.SetString("user-agent", "UA/2"); }},
    };
    const std::map<std::string, int32_t> before = {{"attr.speed", 60},  {"attr.endurance", 60}, {"attr.strength", 60},
                                                   {"attr.will", 60},   {"attr.intellect", 60}, {"attr.exp", 1000},
                                                   {"attr.buycnt", 2},  {"clothes.current", 1}, {"task.4.status", 0},
                                                   {"task.8.status", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(before);
        for (const auto& [key, value] : before) store->PutInt(key, value);
        switched.clear();
        int attempts = 0;
        store->SetWriteSeam([&](const std::vector<std::string>&) {
            ++attempts;
            return false;
        });
        EXPECT_TRUE(c.failedAsItShould(*data));
        store->SetWriteSeam(nullptr);
        EXPECT_EQ(attempts, 1);
        EXPECT_TRUE(switched.empty());
        for (const auto& [key, value] : before) EXPECT_EQ(data->GetInt(key, -1), value) << key;
        EXPECT_EQ(data->GetInt("starcnt", -1), 0);
        EXPECT_EQ(data->GetInt("buff.failcount", -1), 0);
    }
    DataManager::SetClothesHandler(nullptr);
}

extern char** environ;

namespace {

// The store as the kill test reads it.
struct Trades {
    int32_t speed, will, exp, bought;
    bool operator==(const Trades& o) const
    {
        return speed == o.speed && will == o.will && exp == o.exp && bought == o.bought;
    }
};

Trades ReadTrades()
{
    auto all = statetest::ReadStore(AppDataPath("/GameData"));
    auto get = [&](const std::string& key) { return all.count(key) ? GameData::DecodeInt(all[key]) : 0; };
    return {get("attr.speed"), get("attr.will"), get("attr.exp"), get("attr.buycnt")};
}

// One cycle of the loop the child runs: buy speed, buy will, take will
// back, take speed back.
const int CycleLength = 4;

void RunStep(DataManager& data, int step)
{
    int32_t bought = 0, lastCost = 0;
    switch (step % CycleLength) {
    case 0: data.BuyAttribute("speed"); break;
    case 1: data.BuyAttribute("will"); break;
    case 2: data.RevertAttribute("will", bought, lastCost); break;
    default: data.RevertAttribute("speed", bought, lastCost); break;
    }
}

// The store after one more whole step, the `step`th, by the price rules.
Trades Next(Trades state, int step)
{
    switch (step % CycleLength) {
    case 0:
    case 1:
        state.exp -= DataManager::PurchaseCost(state.bought);
        ++state.bought;
        (step % CycleLength == 0 ? state.speed : state.will) += 1;
        break;
    default:
        state.exp += DataManager::PurchaseCost(state.bought - 1) / 2;
        --state.bought;
        (step % CycleLength == 2 ? state.will : state.speed) -= 1;
        break;
    }
    return state;
}

// The stepping process of the kill test: this test program run again with
// these variables, so that it starts with no store open.
const char* const ChildFirstStep = "ZIBU_STEP_CHILD_FIRST";
const char* const ChildDataFolder = "ZIBU_STEP_CHILD_DATA";
constexpr int ChildReadyFd = 3;

[[noreturn]] void RunStepper(int first)
{
    // This run's own temporary HOME is not used: the store is the parent's.
    std::error_code ec;
    std::filesystem::remove_all(testenv::Home(), ec);
    AppDataFolder = Utf8ToWide(std::getenv(ChildDataFolder));
    DataManager* data = DataManager::GetInstance();
    if (write(ChildReadyFd, "r", 1) != 1) _exit(3);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int step = first; std::chrono::steady_clock::now() < giveUp; ++step) RunStep(*data, step);
    _exit(2);
}

pid_t SpawnStepper(int first, int readyFd)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(ChildFirstStep) + "=" + std::to_string(first));
    env.push_back(std::string(ChildDataFolder) + "=" + AppDataPath("").string());
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readyFd, ChildReadyFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

// A real process buys and takes back points in a loop and is killed with
// SIGKILL at a random moment; each restart must find the store exactly as
// some whole number of steps left it, and the next process goes on from
// there.
TEST(GameStepKillTest, PurchasesAndRevertsKilledAtRandomLeaveWholeSteps)
{
    if (const char* first = std::getenv(ChildFirstStep)) RunStepper(std::atoi(first));

    // A folder of its own: a store that an earlier test of this process
    // opened stays open.
    const std::filesystem::path folder = testenv::Home() / "Documents" / "zibu-kill";
    std::filesystem::create_directories(folder);
    AppDataFolder = Utf8ToWide(folder.string());
    const Trades start{10, 10, 1000000, 0};
    {
        statetest::RawStore seed(AppDataPath("/GameData"));
        seed.PutInt("data.version", 1);
        for (const char* name : {"speed", "endurance", "strength", "will", "intellect"})
            seed.PutInt(std::string("attr.") + name, 10);
        seed.PutInt("attr.exp", start.exp);
        seed.PutInt("attr.buycnt", 0);
    }

    std::mt19937 random(std::random_device{}());
    int done = 0;           // whole steps stored so far
    Trades stored = start;  // the store after them
    int roundsWithProgress = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << " after " << done << " steps");
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t child = SpawnStepper(done, ready[1]);
        close(ready[1]);
        ASSERT_GT(child, 0);
        char byte = 0;
        const bool opened = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!opened) kill(child, SIGKILL);
        ASSERT_TRUE(opened) << "the child opened the store";
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<>(2000, 40000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was still stepping when killed";

        const Trades found = ReadTrades();
        // The cycle's net cost lowers the experience at every turn, so at
        // most one number of steps gives each state.
        int steps = done;
        Trades expected = stored;
        while (!(expected == found) && expected.exp >= found.exp - 100) expected = Next(expected, steps++);
        ASSERT_EQ(expected, found) << "torn: speed " << found.speed << " will " << found.will << " exp " << found.exp
                                   << " buycnt " << found.bought << " after at least " << done << " steps";
        if (steps > done) ++roundsWithProgress;
        done = steps;
        stored = found;
    }
    EXPECT_GT(roundsWithProgress, 0) << "no round stored a step before its kill";
}
