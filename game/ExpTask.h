// The scheduler's job that adds the periodic experience gain whenever its
// cron expression comes due ("0 * * * * *": second 0 of every minute).
// Worker thread only.
#pragma once

#include <optional>

#include "game/CronExpression.h"
#include "game/Task.h"

class ExpTask final : public Task {
public:
    // The system clock and DataManager's experience tick.
    explicit ExpTask(CronExpression expression);
    ExpTask(CronExpression expression, SecondsClock clock, std::function<void()> tick);

    bool IsDue() override;
    void Run() override;
    bool IsFinished() override { return false; }
    void AfterRun() override {}

private:
    CronExpression m_expression;
    SecondsClock m_clock;
    std::function<void()> m_tick;
    bool m_started = false;
    std::optional<int64_t> m_nextRun;  // nothing: the expression never matches again
};
