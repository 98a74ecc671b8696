// The program's clocks, read in one place. Any thread. Code that tests must
// steer takes a clock of these types instead of reading one directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// The wall clock in whole seconds since the epoch: game times, buffs,
// signatures.
using SecondsClock = std::function<int64_t()>;

inline int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A monotonic clock in seconds with their fractions: play time, frame pacing.
using SteadyClock = std::function<double()>;

inline double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
