#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/MainThread.h"

namespace {

// Pumps the queue until `condition` holds; the limit only keeps a broken
// queue from hanging the test.
template <typename Condition>
bool PumpUntil(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::PumpMainThread();
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(MainThreadQueue, SyncTaskRunsOnTheMainThreadAndReturnsAfterIt)
{
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        platform::RunOnMainThreadSync([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(MainThreadQueue, ClosingReleasesWaitersWithoutRunningTheirTasksAndRefusesLaterOnes)
{
    std::promise<void> queued;
    std::atomic<bool> queuedOnce{false};
    platform::SetMainThreadWakeup([&] {
        if (!queuedOnce.exchange(true)) queued.set_value();
    });
    std::atomic<bool> ran{false};
    std::thread worker([&] { platform::RunOnMainThreadSync([&] { ran = true; }); });
    queued.get_future().wait();

    platform::CloseMainThreadQueue();
    worker.join();  // returns without the main thread running anything
    EXPECT_FALSE(ran);

    platform::RunOnMainThread([&] { ran = true; });
    std::thread([&] { platform::RunOnMainThreadSync([&] { ran = true; }); }).join();
    platform::PumpMainThread();
    EXPECT_FALSE(ran);
    platform::SetMainThreadWakeup(nullptr);
}

// Asserts stay on in the test build, so a main-thread-only function called
// from another thread stops the process instead of racing the main loop.
TEST(MainThreadDeathTest, MainThreadOnlyCallFromAnotherThreadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread worker([] { platform::PumpMainThread(); });
            worker.join();
        },
        "must run on the main thread");
}
