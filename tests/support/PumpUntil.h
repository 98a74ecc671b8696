// For tests that drive main-thread work (web views, dialogs) from the test's
// own thread: runs the main-thread queue until a condition holds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/MainThread.h"

namespace testenv {

// Pumps until `done` holds (true) or `limit` has passed (false).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(45))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::PumpMainThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace testenv
