// Refused connections after their answer: one thread discards what each
// client still sends and closes the socket once the client has closed or a
// short deadline has passed, so that the close resets no connection before
// its answer is read and no pool thread waits on a refused client. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class SocketReaper {
public:
    static constexpr std::chrono::milliseconds DefaultLinger{1000};
    static constexpr size_t DefaultCapacity = 256;

    // `linger`: how long a socket is held at most; `capacity`: how many at
    // most. The thread starts with the first socket taken.
    explicit SocketReaper(std::chrono::milliseconds linger = DefaultLinger, size_t capacity = DefaultCapacity);
    // Stop.
    ~SocketReaper();
    SocketReaper(const SocketReaper&) = delete;
    SocketReaper& operator=(const SocketReaper&) = delete;

    // Takes `sock`, whose sending side is shut down, and closes it in time.
    // Closed at once when the reaper holds `capacity` sockets, is stopped, or
    // has no thread.
    void Take(int sock);

    // Closes every socket held and ends the thread; a socket taken later is
    // closed at once.
    void Stop();

private:
    struct Held {
        int sock;
        std::chrono::steady_clock::time_point deadline;
    };

    void Reap();
    // Reads and discards what `sock` holds; false once its client has closed
    // or the connection failed.
    static bool Discard(int sock);

    const std::chrono::milliseconds m_linger;
    const size_t m_capacity;
    int m_wake = -1;  // an eventfd: a socket was taken, or the stop

    std::mutex m_mutex;
    std::vector<Held> m_taken;  // taken, not yet seen by the thread
    size_t m_count = 0;         // taken and not yet closed
    bool m_stopping = false;
    bool m_threadFailed = false;
    std::thread m_thread;
};
