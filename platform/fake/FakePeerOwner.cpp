/*
 * Answers owner lookups from a per-port table that overrides one default owner, and records every
 * connection it is asked about. One mutex guards all three, so the server's threads and the test
 * can call in at once.
 */
#include "platform/fake/FakePeerOwner.h"

namespace platform {

std::optional<uint32_t> FakePeerOwner::ClientOwner(const TcpConnection& connection)
{
    std::lock_guard lock(m_mutex);
    m_asked.push_back(connection);
    auto byPort = m_ownerByPort.find(connection.remotePort);
    // A port mapped to nullopt answers nullopt even while a default owner is set.
    return byPort != m_ownerByPort.end() ? byPort->second : m_clientOwner;
}

void FakePeerOwner::SetClientOwner(std::optional<uint32_t> owner)
{
    std::lock_guard lock(m_mutex);
    m_clientOwner = owner;
    m_ownerByPort.clear();
}

void FakePeerOwner::SetClientOwner(int clientPort, std::optional<uint32_t> owner)
{
    std::lock_guard lock(m_mutex);
    m_ownerByPort[clientPort] = owner;
}

std::vector<TcpConnection> FakePeerOwner::Asked()
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

}  // namespace platform
