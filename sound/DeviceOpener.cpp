#include "sound/DeviceOpener.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/Log.h"

namespace sound {

namespace {

// How often a wait asks whether to stop: a signal handler cannot wake a
// condition variable, so the wait looks at the request this often.
constexpr auto StopPollPeriod = std::chrono::milliseconds(20);
// Keeps the deadline's arithmetic in range.
constexpr double MaxWaitSeconds = 24 * 3600.0;

}  // namespace

struct DeviceOpener::State {
    std::mutex mutex;
    std::condition_variable returned;
    std::optional<OpenedOutput> result;
    bool taken = false;
    // The owner has gone; whatever the open gives is no one's.
    bool abandoned = false;
};

void DeviceOpener::OpenAndPublish(State& state, const OutputOpener& open)
{
    OpenedOutput opened;
    try {
        opened = open();
    } catch (const std::exception& e) {
        opened = OpenedOutput{nullptr, LogError, std::string("[Sound]Opening the audio device failed: ") + e.what()};
    } catch (...) {
        opened = OpenedOutput{nullptr, LogError, "[Sound]Opening the audio device failed"};
    }
    std::lock_guard lock(state.mutex);
    if (state.abandoned) {
        // HACK: kept open on purpose. The owner goes at the end of the
        // program, and closing a device here would race the process's exit
        // inside the sound library.
        static_cast<void>(opened.output.release());
        return;
    }
    state.result = std::move(opened);
    state.returned.notify_all();
}

std::unique_ptr<DeviceOpener> DeviceOpener::Start(OutputOpener open, std::function<void()> done)
{
    auto state = std::make_shared<State>();
    try {
        std::thread([state, open = std::move(open), done = std::move(done)] {
            OpenAndPublish(*state, open);
            if (done) done();
        }).detach();
    } catch (const std::system_error& e) {
        Log(LogWarn, "[Sound]Cannot start a thread to open the audio device, sounds play silently: %s", e.what());
        return nullptr;
    }
    return std::unique_ptr<DeviceOpener>(new DeviceOpener(std::move(state)));
}

DeviceOpener::DeviceOpener(std::shared_ptr<State> state) : m_state(std::move(state)) {}

DeviceOpener::~DeviceOpener()
{
    std::lock_guard lock(m_state->mutex);
    m_state->abandoned = true;
    // An output that came and was never taken goes with the state; one that
    // is still opening is left to the thread.
}

bool DeviceOpener::Wait(double seconds, const std::function<bool()>& stop)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::clamp(seconds, 0.0, MaxWaitSeconds)));
    std::unique_lock lock(m_state->mutex);
    while (!m_state->result && !m_state->taken) {
        auto now = Clock::now();
        if (now >= deadline || (stop && stop())) return false;
        m_state->returned.wait_until(lock, std::min<Clock::time_point>(deadline, now + StopPollPeriod));
    }
    return true;
}

std::optional<OpenedOutput> DeviceOpener::Take()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->result) return std::nullopt;
    std::optional<OpenedOutput> result = std::move(m_state->result);
    m_state->result.reset();
    m_state->taken = true;
    return result;
}

}  // namespace sound
