// Interns id names into CubismIdHandles that live until CubismFramework::Dispose.
// Any thread: lookups and insertions are serialized by a lock, and handles are
// never moved or freed while the framework runs.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismIdManager : public CubismAllocated {
public:
    CubismIdManager();
    ~CubismIdManager();

    // The handle for the name, made on first request.
    CubismIdHandle GetId(const csmString& id);
    CubismIdHandle GetId(const csmChar* id);
    csmBool IsExist(const csmString& id) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<csmString, std::unique_ptr<CubismId>> m_ids;
};

} // namespace Csm
