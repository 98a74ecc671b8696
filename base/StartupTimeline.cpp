/*
 * Marks go into a fixed array of 32 in call order, each with its monotonic time in seconds;
 * StartupSteps copies them out, and marks past the 32nd are ignored.
 */
#include "base/StartupTimeline.h"

#include <time.h>

#include <array>

namespace {

struct Mark {
    const char* name;
    double seconds;
};

// Fixed room: marking must cost nothing worth measuring.
std::array<Mark, 32> g_marks;
size_t g_count = 0;

}  // namespace

void MarkStartupStep(const char* name)
{
    if (g_count == g_marks.size()) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds plus nanoseconds scaled by 1e-9: 12 s and 500000000 ns give 12.5.
    g_marks[g_count++] = {name, static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9};
}

std::vector<std::pair<std::string, double>> StartupSteps()
{
    std::vector<std::pair<std::string, double>> steps;
    for (size_t i = 0; i < g_count; ++i) steps.emplace_back(g_marks[i].name, g_marks[i].seconds);
    return steps;
}
