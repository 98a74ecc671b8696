// A 64-bit intermediate clamped into 32 bits, for the game's counters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

inline int32_t SaturateInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
