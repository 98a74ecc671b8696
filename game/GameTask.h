// One timed player task: a built-in preset joined with its stored record.
// Held through shared pointers by the task list of DataManager. Every read
// and change of a task's fields, together with its save, happens under
// TaskLock(), which the scheduler's checks and the panel's routes share.
// Lock order: TaskLock() first, then DataManager's own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/Clock.h"
#include "state/DataManager.h"

struct SpecialReward {
    std::wstring title;
    std::wstring desc;
    std::string linked_key;
};

class GameTask {
public:
    int32_t id = 0;
    int64_t start_time = 0;
    int64_t end_time = 0;
    int32_t cost = 0;
    int32_t cost_snapshot = 0;
    std::wstring title;
    std::wstring desc;
    bool success = false;
    bool repeatable = false;
    int32_t status = 0;  // 0 idle, 1 running, 2 finished, 3 done
    std::map<std::string, int32_t> requirements;
    std::map<std::string, int32_t> rewards;
    std::shared_ptr<SpecialReward> special;

    // How long the task would take if started now, in seconds: the cost
    // shortened by the speed attribute, by at most 75 %.
    int32_t GetDuration() const;
    // Finishes the task when it runs and its time is up: rolls its success,
    // saves it and, after a roll, shows the "任务完成" toast. Takes TaskLock().
    void CheckComplete();
    // The stored form of the record: start and end time as their low 32
    // bits, success as 1 or 0.
    TaskRecord Record() const;
    // Writes the record; false when it was not stored. Takes TaskLock().
    bool Save() const;
    // Reads the record. Called while the task list is built, before the task
    // is shared, so it takes no lock.
    void Load();
};

// The one lock over every task's fields (see the file comment).
std::recursive_mutex& TaskLock();

// The completion roll: the first draw, 0 to 32767, of a generator seeded
// with `seed`.
int32_t DrawTaskRoll(uint32_t seed);

// Seams for tests: the wall clock (seconds since the epoch) and the roll that
// CheckComplete use. An empty function restores the default.
void SetTaskCompletionSeams(SecondsClock clock, std::function<int32_t(uint32_t seed)> roll);
