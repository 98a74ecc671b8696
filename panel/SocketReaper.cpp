/*
 * Take queues a socket under the mutex and signals the eventfd. The first queued socket starts one
 * Reap thread, which moves queued sockets into its own list and polls them together with the
 * eventfd. It drains what each client sends and closes the socket once the client closes, the
 * connection fails, or the deadline passes. m_count counts sockets taken but not yet closed, which
 * caps Take at the capacity. Stop wakes and joins the thread, then closes whatever it never
 * collected.
 */
#include "panel/SocketReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include "base/Log.h"

SocketReaper::SocketReaper(std::chrono::milliseconds linger, size_t capacity)
    : m_linger(linger), m_capacity(capacity), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

SocketReaper::~SocketReaper()
{
    Stop();
    if (m_wake >= 0) ::close(m_wake);
}

void SocketReaper::Take(int sock)
{
    {
        std::lock_guard lock(m_mutex);
        // Without the eventfd the thread could never be woken, so the socket is refused and closed
        // at once.
        bool room = !m_stopping && !m_threadFailed && m_wake >= 0 && m_count < m_capacity;
        if (room && !m_thread.joinable()) {
            try {
                m_thread = std::thread(&SocketReaper::Reap, this);
            } catch (const std::system_error& e) {
                // Refused sockets are then closed at once.
                m_threadFailed = true;
                room = false;
                Log(LogError, "[PanelServer]Cannot start the socket reaper: %s", e.what());
            }
        }
        if (room) {
            m_taken.push_back({sock, std::chrono::steady_clock::now() + m_linger});
            ++m_count;
            // The reaper now owns the socket, so the close below skips it.
            sock = -1;
        }
    }
    if (sock >= 0) {
        ::close(sock);
        return;
    }
    // The write is outside the lock and wakes poll so the new socket's deadline joins the timeout.
    uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void SocketReaper::Stop()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Join outside the lock, because Reap takes m_mutex on every turn and again when it exits.
        // A Take that runs meanwhile sees m_stopping and closes its socket itself.
        thread = std::move(m_thread);
    }
    if (m_wake >= 0) {
        uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    // Taken after the thread last looked, or never seen by one.
    std::vector<Held> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_taken);
        m_count -= taken.size();
    }
    for (const Held& held : taken) ::close(held.sock);
}

bool SocketReaper::Discard(int sock)
{
    // A bounded amount a turn, so that one client that keeps sending cannot
    // keep the others from being looked at.
    static thread_local char sink[16384];
    // Each turn reads at most 16 × 16 KiB = 256 KiB from one socket.
    for (int reads = 0; reads < 16; ++reads) {
        ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        // Zero bytes means the client closed its side, so the socket can be closed.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // Nothing left to read keeps the socket held; any other error closes it.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

void SocketReaper::Reap()
{
    using Clock = std::chrono::steady_clock;
    std::vector<Held> held;
    std::vector<pollfd> fds;
    try {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping) break;
                held.insert(held.end(), m_taken.begin(), m_taken.end());
                m_taken.clear();
            }
            // fds[0] is the eventfd, so held[i] pairs with fds[i + 1].
            fds.assign(1, pollfd{m_wake, POLLIN, 0});
            Clock::time_point first = Clock::time_point::max();
            for (const Held& socket : held) {
                fds.push_back({socket.sock, POLLIN, 0});
                first = std::min(first, socket.deadline);
            }
            int timeoutMs = -1;
            if (!held.empty()) {
                // Rounds up so poll does not return just short of the deadline and spin; 0.4 ms
                // left waits 1 ms. A passed deadline gives 0.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
                timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
            }
            int ready = ::poll(fds.data(), fds.size(), timeoutMs);
            if (ready < 0 && errno != EINTR) {
                Log(LogError, "[PanelServer]Socket reaper cannot wait: errno %d", errno);
                break;
            }
            // Reading resets the eventfd counter; otherwise the next poll would return at once.
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                (void)!::read(m_wake, &count, sizeof count);
            }
            // The sockets whose client has closed, failed or run out of time
            // are closed; the others stay, in order.
            auto now = Clock::now();
            size_t kept = 0;
            for (size_t i = 0; i < held.size(); ++i) {
                // A passed deadline closes the socket whether or not its client answered.
                bool open = held[i].deadline > now;
                if (open && ready > 0 && fds[i + 1].revents != 0) open = Discard(held[i].sock);
                if (open) held[kept++] = held[i];
                else ::close(held[i].sock);
            }
            size_t closed = held.size() - kept;
            held.resize(kept);
            if (closed > 0) {
                std::lock_guard lock(m_mutex);
                m_count -= closed;
            }
        }
    } catch (const std::exception& e) {
        Log(LogError, "[PanelServer]Socket reaper failed: %s", e.what());
    } catch (...) {
        Log(LogError, "[PanelServer]Socket reaper failed");
    }
    // Reached on stop, on a poll error or on an exception. The sockets this thread collected are
    // closed here; Stop closes only those still queued.
    for (const Held& socket : held) ::close(socket.sock);
    std::lock_guard lock(m_mutex);
    m_count -= held.size();
    // Ended early: later sockets are closed at once, not left to nobody.
    if (!m_stopping) m_threadFailed = true;
}
