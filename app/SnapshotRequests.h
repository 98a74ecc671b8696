// Hands snapshot requests from panel threads to the main loop, which answers
// each with the frame it draws next. Request is for any thread; the rest is
// main thread only.
#pragma once

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

class SnapshotRequests {
public:
    // A request for the next drawn frame. The future becomes true once that
    // frame is in the temporary file, false when it could not be written or
    // the program ends first.
    std::future<bool> Request();

    // Whether a request waits for a frame; cheap enough for every frame.
    bool Pending() const { return m_pending; }
    // Answers the oldest waiting request.
    void Complete(bool written);
    // Answers every waiting request with false; later requests are answered
    // with false at once.
    void Close();

private:
    std::mutex m_mutex;
    std::deque<std::promise<bool>> m_waiting;
    std::atomic<bool> m_pending{false};
    bool m_closed = false;
};
