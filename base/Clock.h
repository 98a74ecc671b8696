// The wall clock in whole seconds since the epoch, read in one place. Any
// thread. Code that tests must steer takes a SecondsClock instead of calling
// NowSeconds directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using SecondsClock = std::function<int64_t()>;

inline int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
