// The peer owner on Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// one exact look-up of the client's socket by its four-tuple), and the table
// /proc/net/tcp (tcp6) where netlink is refused or finds nothing. Any thread.
// Does not: answer for a connection of another network namespace.
#pragma once

#include <atomic>

#include "platform/PeerOwner.h"

namespace platform {

class LinuxPeerOwner final : public PeerOwner {
public:
    uint32_t OwnUser() override;
    std::optional<uint32_t> ClientOwner(const TcpConnection& connection) override;

    // The two ways of asking, each on its own (ClientOwner tries them in
    // this order). Nothing when the way is refused or finds no such socket.
    static std::optional<uint32_t> AskSocketDiagnostics(const TcpConnection& connection);
    static std::optional<uint32_t> AskProcNetTcp(const TcpConnection& connection);

private:
    std::atomic<bool> m_fallbackLogged{false};
};

}  // namespace platform
