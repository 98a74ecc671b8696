#include "platform/fake/FakePeerOwner.h"

namespace platform {

std::optional<uint32_t> FakePeerOwner::ClientOwner(const TcpConnection& connection)
{
    std::lock_guard lock(m_mutex);
    m_asked.push_back(connection);
    return m_clientOwner;
}

void FakePeerOwner::SetClientOwner(std::optional<uint32_t> owner)
{
    std::lock_guard lock(m_mutex);
    m_clientOwner = owner;
}

std::vector<TcpConnection> FakePeerOwner::Asked()
{
    std::lock_guard lock(m_mutex);
    return m_asked;
}

}  // namespace platform
