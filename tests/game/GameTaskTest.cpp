/*
 * Tests how a GameTask's duration shrinks with speed, and how CheckComplete decides, rolls,
 * announces, logs and stores an outcome. It also tests how task records round-trip through the
 * DataManager and how CheckTask finishes tasks of the shared list. Completion is made
 * deterministic through SetTaskCompletionSeams, which replaces the clock and the roll generator;
 * TearDown clears both so later tests get the defaults. Store failures are forced through
 * GameData's write seam, and toasts are observed through the fake toast records. Log output is
 * read back from zibu.log in the test's data folder, opened in SetUp and closed in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "game/CheckTask.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "state/DataManager.h"
#include "state/GameData.h"
#include "tests/support/PublishedEvents.h"
#include "tests/support/TestEnv.h"

namespace {

class GameTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = testenv::UseDataFolder();
        OpenLogFile();
        data = DataManager::GetInstance();
    }
    void TearDown() override
    {
        // Empty functions restore the default clock and roll, also when an assertion ended the
        // test early.
        SetTaskCompletionSeams({}, {});
        CloseLogFile();
    }

    void SetAttributes(int32_t speed, int32_t strength, int32_t will, int32_t stars)
    {
        data->SetInt("attr.speed", speed);
        data->SetInt("attr.strength", strength);
        data->SetInt("attr.will", will);
        data->SetInt("starcnt", stars);
    }
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }
    // Counts every occurrence, overlapping ones included, since each search resumes one character
    // past the previous match.
    static size_t Count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    std::filesystem::path folder;
    DataManager* data = nullptr;
};

// A running task that started at 1000 and takes 100 s; it needs 10 strength.
GameTask RunningTask()
{
    GameTask task;
    task.id = 4;
    task.title = L"健身环直播";
    task.status = 1;
    task.start_time = 1000;
    task.cost_snapshot = 100;
    task.requirements = {{"strength", 10}};
    return task;
}

}  // namespace

// Speed 2 or less leaves the full cost, and speed 3 gives the first cut. From speed 102 on, the
// duration is a quarter of the cost (86400 → 21600), and more speed lowers it no further (5000 →
// 75). Results are whole seconds.
TEST_F(GameTaskTest, DurationShrinksWithSpeed)
{
    struct Row {
        int32_t cost;
        int32_t speed;
        int32_t duration;
    } rows[] = {
        {300, 0, 300},
        {300, 2, 300},
        {300, 3, 295},
        {300, 12, 257},
        {300, 27, 201},
        {300, 52, 131},
        {300, 102, 75},
        {300, 5000, 75},
        {86400, 102, 21600},
        {86400, 101, 21606},
        // Rows where computing e * 0.75 / 100 in another order, or as
        // cost - cost * ..., truncates to a different second.
        {3600, 92, 926},
        {14400, 17, 11402},
        {14400, 47, 6867},
        {14400, 87, 3842},
        {86400, 32, 53351},
        {28800, 97, 7253},
    };
    for (const auto& row : rows) {
        data->SetInt("attr.speed", row.speed);
        GameTask task;
        // Only cost is set; the duration comes from it and from the speed in the store.
        task.cost = row.cost;
        EXPECT_EQ(task.GetDuration(), row.duration) << "cost " << row.cost << " speed " << row.speed;
    }
}

// The rows fix a threshold h that the draw modulo 400 must reach. It is 120 when strength meets
// the 10 needed, plus 12 per missing point (strength 7: 156) and 20 per star (13 stars: 380), with
// no credit for surplus. Will then lowers h, but not below 20 (will 50: 70). At h 400 (14 stars)
// or 404 (strength 8 with 13 stars: 120 + 24 + 260) the task fails with no draw, whatever the
// will. Before 1100, the start plus cost_snapshot, nothing happens.
TEST_F(GameTaskTest, CompletionBoundaryAndRollThresholds)
{
    struct Row {
        const char* why;
        int64_t now;
        int32_t strength;
        int32_t will;
        int32_t stars;
        int32_t roll;  // what the generator draws, before "% 400"
        int32_t status;
        bool success;
        bool rolled;  // a roll happened, with its toast
    } rows[] = {
        {"one second early", 1099, 10, 0, 0, 400, 1, false, false},
        {"threshold 120: 119 fails", 1100, 10, 0, 0, 119, 2, false, true},
        {"threshold 120: 120 succeeds", 1100, 10, 0, 0, 120, 2, true, true},
        {"long after the end", 999999, 10, 0, 0, 120, 2, true, true},
        {"the draw is taken modulo 400", 1100, 10, 0, 0, 519, 2, false, true},
        {"the top draw", 1100, 10, 0, 0, 32767, 2, true, true},
        {"will lowers the threshold", 1100, 10, 50, 0, 69, 2, false, true},
        {"will lowers the threshold", 1100, 10, 50, 0, 70, 2, true, true},
        {"will beyond h - 20: rolls below 20 still fail", 1100, 10, 500, 0, 19, 2, false, true},
        {"will beyond h - 20: 20 succeeds", 1100, 10, 500, 0, 20, 2, true, true},
        {"each missing point adds 12", 1100, 7, 0, 0, 155, 2, false, true},
        {"each missing point adds 12", 1100, 7, 0, 0, 156, 2, true, true},
        {"a surplus does not help", 1100, 90, 0, 0, 119, 2, false, true},
        {"each star adds 20", 1100, 10, 0, 13, 379, 2, false, true},
        {"13 stars still roll", 1100, 10, 0, 13, 380, 2, true, true},
        {"14 stars fail without a roll", 1100, 10, 1000, 14, 399, 2, false, false},
        {"h of 404 fails without a roll", 1100, 8, 1000, 13, 399, 2, false, false},
    };
    auto& toasts = *testenv::Fakes().toasts;
    toasts.initialized = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        SetAttributes(0, row.strength, row.will, row.stars);
        // Each row installs its own clock and roll. The roll lambda records the seed it was given
        // and how often it was called, so the row can assert a single draw seeded with the check
        // time.
        uint32_t seenSeed = 0;
        int draws = 0;
        SetTaskCompletionSeams([&] { return row.now; },
                               [&](uint32_t seed) {
                                   seenSeed = seed;
                                   ++draws;
                                   return row.roll;
                               });
        size_t toastsBefore = toasts.Records().size();
        // Only the log text this row adds is compared, taken as the suffix past the earlier
        // length.
        std::string logBefore = LogText();

        GameTask task = RunningTask();
        task.CheckComplete();

        EXPECT_EQ(task.status, row.status);
        EXPECT_EQ(task.success, row.success);
        EXPECT_EQ(draws, row.rolled ? 1 : 0);
        if (row.rolled) {
            // The generator's seed is the check time itself, cast to 32 bits.
            EXPECT_EQ(seenSeed, static_cast<uint32_t>(row.now));
        }
        auto records = toasts.Records();
        ASSERT_EQ(records.size(), toastsBefore + (row.rolled ? 1 : 0));
        if (row.rolled) {
            EXPECT_EQ(records.back().content.title, "任务完成");
            EXPECT_EQ(records.back().content.text, "健身环直播");
        }
        std::string log = LogText().substr(logBefore.size());
        if (row.status == 1) {
            EXPECT_EQ(log, "");
        } else if (!row.rolled) {
            EXPECT_EQ(Count(log, "[INFO][GameTask]Task 4 failed before will takes effect\n"), 1u) << log;
        } else {
            EXPECT_EQ(Count(log, row.success ? "[INFO][GameTask]Task 4 success\n" : "[INFO][GameTask]Task 4 failed\n"),
                      1u)
                << log;
        }
        // The outcome is in the store.
        TaskRecord record = data->LoadTaskRecord(4);
        // A row still running saved nothing, so its record keeps the zeros of the previous reset.
        // A finished row stores status 2, and success 1 only when it succeeded.
        EXPECT_EQ(record.status, row.status == 1 ? 0 : 2);
        EXPECT_EQ(record.success, row.status != 1 && row.success ? 1 : 0);
        // Resets record 4 so the next row starts from an empty record.
        data->SaveTaskRecord(4, 0, 0, 0, 0, 0);
    }
}

// Statuses 0, 2 and 3 are left alone, with no draw and no save, although the clock is past the end
// and a draw of 300 would succeed.
TEST_F(GameTaskTest, OnlyARunningTaskIsChecked)
{
    SetAttributes(0, 10, 0, 0);
    int draws = 0;
    SetTaskCompletionSeams([] { return int64_t{5000}; },
                           [&](uint32_t) {
                               ++draws;
                               return 300;
                           });
    for (int32_t status : {0, 2, 3}) {
        GameTask task = RunningTask();
        task.status = status;
        task.success = status == 3;
        task.CheckComplete();
        EXPECT_EQ(task.status, status);
        EXPECT_EQ(task.success, status == 3);
    }
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(data->LoadTaskRecord(4).status, 0);  // nothing saved
}

// The draw 399 at time 2000 first makes the task succeed; clicking its toast must then publish one
// TASK_COMPLETE event.
TEST_F(GameTaskTest, TheTaskCompleteToastShowsThePanelEvent)
{
    auto& toasts = *testenv::Fakes().toasts;
    toasts.initialized = true;
    SetAttributes(0, 10, 0, 0);
    SetTaskCompletionSeams([] { return int64_t{2000}; }, [](uint32_t) { return 399; });
    GameTask task = RunningTask();
    task.CheckComplete();
    ASSERT_EQ(toasts.Records().size(), 1u);

    auto before = testenv::PublishedEvents();
    ASSERT_TRUE(toasts.Click(0));
    auto after = testenv::PublishedEvents();
    EXPECT_EQ(after.counter, before.counter + 1);
    EXPECT_EQ(after.latest, "TASK_COMPLETE");
}

// A result the store did not keep is no result: the task still runs, is
// checked again at the next pass, and no toast announces it.
TEST_F(GameTaskTest, AnOutcomeThatIsNotStoredLeavesTheTaskRunning)
{
    auto& toasts = *testenv::Fakes().toasts;
    toasts.initialized = true;
    SetAttributes(0, 10, 0, 0);
    SetTaskCompletionSeams([] { return int64_t{2000}; }, [](uint32_t) { return 399; });
    // Stores record 4 as running (status 1), the state the failed save must leave in place.
    data->SaveTaskRecord(4, 1000, 0, 0, 1, 100);
    GameTask task = RunningTask();
    auto store = data->GetGameData();
    store->SetWriteSeam([](const std::vector<std::string>&) { return false; });
    task.CheckComplete();
    store->SetWriteSeam(nullptr);
    EXPECT_EQ(task.status, 1);
    EXPECT_FALSE(task.success);
    EXPECT_EQ(toasts.Records().size(), 0u);
    EXPECT_EQ(data->LoadTaskRecord(4).status, 1);

    // The next pass, with the store working, finishes it.
    task.CheckComplete();
    EXPECT_EQ(task.status, 2);
    EXPECT_TRUE(task.success);
    EXPECT_EQ(toasts.Records().size(), 1u);
    EXPECT_EQ(data->LoadTaskRecord(4).status, 2);
}

// start_time 2^31 + 5 does not fit a signed 32-bit field and reads back as −2^31 + 5. end_time,
// success, status and cost_snapshot come back unchanged.
TEST_F(GameTaskTest, RecordRoundTripKeepsThirtyTwoBitSeconds)
{
    GameTask task;
    task.id = 9;
    task.start_time = (int64_t{1} << 31) + 5;  // after 2038-01-19 03:14:07 UTC
    task.end_time = 1700000123;
    task.success = true;
    task.status = 2;
    task.cost_snapshot = 12345;
    task.Save();

    GameTask loaded;
    loaded.id = 9;
    loaded.Load();
    EXPECT_EQ(loaded.start_time, -(int64_t{1} << 31) + 5);
    EXPECT_EQ(loaded.end_time, 1700000123);
    EXPECT_TRUE(loaded.success);
    EXPECT_EQ(loaded.status, 2);
    EXPECT_EQ(loaded.cost_snapshot, 12345);

    // Only the stored value 1 reads back as a success.
    data->SaveTaskRecord(9, 0, 0, 2, 0, 0);
    loaded.Load();
    EXPECT_FALSE(loaded.success);
}

// Asks for equal results for one seed, every result within 0..32767 over 5000 seeds, and at least
// one seed whose roll differs from seed 0's.
TEST_F(GameTaskTest, TheDefaultRollIsSeededAndRanges)
{
    // Seeded and drawn in one step: the same second draws the same roll.
    EXPECT_EQ(DrawTaskRoll(1700000000u), DrawTaskRoll(1700000000u));
    bool differs = false;
    for (uint32_t seed = 0; seed < 5000; ++seed) {
        int32_t roll = DrawTaskRoll(seed);
        ASSERT_GE(roll, 0);
        ASSERT_LE(roll, 32767);
        if (roll != DrawTaskRoll(0)) differs = true;
    }
    EXPECT_TRUE(differs);
}

// Task 1 is set running from 1000 with a cost of 300, so the fake clock at 1300 lands exactly on
// its end and the draw 399 succeeds. Task 2, left idle, must stay at status 0.
TEST_F(GameTaskTest, CheckTaskFinishesATaskOfTheSharedList)
{
    SetAttributes(0, 100, 100, 0);
    auto tasks = GetTaskList();
    ASSERT_EQ(tasks.size(), 13u);
    {
        // Held while task 1 is changed and saved, since every GetTaskList copy points at the same
        // task objects.
        std::lock_guard lock(TaskLock());
        tasks[0]->status = 1;
        tasks[0]->start_time = 1000;
        tasks[0]->cost_snapshot = 300;
        tasks[0]->Save();
    }
    SetTaskCompletionSeams([] { return int64_t{1300}; }, [](uint32_t) { return 399; });
    CheckTask job;
    job.Run();
    // A new GetTaskList returns the same shared tasks, so it shows what job.Run changed.
    auto again = GetTaskList();
    EXPECT_EQ(again[0]->status, 2);
    EXPECT_TRUE(again[0]->success);
    EXPECT_EQ(data->LoadTaskRecord(1).status, 2);
    EXPECT_EQ(again[1]->status, 0);
}
