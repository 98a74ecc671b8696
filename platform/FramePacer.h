// Paces drawn frames to the monitor's refresh rate where the buffer swap does
// not wait for the display itself (no swap control, as under Xvfb). Used by
// the window-system backends on the main thread; clock and sleep are injected
// so that tests run without waiting.
#pragma once

#include <functional>

#include "base/Clock.h"

namespace platform {

class FramePacer {
public:
    // A sleep of the given seconds.
    using Sleeper = std::function<void(double)>;

    FramePacer();  // steady clock, real sleep
    FramePacer(SteadyClock clock, Sleeper sleeper);

    // Refresh rate of the monitor in Hz; 0 or less (unknown) counts as 60.
    void SetRefreshRate(int hertz);
    double RefreshPeriod() const { return m_period; }

    // Called right after a swap. When less than three quarters of
    // `swapInterval` refresh periods passed since the previous call, the swap
    // did not wait for the display: sleeps for the rest of the period. A swap
    // that waits itself (vertical sync) is never slowed down. Returns the
    // seconds slept.
    double AfterSwap(int swapInterval);
    // Forgets the previous frame, e.g. after the window was hidden.
    void Reset() { m_hasLast = false; }

private:
    SteadyClock m_clock;
    Sleeper m_sleeper;
    double m_period = 1.0 / 60.0;
    double m_last = 0.0;
    bool m_hasLast = false;
};

}  // namespace platform
