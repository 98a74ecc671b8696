// Opens the output device on a thread of its own, so that a driver that never
// answers (a sound server's stale lock) holds that thread alone. The thread is
// detached and never joined: it shares nothing with its owner but a state both
// hold, and an open that returns after the owner has gone leaves the device
// open until the process ends. Owned and called by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "sound/Output.h"

namespace sound {

class DeviceOpener {
public:
    // Starts `open` on its thread; null when no thread can start (logged).
    // Test seam: `done` (may be empty) runs last on that thread, once what
    // the open gave is published for Take, or left to the thread when the
    // owner has gone.
    static std::unique_ptr<DeviceOpener> Start(OutputOpener open, std::function<void()> done = {});
    // Leaves the thread to itself.
    ~DeviceOpener();
    DeviceOpener(const DeviceOpener&) = delete;
    DeviceOpener& operator=(const DeviceOpener&) = delete;

    // Waits until the open has returned, `seconds` have passed or `stop`
    // (asked every few milliseconds, may be empty) answers true. True when
    // the open has returned.
    bool Wait(double seconds, const std::function<bool()>& stop);
    // What the open gave, once it has returned; empty before, and after it
    // was taken.
    std::optional<OpenedOutput> Take();

private:
    struct State;
    explicit DeviceOpener(std::shared_ptr<State> state);
    // Runs `open` and hands what it gave to the owner, on the opener's thread.
    static void OpenAndPublish(State& state, const OutputOpener& open);

    std::shared_ptr<State> m_state;
};

}  // namespace sound
