#include "platform/MainThread.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/Log.h"
#include "platform/EventLoop.h"
#include "platform/Services.h"

namespace platform {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::function<void()> wakeup;
    std::thread::id mainThread;
};

Queue& TheQueue()
{
    static Queue q;
    return q;
}

}  // namespace

void SetMainThread()
{
    std::lock_guard lock(TheQueue().mutex);
    TheQueue().mainThread = std::this_thread::get_id();
}

bool IsMainThread()
{
    std::lock_guard lock(TheQueue().mutex);
    return TheQueue().mainThread == std::this_thread::get_id();
}

void AssertMainThread()
{
    assert(IsMainThread() && "must run on the main thread");
}

void RunOnMainThread(std::function<void()> task)
{
    // The wake-up runs under the lock, so that once SetMainThreadWakeup has
    // replaced it (before the window library ends) no thread still calls it.
    std::lock_guard lock(TheQueue().mutex);
    TheQueue().tasks.push_back(std::move(task));
    if (TheQueue().wakeup) TheQueue().wakeup();
}

void RunOnMainThreadSync(const std::function<void()>& task)
{
    if (IsMainThread()) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    RunOnMainThread([&] {
        try {
            task();
        } catch (...) {
            Log(LogError, "[MainThread]Task failed with an exception");
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

void PumpMainThread()
{
    AssertMainThread();
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(TheQueue().mutex);
        tasks.swap(TheQueue().tasks);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception& e) {
            Log(LogError, "[MainThread]Task failed: %s", e.what());
        } catch (...) {
            Log(LogError, "[MainThread]Task failed with an unknown exception");
        }
    }
    if (HasServices() && Get().eventLoop) Get().eventLoop->Pump();
}

void SetMainThreadWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(TheQueue().mutex);
    TheQueue().wakeup = std::move(wakeup);
}

}  // namespace platform
