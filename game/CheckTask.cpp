#include "game/CheckTask.h"

#include "game/TaskList.h"

CheckTask::CheckTask()
    : CheckTask(NowSeconds, [] { return GetTaskList(); })
{
}

CheckTask::CheckTask(SecondsClock clock, TaskSource tasks) : m_clock(std::move(clock)), m_tasks(std::move(tasks)) {}

bool CheckTask::IsDue()
{
    const int64_t now = m_clock();
    if (!m_lastRun) {
        m_lastRun = now;
        return false;
    }
    // A clock set back keeps this false until it has caught up.
    if (now - *m_lastRun < 1) return false;
    m_lastRun = now;
    return true;
}

void CheckTask::Run()
{
    // The first call builds the task list; a failure to build it leaves this
    // job and reaches the scheduler's log, and the next second tries again.
    for (const auto& task : m_tasks()) task->CheckComplete();
}
