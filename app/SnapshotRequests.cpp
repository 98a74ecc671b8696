/*
 * Keeps one queue of promises in request order under a mutex, and Complete answers them first in,
 * first out. m_pending is kept equal to "queue not empty", so the main loop can read it without
 * taking the lock.
 */
#include "app/SnapshotRequests.h"

std::future<bool> SnapshotRequests::Request()
{
    std::promise<bool> promise;
    std::future<bool> future = promise.get_future();
    std::lock_guard lock(m_mutex);
    // After Close, a request is answered at once and never queued.
    if (m_closed) {
        promise.set_value(false);
        return future;
    }
    m_waiting.push_back(std::move(promise));
    m_pending = true;
    return future;
}

void SnapshotRequests::Complete(bool written)
{
    std::lock_guard lock(m_mutex);
    if (m_waiting.empty()) return;
    m_waiting.front().set_value(written);
    m_waiting.pop_front();
    m_pending = !m_waiting.empty();
}

void SnapshotRequests::Close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (std::promise<bool>& promise : m_waiting) promise.set_value(false);
    m_waiting.clear();
    m_pending = false;
}
