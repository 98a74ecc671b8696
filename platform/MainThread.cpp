#include "platform/MainThread.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Log.h"
#include "platform/EventLoop.h"
#include "platform/Services.h"

namespace platform {

namespace {

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::function<void()> wakeup;
    std::thread::id mainThread;
    // Set once the main loop has ended: nothing will run queued work again.
    bool closed = false;
    // Wakes the threads that wait for a task of theirs (or for the close).
    std::condition_variable syncDone;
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
    if (TheQueue().closed) return;
    TheQueue().tasks.push_back(std::move(task));
    if (TheQueue().wakeup) TheQueue().wakeup();
}

void RunOnMainThreadSync(const std::function<void()>& task)
{
    if (IsMainThread()) {
        task();
        return;
    }
    Queue& queue = TheQueue();
    auto done = std::make_shared<bool>(false);
    std::unique_lock lock(queue.mutex);
    if (queue.closed) return;
    queue.tasks.push_back([&task, done, &queue] {
        try {
            task();
        } catch (...) {
            Log(LogError, "[MainThread]Task failed with an exception");
        }
        std::lock_guard doneLock(queue.mutex);
        *done = true;
        queue.syncDone.notify_all();
    });
    if (queue.wakeup) queue.wakeup();
    queue.syncDone.wait(lock, [&] { return *done || queue.closed; });
}

void CloseMainThreadQueue()
{
    AssertMainThread();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(TheQueue().mutex);
        TheQueue().closed = true;
        dropped.swap(TheQueue().tasks);
        TheQueue().syncDone.notify_all();
    }
    // Destroyed unrun, outside the lock: their waiters have been released.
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
