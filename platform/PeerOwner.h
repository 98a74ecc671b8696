// Who is at the other end of a loopback TCP connection to this process: the
// user account that owns the client's socket, as the kernel records it. Any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One accepted TCP connection as the server sees it, with numeric IPv4 or
// IPv6 addresses.
struct TcpConnection {
    std::string remoteIp;  // the client's end
    int remotePort = 0;
    std::string localIp;  // the server's end
    int localPort = 0;
};

class PeerOwner {
public:
    virtual ~PeerOwner() = default;
    // The user whose connections are this process's own.
    virtual uint32_t OwnUser() = 0;
    // The owner of the client's socket of `connection`: the socket whose
    // source is the remote end and whose destination is the local end.
    // Nothing when no such socket is found or the system cannot be asked.
    virtual std::optional<uint32_t> ClientOwner(const TcpConnection& connection) = 0;
};

}  // namespace platform
