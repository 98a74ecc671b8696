// The hosts the program talks to. Each has a build-time default (a CMake cache
// variable) and can be overridden at run time by an environment variable
// holding "https://host:port" (tests point them at a fake server on 127.0.0.1).
// Any thread. Clients made here always verify the server certificate.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Client;
}

enum class EndpointRole {
    Api,       // ZIBU_ENDPOINT_API: main API
    Live,      // ZIBU_ENDPOINT_LIVE: live API
    Passport,  // ZIBU_ENDPOINT_PASSPORT: login and logout
    Space,     // ZIBU_ENDPOINT_SPACE: user space pages
    Main,      // ZIBU_ENDPOINT_MAIN: main site, sent as Referer
    LiveRoom,  // ZIBU_ENDPOINT_LIVEROOM: live-room page links
    Post,      // ZIBU_ENDPOINT_POST: post page links
    Site,      // ZIBU_ENDPOINT_SITE: the project site
};

struct Endpoint {
    std::string scheme;  // always "https"
    std::string host;    // a name, an IPv4 address or a bracketed IPv6 address
    int port = 443;

    // "https://host:port", the form the HTTP client takes.
    std::string SchemeHostPort() const;
    // "https://host", with ":port" only when it is not 443: for links and Referer.
    std::string Address() const;
};

// Parses "https://host" or "https://host:port" (no path, no user info).
std::optional<Endpoint> ParseEndpoint(const std::string& text);

// The endpoint of a role: the environment override when set, else the build
// default. A malformed override is logged once per call as ERROR and yields
// nothing, so a mistyped test setting never reaches the real host.
std::optional<Endpoint> GetEndpoint(EndpointRole role);

// The name of the environment variable of a role, e.g. "ZIBU_ENDPOINT_API".
const char* EndpointVariable(EndpointRole role);

// A client for the endpoint with a connection time-out of 1 s, the library's
// other defaults, and certificate verification on; ZIBU_CA_FILE, when set,
// names the only CA bundle trusted.
std::unique_ptr<httplib::Client> MakeHttpsClient(const Endpoint& endpoint);
