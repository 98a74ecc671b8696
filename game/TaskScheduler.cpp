/*
 * Runs jobs on one worker thread that sleeps for m_period on a condition variable, then holds
 * m_mutex for a whole tick while it asks each job in turn whether it is finished or due. Shutdown
 * clears m_running, wakes the sleep, waits out a running tick and joins the thread. The game's
 * single scheduler is created and destroyed under its own mutex.
 */
#include "game/TaskScheduler.h"

#include <unistd.h>

#include <exception>
#include <system_error>

#include "base/Log.h"
#include "game/CheckTask.h"
#include "game/CronExpression.h"
#include "game/ExpTask.h"

TaskScheduler::TaskScheduler(std::chrono::milliseconds period) : m_period(period)
{
    m_worker = std::thread([this] { WorkerLoop(); });
}

TaskScheduler::~TaskScheduler()
{
    m_running = false;
    {
        // Taking the wake mutex orders the store before the worker's predicate check, so the
        // notify cannot fall between its test and its wait.
        std::lock_guard wakeLock(m_wakeMutex);
    }
    m_wake.notify_all();
    {
        // Waits for a running tick; the tick sees m_running and starts no
        // further job.
        std::lock_guard lock(m_mutex);
        m_jobs.clear();
    }
    if (m_worker.joinable()) m_worker.join();
}

void TaskScheduler::AddTask(std::shared_ptr<Task> task)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(task));
}

void TaskScheduler::WorkerLoop()
{
    LogInfo("[TaskScheduler]Worker running %d", static_cast<int>(gettid()));
    std::unique_lock wakeLock(m_wakeMutex);
    while (m_running) {
        auto until = std::chrono::steady_clock::now() + m_period;
        m_wake.wait_until(wakeLock, until, [this] { return !m_running; });
        if (!m_running) break;
        // Released during the tick so that the destructor can notify without waiting for it.
        wakeLock.unlock();
        Tick();
        wakeLock.lock();
    }
    LogInfo("[TaskScheduler]Worker exit");
}

void TaskScheduler::Tick()
{
    std::lock_guard lock(m_mutex);
    // i advances only when no job was erased; m_running is tested before each job, so stopping
    // ends a tick early.
    for (size_t i = 0; i < m_jobs.size() && m_running;) {
        Task& job = *m_jobs[i];
        try {
            if (job.IsFinished()) {
                m_jobs.erase(m_jobs.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // IsDue runs first for its timing side effects; an exception from any of these calls
            // skips on to the next job.
            if (job.IsDue() && m_running) {
                job.Run();
                job.AfterRun();
            }
        } catch (const std::exception& e) {
            // One failing job must not end the worker: log it and go on.
            Log(LogError, "[TaskScheduler]Job failed: %s", e.what());
        } catch (...) {
            Log(LogError, "[TaskScheduler]Job failed with an unknown exception");
        }
        ++i;
    }
}

namespace {

std::mutex g_gameSchedulerMutex;
std::unique_ptr<TaskScheduler> g_gameScheduler;

}  // namespace

bool StartGameScheduler()
{
    std::lock_guard lock(g_gameSchedulerMutex);
    if (g_gameScheduler) return true;
    auto expression = CronExpression::Parse("0 * * * * *");
    if (!expression) {
        Log(LogError, "[TaskScheduler]Cannot parse the experience schedule");
        return false;
    }
    try {
        g_gameScheduler = std::make_unique<TaskScheduler>();
    } catch (const std::system_error& e) {
        Log(LogError, "[TaskScheduler]Cannot start the worker: %s", e.what());
        return false;
    }
    // Added before CheckTask, so within each tick the experience job is asked first.
    g_gameScheduler->AddTask(std::make_shared<ExpTask>(*expression));
    g_gameScheduler->AddTask(std::make_shared<CheckTask>());
    return true;
}

void StopGameScheduler()
{
    std::unique_ptr<TaskScheduler> scheduler;
    {
        std::lock_guard lock(g_gameSchedulerMutex);
        scheduler = std::move(g_gameScheduler);
    }
    scheduler.reset();  // joins the worker, outside the lock
}
