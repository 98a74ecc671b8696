// A parameter, part or drawable name, interned by the CubismIdManager: two
// handles of the same name are the same pointer, so ids compare by address.
// Immutable once made; any thread.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class CubismId : public CubismAllocated {
public:
    explicit CubismId(const csmString& id) : m_id(id) {}
    const csmString& GetString() const { return m_id; }

    CubismId(const CubismId&) = delete;
    CubismId& operator=(const CubismId&) = delete;

private:
    csmString m_id;
};

using CubismIdHandle = const CubismId*;

} // namespace Csm
