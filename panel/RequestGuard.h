// Which requests the panel server answers at all. The server listens on the
// loopback interface only, but every account on this machine and a web page
// in any browser on it can still reach it: a connection of another user, a
// foreign Host (DNS rebinding) or any request a page of another site sends
// (only a top-level load of the page itself passes) is refused with 403.
// Any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Clock.h"

namespace httplib {
struct Request;
}
namespace platform {
class PeerOwner;
struct TcpConnection;
}  // namespace platform

// "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>" (host part in any case).
bool IsPanelHost(const std::string& host, int port);

// "http://" followed by one of the panel's hosts.
bool IsPanelOrigin(const std::string& origin, int port);

// The request's Host is the panel's, and, whatever its method, it carries no
// foreign Origin and no Sec-Fetch-Site other than "same-origin" or "none"
// (clients that send neither, such as curl, pass). Except a top-level
// navigation to the page (GET or HEAD, "Sec-Fetch-Mode: navigate",
// "Sec-Fetch-Dest: document", a path outside /api/), which a link on any page
// may start.
bool IsRequestAllowed(const httplib::Request& req, int port);

// True when the client's socket of `connection` belongs to `owners`' own
// user; another user, or an owner that cannot be found, does not pass.
// `owner` receives the owner found.
bool IsOwnUsersConnection(const platform::TcpConnection& connection, platform::PeerOwner& owners,
                          std::optional<uint32_t>& owner);

// The WARN line of refused connections of other users: at most one a second,
// counting the refusals since the last line. Refusals held back within a
// second are reported once that second has passed, by a thread of the log's
// own (started at the first one held), or at the latest by Stop. Any thread.
class PeerRefusalLog {
public:
    // Real time: the steady clock, and the thread waits for the seconds left.
    PeerRefusalLog() : m_clock(SteadySeconds), m_realTime(true) {}
    // A clock that a test steps: the thread looks at it only when
    // WakeReporter asks (Stop reports what is held itself), so that it never
    // runs ahead of the test.
    explicit PeerRefusalLog(SteadyClock steppedClock) : m_clock(std::move(steppedClock)), m_realTime(false) {}
    // Stop.
    ~PeerRefusalLog();
    PeerRefusalLog(const PeerRefusalLog&) = delete;
    PeerRefusalLog& operator=(const PeerRefusalLog&) = delete;

    // `owner`: the user found, or nothing when none was.
    void Refused(std::optional<uint32_t> owner);

    // Reports the refusals still held back and ends the log's thread (a
    // later refusal starts it again): when the server stops.
    void Stop();

    // The thread looks at the clock again now: for a stepped clock, once the
    // test has moved it.
    void WakeReporter();

private:
    void Report(double now);  // m_mutex held
    void Reporter();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    SteadyClock m_clock;
    const bool m_realTime;
    std::optional<double> m_lastLine;
    int m_unlogged = 0;
    std::optional<uint32_t> m_latestOwner;
    std::thread m_reporter;
    bool m_stopping = false;
    bool m_reporterFailed = false;
    // WakeReporter's requests, and those the thread has taken up.
    uint64_t m_wakeRequests = 0;
    uint64_t m_wakeRequestsSeen = 0;
};
