// Six-field cron expressions (seconds, minutes, hours, day of month, month,
// day of week) and the next matching moment in local time. Each field takes
// "*", numbers, ranges "a-b", lists "a,b" and steps "*/n", "a/n", "a-b/n".
// Immutable after parsing, so any thread may use one; built on mktime and
// localtime_r, so it follows the process's TZ.
#pragma once

#include <bitset>
#include <ctime>
#include <optional>
#include <string_view>

class CronExpression {
public:
    // Nothing when the text is not six valid fields.
    static std::optional<CronExpression> Parse(std::string_view text);

    // The first moment strictly after `t` whose local time matches, or
    // nothing when none comes within the next 30 years. Every real moment
    // counts: a wall time skipped by a clock change never matches, and one
    // that happens twice when the clock goes back matches both times.
    std::optional<std::time_t> NextAfter(std::time_t t) const;

    // Whether the local time `tm` matches every field.
    bool Matches(const std::tm& tm) const;

private:
    CronExpression() = default;

    bool DayMatches(const std::tm& tm) const;

    std::bitset<60> m_seconds;
    std::bitset<60> m_minutes;
    std::bitset<24> m_hours;
    std::bitset<32> m_daysOfMonth;  // 1..31
    std::bitset<13> m_months;       // 1..12
    std::bitset<7> m_daysOfWeek;    // 0 = Sunday
    // A day field that starts with "*" leaves the choice to the other one;
    // when both are restricted, a day matching either of them counts.
    bool m_anyDayOfMonth = true;
    bool m_anyDayOfWeek = true;
};
