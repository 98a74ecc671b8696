#include "game/GameTask.h"

#include <algorithm>

#include "base/Clock.h"
#include "base/Log.h"
#include "bilibili/Toast.h"
#include "game/GameRules.h"
#include "state/DataManager.h"

namespace {

struct CompletionSeams {
    std::mutex mutex;
    SecondsClock clock;
    std::function<int32_t(uint32_t)> roll;
};

CompletionSeams& Seams()
{
    static CompletionSeams seams;
    return seams;
}

int64_t Now()
{
    SecondsClock clock;
    {
        std::lock_guard lock(Seams().mutex);
        clock = Seams().clock;
    }
    return clock ? clock() : NowSeconds();
}

int32_t Roll(uint32_t seed)
{
    std::function<int32_t(uint32_t)> roll;
    {
        std::lock_guard lock(Seams().mutex);
        roll = Seams().roll;
    }
    return roll ? roll(seed) : DrawTaskRoll(seed);
}

}  // namespace

std::recursive_mutex& TaskLock()
{
    static std::recursive_mutex lock;
    return lock;
}

int32_t DrawTaskRoll(uint32_t seed)
{
    // A linear congruential generator with 15-bit draws, the classic rand().
    // Seeded and drawn in one call, so no other draw can come between.
    uint32_t state = seed * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

void SetTaskCompletionSeams(SecondsClock clock, std::function<int32_t(uint32_t seed)> roll)
{
    std::lock_guard lock(Seams().mutex);
    Seams().clock = std::move(clock);
    Seams().roll = std::move(roll);
}

int32_t GameTask::GetDuration() const
{
    int64_t speed = DataManager::GetInstance()->GetAttribute("speed");
    // The curve is flat below 0 and above 100; clamping keeps a damaged
    // stored value from overflowing the subtraction.
    double e = EaseOutPercent(static_cast<int32_t>(std::clamp<int64_t>(speed - 2, 0, 100)));
    return static_cast<int32_t>(cost * (1.0 - e * 0.75 / 100.0));
}

void GameTask::CheckComplete()
{
    std::unique_lock lock(TaskLock());
    const int64_t now = Now();
    if (status != 1 || now < start_time + cost_snapshot) return;

    DataManager* data = DataManager::GetInstance();
    // Widened so that a damaged stored attribute cannot overflow; stored
    // values within their bounds give the same sums as 32-bit arithmetic.
    int64_t deficit = 0;
    for (const auto& [name, required] : requirements)
        deficit += std::max<int64_t>(0, int64_t{required} - data->GetAttribute(name));
    const uint32_t seed = static_cast<uint32_t>(now);
    const int64_t will = data->GetAttribute("will");
    const int64_t stars = data->GetInt("starcnt", 0);
    const int64_t h = 12 * deficit + 20 * (stars + 6);

    const bool rolled = h < 400;
    const bool wasSuccess = success;
    if (!rolled) {
        success = false;
        status = 2;
        LogInfo("[GameTask]Task %d failed before will takes effect", id);
    } else {
        const int64_t threshold = std::max<int64_t>(h - will, 20);
        const int32_t roll = Roll(seed) % 400;
        success = roll >= threshold;
        LogInfo(success ? "[GameTask]Task %d success" : "[GameTask]Task %d failed", id);
        status = 2;
    }
    if (!Save()) {
        // Still running as far as the store knows: checked again at the
        // scheduler's next pass, and no toast for a result that was not kept.
        success = wasSuccess;
        status = 1;
        return;
    }
    if (!rolled) return;
    // The toast goes out once the record is stored and without the task lock:
    // a slow notification service must not hold up the panel's task routes.
    std::wstring toastText = title;
    lock.unlock();
    ShowToast(L"任务完成", toastText, std::make_unique<WinToastEventHandler>("TASK_COMPLETE"));
}

TaskRecord GameTask::Record() const
{
    // The record keeps 32-bit seconds: the conversion keeps the low 32 bits.
    return TaskRecord{static_cast<int32_t>(start_time), static_cast<int32_t>(end_time), success ? 1 : 0, status,
                      cost_snapshot};
}

bool GameTask::Save() const
{
    std::lock_guard lock(TaskLock());
    TaskRecord record = Record();
    return DataManager::GetInstance()->SaveTaskRecord(id, record.start_time, record.end_time, record.success,
                                                      record.status, record.cost_snapshot);
}

void GameTask::Load()
{
    TaskRecord record = DataManager::GetInstance()->LoadTaskRecord(id);
    start_time = record.start_time;  // sign-extended
    end_time = record.end_time;
    success = record.success == 1;
    status = record.status;
    cost_snapshot = record.cost_snapshot;
}
