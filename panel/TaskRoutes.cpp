// The task routes: list, start, confirm and cancel the player tasks. Each
// route's check, change and save is one step under TaskLock(), shared with
// the scheduler's completion check (lock order: TaskLock, then DataManager).
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Saturate.h"
#include "base/TextConv.h"
#include "game/GameRules.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"

namespace {

// The ":id" segment, read like std::stoi: leading blanks and a sign are taken,
// trailing text is ignored; no number, or one outside 32 bits, throws.
int32_t TaskIdOf(const httplib::Request& req)
{
    std::string segment = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    return std::stoi(segment);
}

nlohmann::json TaskObject(const GameTask& task, bool current)
{
    nlohmann::json object = nlohmann::json::object();
    object["id"] = task.id;
    object["title"] = WideToUtf8(task.title);
    object["desc"] = WideToUtf8(task.desc);
    object["start_time"] = task.start_time;
    object["end_time"] = task.end_time;
    object["cost"] = current ? task.cost_snapshot : task.cost;
    object["success"] = task.success;
    object["status"] = task.status;
    object["repeatable"] = task.repeatable;
    object["requirements"] = nlohmann::json::object();
    for (const auto& [name, value] : task.requirements) object["requirements"][name] = value;
    object["rewards"] = nlohmann::json::object();
    for (const auto& [name, value] : task.rewards) object["rewards"][name] = value;
    if (task.special)
        object["special"] = {{"title", WideToUtf8(task.special->title)}, {"desc", WideToUtf8(task.special->desc)}};
    return object;
}

std::shared_ptr<GameTask> FindTask(const std::vector<std::shared_ptr<GameTask>>& tasks, int32_t id)
{
    for (const auto& task : tasks)
        if (task->id == id) return task;
    return nullptr;
}

bool IsActive(const GameTask& task)
{
    return task.status == 1 || task.status == 2;
}

}  // namespace

nlohmann::json& PanelServer::BuildTaskJson(nlohmann::json& out)
{
    std::lock_guard lock(TaskLock());
    auto tasks = GetTaskList();
    auto current = std::find_if(tasks.begin(), tasks.end(), [](const auto& task) { return IsActive(*task); });
    if (current != tasks.end()) {
        out["current"] = TaskObject(**current, true);
        tasks.erase(current);
    }
    out["list"] = nlohmann::json::array();
    for (const auto& task : tasks) out["list"].push_back(TaskObject(*task, false));
    return out;
}

void PanelServer::OnGetTasks(const httplib::Request&, httplib::Response& res)
{
    Log(LogDebug, "GET /api/task");
    try {
        nlohmann::json answer = nlohmann::json::object();
        BuildTaskJson(answer);
        res.set_content(answer.dump(), "application/json");
    } catch (const std::exception& e) {
        res.status = 500;
        res.set_content(e.what(), "text/plain");
        Log(LogError, "%s", e.what());
    }
}

void PanelServer::OnStartTask(const httplib::Request& req, httplib::Response& res)
{
    Log(LogDebug, "POST /api/task/:id/start");
    int32_t id = TaskIdOf(req);
    std::lock_guard lock(TaskLock());
    auto tasks = GetTaskList();
    if (tasks.empty()) {
        res.status = 401;
        return;
    }
    for (const auto& task : tasks) {
        if (IsActive(*task)) {
            Log(LogWarn, "[PanelServer]Already exists a running task");
            res.status = 400;
            return;
        }
    }
    auto task = FindTask(tasks, id);
    if (!task || task->status == 3) {
        res.status = 401;
        return;
    }
    // The duration reads the store: take it before changing anything.
    int32_t duration = task->GetDuration();
    const GameTask before = *task;
    task->start_time = NowSeconds();
    task->success = false;
    task->status = 1;
    task->cost_snapshot = duration;
    if (!task->Save()) {
        // Not started as far as the store knows: neither here.
        *task = before;
        res.status = 500;
        return;
    }
    nlohmann::json answer = nlohmann::json::object();
    res.set_content(BuildTaskJson(answer).dump(), "application/json");
}

void PanelServer::OnConfirmTask(const httplib::Request& req, httplib::Response& res)
{
    Log(LogDebug, "POST /api/task/:id/confirm");
    int32_t id = TaskIdOf(req);
    std::lock_guard lock(TaskLock());
    DataManager* data = DataManager::GetInstance();
    auto tasks = GetTaskList();
    auto task = FindTask(tasks, id);
    if (!task) {
        res.status = 404;
        return;
    }
    if (task->status != 2) {
        res.status = 400;
        return;
    }
    // The new record, the rewards and the fail count are one write: a crash
    // at any moment leaves the task either waiting with nothing paid or
    // confirmed with everything paid.
    const bool succeeded = task->success;
    const int64_t oldEndTime = task->end_time;
    const int32_t oldStatus = task->status;
    task->end_time = NowSeconds();
    task->status = (succeeded && !task->repeatable) ? 3 : 0;
    TaskRewards rewards;
    if (succeeded) {
        rewards.attributes = task->rewards;
        // Ten minutes' worth of experience on top for the first task.
        if (task->id == 1)
            rewards.extraExp = [](int32_t intellect, int32_t stars) {
                return SaturateInt32(10LL * ExpGainFor(intellect, stars));
            };
        if (task->special) rewards.linkedKey = task->special->linked_key;
    }
    const int32_t failures = data->ConfirmTask(task->id, task->Record(), succeeded, rewards);
    if (failures < 0) {
        // Nothing was stored: the task still waits for its confirmation.
        task->end_time = oldEndTime;
        task->status = oldStatus;
        res.status = 500;
        return;
    }
    LogInfo("[PanelServer]Failcount set to %d", failures);
    if (succeeded) Notify("UPDATE");
    nlohmann::json answer = nlohmann::json::object();
    res.set_content(BuildTaskJson(answer).dump(), "application/json");
}

void PanelServer::OnCancelTask(const httplib::Request& req, httplib::Response& res)
{
    Log(LogDebug, "POST /api/task/:id/cancel");
    int32_t id = TaskIdOf(req);
    std::lock_guard lock(TaskLock());
    auto tasks = GetTaskList();
    auto task = FindTask(tasks, id);
    if (!task) {
        res.status = 404;
        return;
    }
    if (task->status != 1) {
        res.status = 400;
        return;
    }
    const GameTask before = *task;
    task->start_time = 0;
    task->success = false;
    task->status = 0;
    if (!task->Save()) {
        // Still running as far as the store knows: neither here.
        *task = before;
        res.status = 500;
        return;
    }
    nlohmann::json answer = nlohmann::json::object();
    res.set_content(BuildTaskJson(answer).dump(), "application/json");
}
