#include "platform/FramePacer.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

void SleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

FramePacer::FramePacer() : FramePacer(SteadySeconds, SleepSeconds) {}

FramePacer::FramePacer(SteadyClock clock, Sleeper sleeper) : m_clock(std::move(clock)), m_sleeper(std::move(sleeper)) {}

void FramePacer::SetRefreshRate(int hertz)
{
    m_period = 1.0 / (hertz > 0 ? hertz : 60);
}

double FramePacer::AfterSwap(int swapInterval)
{
    double target = m_period * (swapInterval > 1 ? swapInterval : 1);
    double now = m_clock();
    double slept = 0.0;
    // A swap under vertical sync returns a whole period after the previous
    // one, give or take some jitter; only a clearly shorter gap means nothing
    // waited for the display.
    if (m_hasLast && now >= m_last && now - m_last < target * 0.75) {
        slept = target - (now - m_last);
        m_sleeper(slept);
        now = m_clock();
    }
    m_last = now;
    m_hasLast = true;
    return slept;
}

}  // namespace platform
