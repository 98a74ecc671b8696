// Test double of the peer owner: every connection is owned by `clientOwner`
// (the own user unless a test says otherwise; nothing plays an owner that
// cannot be found). Records the connections it was asked about. Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/PeerOwner.h"

namespace platform {

class FakePeerOwner final : public PeerOwner {
public:
    static constexpr uint32_t OwnUid = 1000;

    uint32_t OwnUser() override { return OwnUid; }
    std::optional<uint32_t> ClientOwner(const TcpConnection& connection) override;
    void SetClientOwner(std::optional<uint32_t> owner);
    std::vector<TcpConnection> Asked();

private:
    std::mutex m_mutex;
    std::optional<uint32_t> m_clientOwner = OwnUid;
    std::vector<TcpConnection> m_asked;
};

}  // namespace platform
