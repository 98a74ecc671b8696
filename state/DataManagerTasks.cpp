// DataManager's task list. Kept in its own file so that code which never
// touches the task list does not pull in the presets and the game tasks.
#include "game/GameTask.h"
#include "game/TaskPresets.h"
#include "state/DataManager.h"

std::vector<std::shared_ptr<GameTask>> DataManager::GetTasks()
{
    {
        std::lock_guard lock(m_tasksMutex);
        if (!m_tasks.empty()) return m_tasks;
    }
    // Building loads every task's record, which is game-task work: it runs
    // under the task lock (taken first, as everywhere) and outside our own, so
    // one builder at a time and no lock-order inversion with the checks.
    std::lock_guard taskLock(TaskLock());
    {
        std::lock_guard lock(m_tasksMutex);
        if (!m_tasks.empty()) return m_tasks;
    }
    std::vector<std::shared_ptr<GameTask>> built = LoadTaskPresets();
    std::lock_guard lock(m_tasksMutex);
    m_tasks = std::move(built);
    return m_tasks;
}
