// The abstract job of the TaskScheduler; jobs read the wall clock through a
// SecondsClock (base/Clock.h).
// A job is called only on the scheduler's worker thread.
#pragma once

#include "base/Clock.h"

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
