// User data from a "*.userdata3.json": texts attached to art meshes (drawables).
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismModelUserData : public CubismAllocated {
public:
    struct CubismModelUserDataNode {
        CubismIdHandle TargetType = nullptr; // "ArtMesh"
        CubismIdHandle TargetId = nullptr;
        csmString Value;
    };

    // Reads the file; a malformed one is refused with one "[CSM][E]" line and
    // yields null.
    static CubismModelUserData* Create(const csmByte* buffer, csmSizeInt size);
    static void Delete(CubismModelUserData* userData);

    const csmVector<CubismModelUserDataNode>& GetUserData() const { return m_nodes; }
    // The entries whose target type is "ArtMesh".
    csmVector<const CubismModelUserDataNode*> GetArtMeshUserDatas() const;

private:
    CubismModelUserData() = default;

    csmVector<CubismModelUserDataNode> m_nodes;
};

} // namespace Csm
