// Test double of the peer owner: a connection is owned by the owner set for
// its client's port, else by `clientOwner` (the own user unless a test says
// otherwise; nothing plays an owner that cannot be found). Records the
// connections it was asked about. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/PeerOwner.h"

namespace platform {

class FakePeerOwner final : public PeerOwner {
public:
    static constexpr uint32_t OwnUid = 1000;

    uint32_t OwnUser() override { return OwnUid; }
    std::optional<uint32_t> ClientOwner(const TcpConnection& connection) override;
    // The owner of every connection; forgets the owners set per port.
    void SetClientOwner(std::optional<uint32_t> owner);
    // The owner of the connections whose client's end has port `clientPort`
    // (set before the client connects: the server asks as soon as it accepts).
    void SetClientOwner(int clientPort, std::optional<uint32_t> owner);
    std::vector<TcpConnection> Asked();

private:
    std::mutex m_mutex;
    std::optional<uint32_t> m_clientOwner = OwnUid;
    std::map<int, std::optional<uint32_t>> m_ownerByPort;
    std::vector<TcpConnection> m_asked;
};

}  // namespace platform
