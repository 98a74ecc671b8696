/*
 * Records events through a receiver that the first call registers. Each event raises the counter
 * and stores its name under g_mutex, and each call returns a copy.
 */
#include "tests/support/PublishedEvents.h"

#include <mutex>

#include "base/EventSink.h"

namespace testenv {

namespace {

std::mutex g_mutex;
EventSnapshot g_events{0, ""};  // guarded by g_mutex

}  // namespace

EventSnapshot PublishedEvents()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        SetEventReceiver([](const std::string& name) {
            std::lock_guard lock(g_mutex);
            ++g_events.counter;
            g_events.latest = name;
        });
    });
    std::lock_guard lock(g_mutex);
    return g_events;
}

}  // namespace testenv
