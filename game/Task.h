// The abstract job of the TaskScheduler, and the wall clock the jobs read.
// A job is called only on the scheduler's worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Wall-clock seconds since the epoch. Jobs take one so tests can set time.
using SecondsClock = std::function<int64_t()>;

inline int64_t SystemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Task {
public:
    // Whether the job should run now; may update the job's own timing state.
    virtual bool IsDue() = 0;
    virtual void Run() = 0;
    // True removes the job from the scheduler.
    virtual bool IsFinished() = 0;
    // Called right after Run.
    virtual void AfterRun() = 0;
    virtual ~Task() = default;
};
