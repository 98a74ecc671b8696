// One timed player task: a built-in preset joined with its stored record.
// Held through shared pointers by the task list of DataManager. Every read
// and change of a task's fields, together with its save, happens under
// TaskLock(), which the scheduler's checks and the panel's routes share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

    // How long the task would take if started now, in seconds.
    int32_t GetDuration() const;
    // Finishes the task when it runs and its time is up. Caller holds TaskLock().
    void CheckComplete();
    void Save() const;
    void Load();
};

// The one lock over every task's fields (see the file comment).
std::recursive_mutex& TaskLock();
