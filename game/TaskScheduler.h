// The TaskScheduler: one worker thread that wakes every 500 ms and runs the
// jobs that are due, one after another. AddTask may be called from any
// thread. The game's one scheduler is made by StartGameScheduler and ended by
// StopGameScheduler, explicitly, before the state its jobs use goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "game/Task.h"

class TaskScheduler {
public:
    // Starts the worker at once; throws std::system_error when no thread
    // can be made. The period is shortened by tests only.
    explicit TaskScheduler(std::chrono::milliseconds period = std::chrono::milliseconds(500));
    // Stops the worker: no job starts once this has begun; a job that is
    // running is waited for.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Appends a job; waits for a running tick to end.
    void AddTask(std::shared_ptr<Task> task);
    // False once stopping has begun.
    bool IsRunning() const { return m_running; }

private:
    void WorkerLoop();
    void Tick();

    std::vector<std::shared_ptr<Task>> m_jobs;
    std::mutex m_mutex;  // guards m_jobs; held for a whole tick
    std::thread m_worker;
    std::atomic<bool> m_running{true};
    std::chrono::milliseconds m_period;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;  // cuts the worker's sleep short when stopping
};

// Creates the game's scheduler and adds the ExpTask ("0 * * * * *"), then the
// CheckTask. Main thread, at start-up. False, after an ERROR line, when the
// worker cannot be started; a second call does nothing and returns true.
bool StartGameScheduler();
// Stops the game's scheduler and joins its worker. Must run before the
// buff and data singletons are destroyed. Main thread; idempotent.
void StopGameScheduler();
