// Whether a text is an account number of the streaming platform: the watch
// list, the routes that change it and the cookies all take only these. Any
// thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

// 1 to 19 ASCII digits whose value is positive and fits a signed 64-bit
// integer.
inline bool IsAccountId(std::string_view text)
{
    constexpr size_t MaxDigits = 19;
    if (text.empty() || text.size() > MaxDigits) return false;
    // 19 digits stay below 2^64, so the value cannot wrap.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value != 0 && value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}
