/*
 * Reports a due run only when the clock reaches the expression's next match, then schedules the
 * following one; the first IsDue call only arms the schedule from the present second, so it never
 * reports due.
 */
#include "game/ExpTask.h"

#include "game/GameRules.h"

ExpTask::ExpTask(CronExpression expression)
    : ExpTask(std::move(expression), NowSeconds, [] { AddExpTick(); })
{
}

ExpTask::ExpTask(CronExpression expression, SecondsClock clock, std::function<void()> tick)
    : m_expression(std::move(expression)), m_clock(std::move(clock)), m_tick(std::move(tick))
{
}

bool ExpTask::IsDue()
{
    const int64_t now = m_clock();
    if (!m_started) {
        m_started = true;
        m_nextRun = m_expression.NextAfter(static_cast<std::time_t>(now));
    }
    if (!m_nextRun || now < *m_nextRun) return false;
    // Counted again from now: a worker held up for minutes ticks once.
    m_nextRun = m_expression.NextAfter(static_cast<std::time_t>(now));
    return true;
}

void ExpTask::Run()
{
    m_tick();
}
