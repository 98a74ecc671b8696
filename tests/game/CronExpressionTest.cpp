#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "game/CronExpression.h"

namespace {

void UseTimeZone(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

std::time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

std::string Show(std::optional<std::time_t> t)
{
    if (!t) return "never";
    std::tm tm{};
    gmtime_r(&*t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buffer;
}

struct NextCase {
    const char* expression;
    std::time_t after;
    std::optional<std::time_t> expected;
};

void ExpectNext(const NextCase& c)
{
    auto expression = CronExpression::Parse(c.expression);
    ASSERT_TRUE(expression) << c.expression;
    EXPECT_EQ(Show(expression->NextAfter(c.after)), Show(c.expected)) << c.expression << " after " << Show(c.after);
}

}  // namespace

TEST(CronExpression, ParsesSixFieldsAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0 * * * * *", true},
        {"  0\t*  * * * *  ", true},
        {"*/5 0-30/10 1,2,3 1-31 1-12 0-6", true},
        {"59 59 23 31 12 6", true},
        {"5/15 * * * * *", true},
        {"0 * * * *", false},      // five fields
        {"0 * * * * * *", false},  // seven fields
        {"", false},
        {"60 * * * * *", false},  // second out of range
        {"* 60 * * * *", false},
        {"* * 24 * * *", false},
        {"* * * 0 * *", false},  // days of the month start at 1
        {"* * * 32 * *", false},
        {"* * * * 0 *", false},  // months start at 1
        {"* * * * 13 *", false},
        {"* * * * * 7", false},    // days of the week run 0 to 6
        {"*/0 * * * * *", false},  // a step of zero
        {"5-1 * * * * *", false},  // reversed range
        {"1, * * * * *", false},   // empty list item
        {",1 * * * * *", false},
        {"1-2-3 * * * * *", false},
        {"1/2/3 * * * * *", false},
        {"-1 * * * * *", false},
        {"+1 * * * * *", false},
        {"a * * * * *", false},
        {"*/ * * * * *", false},
        {"1- * * * * *", false},
        {"99999999999 * * * * *", false},
        {"? * * * * *", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CronExpression::Parse(c.text).has_value(), c.valid) << '"' << c.text << '"';
}

TEST(CronExpression, NextMatchStrictlyAfterInUtc)
{
    UseTimeZone("UTC");
    const NextCase cases[] = {
        {"0 * * * * *", Utc(2024, 6, 3, 12, 0, 59), Utc(2024, 6, 3, 12, 1, 0)},
        {"0 * * * * *", Utc(2024, 6, 3, 12, 1, 0), Utc(2024, 6, 3, 12, 2, 0)},  // strictly after
        {"0 * * * * *", Utc(2024, 12, 31, 23, 59, 30), Utc(2025, 1, 1, 0, 0, 0)},
        {"*/15 * * * * *", Utc(2024, 6, 3, 12, 0, 14), Utc(2024, 6, 3, 12, 0, 15)},
        {"*/15 * * * * *", Utc(2024, 6, 3, 12, 0, 45), Utc(2024, 6, 3, 12, 1, 0)},
        {"5,10-12/2,50 * * * * *", Utc(2024, 6, 3, 12, 0, 0), Utc(2024, 6, 3, 12, 0, 5)},
        {"5,10-12/2,50 * * * * *", Utc(2024, 6, 3, 12, 0, 10), Utc(2024, 6, 3, 12, 0, 12)},
        {"5,10-12/2,50 * * * * *", Utc(2024, 6, 3, 12, 0, 12), Utc(2024, 6, 3, 12, 0, 50)},
        {"0 15/20 * * * *", Utc(2024, 6, 3, 12, 36, 0), Utc(2024, 6, 3, 12, 55, 0)},
        {"0 15/20 * * * *", Utc(2024, 6, 3, 12, 55, 0), Utc(2024, 6, 3, 13, 15, 0)},
        {"0 0 */6 * * *", Utc(2024, 6, 3, 5, 0, 0), Utc(2024, 6, 3, 6, 0, 0)},
        {"0 0 0 1 1 *", Utc(2024, 6, 1, 0, 0, 0), Utc(2025, 1, 1, 0, 0, 0)},
        {"0 0 12 29 2 *", Utc(2024, 3, 1, 0, 0, 0), Utc(2028, 2, 29, 12, 0, 0)},
        {"0 0 0 31 * *", Utc(2024, 4, 1, 0, 0, 0), Utc(2024, 5, 31, 0, 0, 0)},
        // 2024-06-07 is a Friday: weekdays only jump to Monday.
        {"0 30 9 * * 1-5", Utc(2024, 6, 7, 10, 0, 0), Utc(2024, 6, 10, 9, 30, 0)},
        // Both day fields restricted: the 13th or a Friday, whichever comes first.
        {"0 0 0 13 * 5", Utc(2024, 9, 1, 0, 0, 0), Utc(2024, 9, 6, 0, 0, 0)},
        {"0 0 0 13 * 5", Utc(2024, 9, 10, 0, 0, 0), Utc(2024, 9, 13, 0, 0, 0)},
        {"0 0 0 13 * *", Utc(2024, 9, 1, 0, 0, 0), Utc(2024, 9, 13, 0, 0, 0)},
        {"0 0 0 * * 5", Utc(2024, 9, 1, 0, 0, 0), Utc(2024, 9, 6, 0, 0, 0)},
        {"0 0 0 31 2 *", Utc(2024, 1, 1, 0, 0, 0), std::nullopt},  // never
    };
    for (const auto& c : cases) ExpectNext(c);
}

TEST(CronExpression, NextMatchFollowsLocalTimeAcrossDaylightSavingChanges)
{
    // Berlin: on 2024-03-31 at 01:00 UTC the clock jumps from 02:00 CET to
    // 03:00 CEST; on 2024-10-27 at 01:00 UTC it goes back from 03:00 CEST to
    // 02:00 CET.
    UseTimeZone("Europe/Berlin");
    const NextCase cases[] = {
        // Local midnight is 23:00 UTC in winter, 22:00 UTC in summer.
        {"0 0 0 * * *", Utc(2024, 3, 30, 12, 0, 0), Utc(2024, 3, 30, 23, 0, 0)},
        {"0 0 0 * * *", Utc(2024, 3, 31, 12, 0, 0), Utc(2024, 3, 31, 22, 0, 0)},
        // Every minute keeps ticking through the jump: 01:59:30 CET is
        // followed 30 s later by 03:00:00 CEST.
        {"0 * * * * *", Utc(2024, 3, 31, 0, 59, 30), Utc(2024, 3, 31, 1, 0, 0)},
        // 02:30 does not exist on the day of the jump.
        {"0 30 2 * * *", Utc(2024, 3, 30, 12, 0, 0), Utc(2024, 4, 1, 0, 30, 0)},
        {"0 0 3 * * *", Utc(2024, 3, 31, 0, 30, 0), Utc(2024, 3, 31, 1, 0, 0)},
        // Going back: 02:59:30 CEST is followed 30 s later by 02:00:00 CET,
        // not an hour later.
        {"0 * * * * *", Utc(2024, 10, 27, 0, 59, 30), Utc(2024, 10, 27, 1, 0, 0)},
        {"0 0 * * * *", Utc(2024, 10, 27, 0, 30, 0), Utc(2024, 10, 27, 1, 0, 0)},
        // 02:30 happens twice; each real moment counts.
        {"0 30 2 * * *", Utc(2024, 10, 26, 12, 0, 0), Utc(2024, 10, 27, 0, 30, 0)},
        {"0 30 2 * * *", Utc(2024, 10, 27, 0, 30, 0), Utc(2024, 10, 27, 1, 30, 0)},
        {"0 30 2 * * *", Utc(2024, 10, 27, 1, 30, 0), Utc(2024, 10, 28, 1, 30, 0)},
        {"0 0 0 * * *", Utc(2024, 10, 26, 22, 30, 0), Utc(2024, 10, 27, 23, 0, 0)},
    };
    for (const auto& c : cases) ExpectNext(c);
}
