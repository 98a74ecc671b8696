#include "game/TaskList.h"

#include <mutex>

#include "game/TaskPresets.h"

namespace {

std::mutex g_tasksMutex;
std::vector<std::shared_ptr<GameTask>> g_tasks;  // guarded by g_tasksMutex

}  // namespace

std::vector<std::shared_ptr<GameTask>> GetTaskList()
{
    {
        std::lock_guard lock(g_tasksMutex);
        if (!g_tasks.empty()) return g_tasks;
    }
    // Building loads every task's record, which is game-task work: it runs
    // under the task lock (taken first, as everywhere) and outside the list's
    // own, so one builder at a time and no lock-order inversion with the
    // checks.
    std::lock_guard taskLock(TaskLock());
    {
        std::lock_guard lock(g_tasksMutex);
        if (!g_tasks.empty()) return g_tasks;
    }
    std::vector<std::shared_ptr<GameTask>> built = LoadTaskPresets();
    std::lock_guard lock(g_tasksMutex);
    g_tasks = std::move(built);
    return g_tasks;
}
