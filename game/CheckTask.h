// The scheduler's job that runs the completion check of every game task, at
// most once per wall-clock second. Worker thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "game/GameTask.h"
#include "game/Task.h"

class CheckTask final : public Task {
public:
    using TaskSource = std::function<std::vector<std::shared_ptr<GameTask>>()>;

    // The system clock and DataManager's task list.
    CheckTask();
    CheckTask(SecondsClock clock, TaskSource tasks);

    bool IsDue() override;
    void Run() override;
    bool IsFinished() override { return false; }
    void AfterRun() override {}

private:
    SecondsClock m_clock;
    TaskSource m_tasks;
    std::optional<int64_t> m_lastRun;
};
