/*
 * Tests the scheduling layer: the once-per-second gate of CheckTask, the cron gate of ExpTask, the
 * TaskScheduler worker, and the game scheduler's start and stop. The gates take an injected clock,
 * so each step sets the time and asks IsDue; ExpTask also takes the callback its Run invokes. The
 * worker tests watch jobs from the test thread through atomics and a mutex, polling with WaitFor.
 * They require jobs to run in the order added and a throwing job not to stop the worker. A
 * finished job must be dropped, and destruction must wait for a running job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "game/CheckTask.h"
#include "game/ExpTask.h"
#include "game/TaskScheduler.h"
#include "tests/support/TestEnv.h"

using namespace std::chrono_literals;

namespace {

// Waits for a condition that a correct scheduler reaches quickly; the long
// limit only keeps a broken one from hanging the test.
template <typename Condition>
bool WaitFor(Condition condition)
{
    // Polls every millisecond against the steady clock, which wall-clock changes do not move.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A job that is always due and counts its runs; optionally throws.
class CountingJob : public Task {
public:
    // Picks what Run throws after counting: nothing, a std::runtime_error, or an int.
    enum class Throws { Nothing, StdException, Other };
    explicit CountingJob(Throws throws = Throws::Nothing) : m_throws(throws) {}
    bool IsDue() override { return true; }
    void Run() override
    {
        ++runs;
        if (m_throws == Throws::StdException) throw std::runtime_error("job broke");
        if (m_throws == Throws::Other) throw 42;
    }
    // finishAfter 0 means the job never finishes; otherwise it is finished once its runs reach
    // that count.
    bool IsFinished() override { return finishAfter > 0 && runs >= finishAfter; }
    void AfterRun() override { ++afterRuns; }
    // Atomic because the worker thread increments the counters while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<int> afterRuns{0};
    int finishAfter = 0;

private:
    Throws m_throws;
};

// Seconds of a local clock time on one fixed day. tm_mon is zero-based, and tm_isdst −1 lets
// mktime decide daylight saving.
int64_t LocalSeconds(int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 3;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

// The first call only records the time. After that the job is due once the clock is at least a
// second past its last due call, however many seconds were missed. A clock set back waits for the
// same mark: after the run at 1006, the steps −2594, 1005 and 1006 are not due, and 1007 is.
TEST(CheckTask, IsDueAtMostOncePerWallClockSecond)
{
    int64_t now = 0;
    // An empty task list, since only IsDue is exercised.
    CheckTask job([&] { return now; }, [] { return std::vector<std::shared_ptr<GameTask>>{}; });
    struct Step {
        int64_t clock;
        bool due;
        const char* why;
    } steps[] = {
        {1000, false, "the first call only notes the time"},
        {1000, false, "same second"},
        {1001, true, "one second later"},
        {1001, false, "the worker's second tick within that second"},
        {1001, false, "still the same second"},
        {1005, true, "a worker held up for seconds runs once"},
        {1005, false, "and not again for the missed seconds"},
        {1006, true, "then every second again"},
        {-2594, false, "clock set back by an hour"},
        {1005, false, "still behind the last run"},
        {1006, false, "caught up, but less than a second after the last run"},
        {1007, true, "a second after the last run"},
    };
    for (const auto& step : steps) {
        now = step.clock;
        EXPECT_EQ(job.IsDue(), step.due) << step.why << " (clock " << step.clock << ")";
    }
}

// The first call plans the next boundary after the current time. The job is due when the clock
// reaches the planned time, and it runs once however many boundaries passed; the next boundary
// after that time is then planned (12:07:10 → 12:08:00). A clock set back keeps the planned
// 12:09:00, so the earlier 11:09:00 is not due.
TEST(ExpTask, IsDueAtSecondZeroOfEveryMinute)
{
    // TZ=UTC makes mktime in LocalSeconds read the fields as UTC, so the steps carry no
    // daylight-saving shift.
    setenv("TZ", "UTC", 1);
    tzset();
    int64_t now = 0;
    int ticks = 0;
    // The expression fires at second 0 of every minute; the third lambda is what Run calls,
    // counted in ticks.
    ExpTask job(
        *CronExpression::Parse("0 * * * * *"), [&] { return now; }, [&] { ++ticks; });
    struct Step {
        int64_t clock;
        bool due;
        const char* why;
    } steps[] = {
        {LocalSeconds(12, 0, 59), false, "the first call plans 12:01:00"},
        {LocalSeconds(12, 0, 59), false, "the worker's second tick of 12:00:59"},
        {LocalSeconds(12, 1, 0), true, "the minute boundary, not a minute later"},
        {LocalSeconds(12, 1, 0), false, "the second tick within 12:01:00"},
        {LocalSeconds(12, 1, 30), false, "mid-minute"},
        {LocalSeconds(12, 1, 59), false, "a second before the boundary"},
        {LocalSeconds(12, 2, 0), true, "the next boundary"},
        {LocalSeconds(12, 2, 30), false, "worker held up from here"},
        {LocalSeconds(12, 7, 10), true, "held up across five boundaries: runs once"},
        {LocalSeconds(12, 7, 10), false, "not once per missed minute"},
        {LocalSeconds(12, 7, 59), false, "planned for 12:08:00"},
        {LocalSeconds(12, 8, 0), true, "back on the boundary"},
        {LocalSeconds(11, 8, 30), false, "clock set back by an hour"},
        {LocalSeconds(11, 9, 0), false, "an earlier boundary does not count"},
        {LocalSeconds(12, 8, 59), false, "still before the planned 12:09:00"},
        {LocalSeconds(12, 9, 0), true, "caught up with the planned time"},
    };
    // Run is called only on due steps, as the worker would, so ticks ends at the five due steps.
    for (const auto& step : steps) {
        now = step.clock;
        bool due = job.IsDue();
        EXPECT_EQ(due, step.due) << step.why;
        if (due) job.Run();
    }
    EXPECT_EQ(ticks, 5);
}

// On an exact boundary the first call still only plans, so the job is next due a minute later.
TEST(ExpTask, FirstCallExactlyOnABoundaryWaitsForTheNextOne)
{
    setenv("TZ", "UTC", 1);
    tzset();
    int64_t now = LocalSeconds(12, 1, 0);
    ExpTask job(
        *CronExpression::Parse("0 * * * * *"), [&] { return now; }, [] {});
    EXPECT_FALSE(job.IsDue());
    now = LocalSeconds(12, 1, 59);
    EXPECT_FALSE(job.IsDue());
    now = LocalSeconds(12, 2, 0);
    EXPECT_TRUE(job.IsDue());
}

// Both jobs are always due, and each pass must run E before C. The scheduler is destroyed at the
// end of the inner block, so its worker is stopped before order is read without the lock.
TEST(TaskScheduler, RunsDueJobsInTheOrderTheyWereAdded)
{
    std::mutex mutex;
    std::vector<char> order;
    class Recording : public Task {
    public:
        Recording(char name, std::mutex& mutex, std::vector<char>& order) : m_name(name), m_mutex(mutex), m_order(order)
        {
        }
        bool IsDue() override { return true; }
        void Run() override
        {
            std::lock_guard lock(m_mutex);
            m_order.push_back(m_name);
        }
        bool IsFinished() override { return false; }
        void AfterRun() override {}

    private:
        char m_name;
        std::mutex& m_mutex;
        std::vector<char>& m_order;
    };
    {
        TaskScheduler scheduler(std::chrono::milliseconds(5));
        scheduler.AddTask(std::make_shared<Recording>('E', mutex, order));
        scheduler.AddTask(std::make_shared<Recording>('C', mutex, order));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            return order.size() >= 6;
        }));
    }
    // Pairs are checked from the start; a trailing E whose pass ended at shutdown is not compared.
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
        EXPECT_EQ(order[i], 'E');
        EXPECT_EQ(order[i + 1], 'C');
    }
}

// A thrown std::runtime_error and a thrown int are both absorbed, and all three jobs keep running
// on later passes.
TEST(TaskScheduler, AThrowingJobDoesNotStopTheWorker)
{
    auto throwsStd = std::make_shared<CountingJob>(CountingJob::Throws::StdException);
    auto throwsOther = std::make_shared<CountingJob>(CountingJob::Throws::Other);
    auto healthy = std::make_shared<CountingJob>();
    TaskScheduler scheduler(std::chrono::milliseconds(5));
    scheduler.AddTask(throwsStd);
    scheduler.AddTask(throwsOther);
    scheduler.AddTask(healthy);
    ASSERT_TRUE(WaitFor([&] { return healthy->runs >= 3 && throwsStd->runs >= 3 && throwsOther->runs >= 3; }));
    // A job that threw in Run skipped its AfterRun; the others did not.
    EXPECT_EQ(throwsStd->afterRuns, 0);
    EXPECT_GE(healthy->afterRuns, 3);
}

TEST(TaskScheduler, AFinishedJobLeavesTheScheduler)
{
    auto once = std::make_shared<CountingJob>();
    once->finishAfter = 1;
    auto other = std::make_shared<CountingJob>();
    TaskScheduler scheduler(std::chrono::milliseconds(5));
    scheduler.AddTask(once);
    scheduler.AddTask(other);
    ASSERT_TRUE(WaitFor([&] { return other->runs >= 5; }));
    // The job finished after one run is never run again, and the scheduler no longer holds it,
    // leaving use_count at 1.
    EXPECT_EQ(once->runs, 1);
    // Only the scheduler's copy was released.
    EXPECT_EQ(once.use_count(), 1);
}

// SlowJob runs once and holds its Run until IsRunning turns false, then sleeps 50 ms before
// marking itself finished. reset() must not return before that, and the counting job must not
// start once stopping has begun.
TEST(TaskScheduler, DestructionWaitsForTheRunningJobAndStartsNoOther)
{
    auto scheduler = std::make_unique<TaskScheduler>(std::chrono::milliseconds(5));
    std::atomic<bool> started{false};
    std::atomic<bool> sawStopping{false};
    std::atomic<bool> finished{false};

    class SlowJob : public Task {
    public:
        SlowJob(TaskScheduler& scheduler, std::atomic<bool>& started, std::atomic<bool>& sawStopping,
                std::atomic<bool>& finished)
            : m_scheduler(scheduler), m_started(started), m_sawStopping(sawStopping), m_finished(finished)
        {
        }
        // Due only until its first run, so it runs exactly once.
        bool IsDue() override { return !m_ran; }
        void Run() override
        {
            m_ran = true;
            m_started = true;
            // Hold the tick until the destructor has begun.
            m_sawStopping = WaitFor([&] { return !m_scheduler.IsRunning(); });
            std::this_thread::sleep_for(50ms);  // a destructor that did not wait would be gone now
            m_finished = true;
        }
        bool IsFinished() override { return false; }
        void AfterRun() override {}

    private:
        bool m_ran = false;
        TaskScheduler& m_scheduler;
        std::atomic<bool>& m_started;
        std::atomic<bool>& m_sawStopping;
        std::atomic<bool>& m_finished;
    };

    auto after = std::make_shared<CountingJob>();
    scheduler->AddTask(std::make_shared<SlowJob>(*scheduler, started, sawStopping, finished));
    scheduler->AddTask(after);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    // Noted once SlowJob is inside Run; the count must not grow while the scheduler is destroyed.
    const int runsBefore = after->runs;

    std::atomic<bool> finishedWhenDestroyed{false};
    // finished is read right after reset returns, so it shows whether the destructor waited for
    // the running job.
    std::thread destroyer([&] {
        scheduler.reset();
        finishedWhenDestroyed = finished.load();
    });
    destroyer.join();

    EXPECT_TRUE(sawStopping);
    EXPECT_TRUE(finishedWhenDestroyed) << "the destructor returned while a job ran";
    EXPECT_EQ(after->runs, runsBefore) << "a job started after stopping began";
    // The jobs were released.
    EXPECT_EQ(after.use_count(), 1);
}

// Starting twice and stopping twice must both be harmless, and a start after a stop must succeed
// again.
TEST(GameScheduler, StartAndStopAreIdempotent)
{
    testenv::UseDataFolder();
    EXPECT_TRUE(StartGameScheduler());
    EXPECT_TRUE(StartGameScheduler());
    StopGameScheduler();
    StopGameScheduler();
    // A new start after a stop makes a new scheduler.
    EXPECT_TRUE(StartGameScheduler());
    StopGameScheduler();
}
