// Which requests the panel server answers at all. The server listens on the
// loopback interface only, but every account on this machine and a web page
// in any browser on it can still reach it: a connection of another user, a
// foreign Host (DNS rebinding) or a state-changing request from a foreign page
// is refused with 403. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/Clock.h"

namespace httplib {
struct Request;
}
namespace platform {
class PeerOwner;
}

// "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>" (host part in any case).
bool IsPanelHost(const std::string& host, int port);

// "http://" followed by one of the panel's hosts.
bool IsPanelOrigin(const std::string& origin, int port);

// The request's Host is the panel's, and a POST, PUT or DELETE carries no
// foreign Origin and no "Sec-Fetch-Site: cross-site".
bool IsRequestAllowed(const httplib::Request& req, int port);

// True when the client's socket of the request's connection belongs to
// `owners`' own user; another user, or an owner that cannot be found, does
// not pass. `owner` receives the owner found.
bool IsOwnUsersConnection(const httplib::Request& req, platform::PeerOwner& owners, std::optional<uint32_t>& owner);

// The WARN line of refused connections of other users: at most one a second,
// counting the refusals since the last line. Any thread.
class PeerRefusalLog {
public:
    explicit PeerRefusalLog(SteadyClock clock = SteadySeconds) : m_clock(std::move(clock)) {}
    // `owner`: the user found, or nothing when none was.
    void Refused(std::optional<uint32_t> owner);

private:
    std::mutex m_mutex;
    SteadyClock m_clock;
    std::optional<double> m_lastLine;
    int m_unlogged = 0;
};
