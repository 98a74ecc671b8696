// The peer owner on Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// one exact look-up of the client's socket by its four-tuple), and the table
// /proc/self/net/tcp (tcp6) where netlink is refused or finds nothing. Any
// thread. Does not: answer for a connection of another network namespace.
#pragma once

#include <atomic>

#include "platform/PeerOwner.h"

namespace platform {

class LinuxPeerOwner final : public PeerOwner {
public:
    // What socket diagnostics answered: the owner, or nothing because no such
    // socket exists (not refused) or because the system would not answer
    // (refused: no netlink socket for them, or an error other than "no such
    // socket").
    struct DiagnosticsAnswer {
        std::optional<uint32_t> owner;
        bool refused = false;
    };
    using DiagnosticsWay = DiagnosticsAnswer (*)(const TcpConnection& connection);
    using TableWay = std::optional<uint32_t> (*)(const TcpConnection& connection);

    // Tests give ways of their own, to steer what each answers.
    explicit LinuxPeerOwner(DiagnosticsWay diagnostics = &AskSocketDiagnostics, TableWay table = &AskProcNetTcp)
        : m_diagnostics(diagnostics), m_table(table)
    {
    }

    uint32_t OwnUser() override;
    std::optional<uint32_t> ClientOwner(const TcpConnection& connection) override;

    // The two ways of asking, each on its own (ClientOwner tries them in
    // this order). The table is the process's own view of its network
    // namespace: a /proc mounted with subset=pid hides /proc/net but not
    // /proc/self/net. Nothing when the table cannot be read or holds no such
    // socket.
    static DiagnosticsAnswer AskSocketDiagnostics(const TcpConnection& connection);
    static std::optional<uint32_t> AskProcNetTcp(const TcpConnection& connection);

private:
    DiagnosticsWay m_diagnostics;
    TableWay m_table;
    std::atomic<bool> m_fallbackLogged{false};
};

}  // namespace platform
