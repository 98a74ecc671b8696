/*
 * Interns names: each distinct string maps to one heap CubismId that the map owns through a
 * unique_ptr, so a handle stays valid when the map rehashes.
 */
#include "cubism/CubismIdManager.h"

namespace Csm {

CubismIdManager::CubismIdManager() = default;
CubismIdManager::~CubismIdManager() = default;

CubismIdHandle CubismIdManager::GetId(const csmString& id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_ids.find(id);
    if (found != m_ids.end()) return found->second.get();
    auto made = std::make_unique<CubismId>(id);
    CubismIdHandle handle = made.get();
    m_ids.emplace(id, std::move(made));
    return handle;
}

// A null C string is treated as the empty name.
CubismIdHandle CubismIdManager::GetId(const csmChar* id) { return GetId(csmString(id != nullptr ? id : "")); }

csmBool CubismIdManager::IsExist(const csmString& id) const
{
    std::lock_guard lock(m_mutex);
    return m_ids.count(id) != 0;
}

} // namespace Csm
