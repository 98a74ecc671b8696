#include "game/CronExpression.h"

#include <charconv>
#include <limits>
#include <vector>

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<int> ParseNumber(std::string_view text)
{
    // Digits only: from_chars alone would accept a sign.
    if (text.empty() || text.size() > 4) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Sets the bit of every value the field names; false when the field is
// malformed or names a value outside min..max.
template <size_t N>
bool ParseField(std::string_view field, int min, int max, std::bitset<N>& bits)
{
    for (std::string_view item : Split(field, ',')) {
        std::vector<std::string_view> stepParts = Split(item, '/');
        if (stepParts.size() > 2) return false;
        int step = 1;
        if (stepParts.size() == 2) {
            auto parsed = ParseNumber(stepParts[1]);
            if (!parsed || *parsed < 1) return false;
            step = *parsed;
        }
        std::string_view base = stepParts[0];
        int low = min;
        int high = max;
        if (base != "*") {
            std::vector<std::string_view> range = Split(base, '-');
            if (range.size() > 2) return false;
            auto first = ParseNumber(range[0]);
            if (!first) return false;
            low = *first;
            if (range.size() == 2) {
                auto last = ParseNumber(range[1]);
                if (!last) return false;
                high = *last;
            } else if (stepParts.size() == 1) {
                high = low;  // a single number; "a/n" runs to the field's end
            }
            if (low < min || high > max || low > high) return false;
        }
        for (int value = low; value <= high; value += step) bits.set(static_cast<size_t>(value));
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first moment of the local calendar day year/month/day (normalized, so
// day 32 is the next month), or nothing when mktime cannot place it.
std::optional<std::time_t> StartOfLocalDay(int year, int month, int day)
{
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_isdst = -1;  // let the zone say whether summer time applies
    std::time_t result = std::mktime(&tm);
    if (result == static_cast<std::time_t>(-1)) return std::nullopt;
    return result;
}

}  // namespace

std::optional<CronExpression> CronExpression::Parse(std::string_view text)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    if (fields.size() != 6) return std::nullopt;

    CronExpression expression;
    if (!ParseField(fields[0], 0, 59, expression.m_seconds)) return std::nullopt;
    if (!ParseField(fields[1], 0, 59, expression.m_minutes)) return std::nullopt;
    if (!ParseField(fields[2], 0, 23, expression.m_hours)) return std::nullopt;
    if (!ParseField(fields[3], 1, 31, expression.m_daysOfMonth)) return std::nullopt;
    if (!ParseField(fields[4], 1, 12, expression.m_months)) return std::nullopt;
    if (!ParseField(fields[5], 0, 6, expression.m_daysOfWeek)) return std::nullopt;
    expression.m_anyDayOfMonth = fields[3].front() == '*';
    expression.m_anyDayOfWeek = fields[5].front() == '*';
    return expression;
}

bool CronExpression::DayMatches(const std::tm& tm) const
{
    bool dayOfMonth = m_daysOfMonth.test(static_cast<size_t>(tm.tm_mday));
    bool dayOfWeek = m_daysOfWeek.test(static_cast<size_t>(tm.tm_wday));
    if (!m_anyDayOfMonth && !m_anyDayOfWeek) return dayOfMonth || dayOfWeek;
    return dayOfMonth && dayOfWeek;
}

bool CronExpression::Matches(const std::tm& tm) const
{
    if (tm.tm_sec < 0 || tm.tm_sec > 59) return false;  // a leap second never matches
    return m_seconds.test(static_cast<size_t>(tm.tm_sec)) && m_minutes.test(static_cast<size_t>(tm.tm_min)) &&
           m_hours.test(static_cast<size_t>(tm.tm_hour)) && m_months.test(static_cast<size_t>(tm.tm_mon + 1)) &&
           DayMatches(tm);
}

std::optional<std::time_t> CronExpression::NextAfter(std::time_t t) const
{
    // Walks real moments forward, reading the local time at each one, and
    // skips whole months, days, hours or minutes that cannot match. Reading
    // the fields back from the moment, instead of counting in wall-clock
    // time, is what keeps the walk right across a clock change.
    if (t >= std::numeric_limits<std::time_t>::max() - 1) return std::nullopt;
    std::time_t current = t + 1;
    std::tm tm{};
    if (!localtime_r(&current, &tm)) return std::nullopt;
    const int lastYear = tm.tm_year + 30;

    for (;;) {
        if (!localtime_r(&current, &tm)) return std::nullopt;
        if (tm.tm_year > lastYear) return std::nullopt;
        const std::time_t nextMinute = current + 60 - tm.tm_sec;
        const std::time_t nextHour = nextMinute + 60 * (59 - tm.tm_min);

        if (!m_months.test(static_cast<size_t>(tm.tm_mon + 1))) {
            auto next = StartOfLocalDay(tm.tm_year, tm.tm_mon + 1, 1);
            current = next && *next > current ? *next : nextHour;
            continue;
        }
        if (!DayMatches(tm)) {
            auto next = StartOfLocalDay(tm.tm_year, tm.tm_mon, tm.tm_mday + 1);
            current = next && *next > current ? *next : nextHour;
            continue;
        }
        if (!m_hours.test(static_cast<size_t>(tm.tm_hour))) {
            current = nextHour;
            continue;
        }
        if (!m_minutes.test(static_cast<size_t>(tm.tm_min))) {
            current = nextMinute;
            continue;
        }
        if (tm.tm_sec > 59) {
            current += 1;
            continue;
        }
        if (!m_seconds.test(static_cast<size_t>(tm.tm_sec))) {
            int second = tm.tm_sec + 1;
            while (second < 60 && !m_seconds.test(static_cast<size_t>(second))) ++second;
            current = second < 60 ? current + (second - tm.tm_sec) : nextMinute;
            continue;
        }
        return current;
    }
}
