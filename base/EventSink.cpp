/*
 * Keeps one receiver under a mutex. PublishEvent calls a copy taken under the lock, so a receiver
 * that itself calls SetEventReceiver does not deadlock.
 */
#include "base/EventSink.h"

#include <mutex>

namespace {

std::mutex g_receiverMutex;
EventReceiver g_receiver;

}  // namespace

void SetEventReceiver(EventReceiver receiver)
{
    std::lock_guard lock(g_receiverMutex);
    g_receiver = std::move(receiver);
}

void PublishEvent(const std::string& name)
{
    EventReceiver receiver;
    {
        std::lock_guard lock(g_receiverMutex);
        receiver = g_receiver;
    }
    if (receiver) receiver(name);
}
