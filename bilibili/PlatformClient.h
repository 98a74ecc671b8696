// HTTPS requests to one host of the streaming platform (an endpoint role),
// over one connection that is kept alive and reused by later requests, so a
// periodic refresh costs no new TLS handshake. Any thread; the requests of
// one client run one at a time. Built on cpp-httplib's SSL client, with the
// server certificate always verified (Endpoints.h).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bilibili/Endpoints.h"

namespace httplib {
class Client;
}

struct PlatformReply {
    bool answered = false;  // a whole HTTP reply arrived
    int status = 0;
    std::string body;
    std::string error;  // why nothing arrived, for log lines
};

using PlatformHeaders = std::vector<std::pair<std::string, std::string>>;

// True when a header value holds no CR, LF or NUL: such a value would end the
// header line and smuggle in headers or a request of its own.
bool IsSafeHeaderValue(const std::string& value);

class PlatformClient {
public:
    struct Options {
        bool followRedirects = false;
        // How long a reply may take once connected; the connection itself
        // times out after 1 s.
        std::chrono::milliseconds readTimeout{5000};
    };

    explicit PlatformClient(EndpointRole role);
    PlatformClient(EndpointRole role, Options options);
    ~PlatformClient();
    PlatformClient(const PlatformClient&) = delete;
    PlatformClient& operator=(const PlatformClient&) = delete;

    // GET `target` (path and query) on the role's endpoint. A malformed
    // endpoint setting or a header value that fails IsSafeHeaderValue sends
    // nothing and reports no reply. The endpoint is read at every call, so a
    // changed setting gets a new connection.
    PlatformReply Get(const std::string& target, const PlatformHeaders& headers);

    // Ends the request in flight at once (it reports no reply) and closes the
    // connection; the next request connects anew. Any thread.
    void Abort();

private:
    EndpointRole m_role;
    Options m_options;
    std::mutex m_requestMutex;  // one request at a time; guards m_address
    std::mutex m_clientMutex;   // guards the m_client pointer against Abort
    std::unique_ptr<httplib::Client> m_client;
    std::string m_address;
};
