/*
 * Reads a user-data JSON file into a list of nodes, each one a target type, a target id and a text
 * value. Create parses the buffer, interns both the target type and the id through the framework's
 * id manager, and returns an owned object or null. GetArtMeshUserDatas filters the nodes by the
 * text of their target type.
 */
#include "cubism/CubismModelUserData.h"

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/detail/Json.h"

namespace Csm {

CubismModelUserData* CubismModelUserData::Create(const csmByte* buffer, csmSizeInt size)
{
    auto document = detail::ParseJson(buffer, size, "user data");
    if (!document) return nullptr;
    try {
        // Held in a unique_ptr so that a throw while reading later entries frees the object before
        // the error is logged.
        std::unique_ptr<CubismModelUserData> userData(new CubismModelUserData());
        CubismIdManager* ids = CubismFramework::GetIdManager();
        for (const detail::Json& entry : detail::RequireArray(*document, "UserData")) {
            detail::ExpectObject(entry, "UserData");
            CubismModelUserDataNode node;
            // The target type is interned like an id, so that GetArtMeshUserDatas can compare its
            // text later.
            node.TargetType = ids->GetId(detail::RequireString(entry, "Target"));
            node.TargetId = ids->GetId(detail::RequireString(entry, "Id"));
            node.Value = detail::RequireString(entry, "Value");
            userData->m_nodes.push_back(std::move(node));
        }
        return userData.release();
    } catch (const std::exception& error) {
        detail::LogRefused("user data", error.what());
        return nullptr;
    }
}

void CubismModelUserData::Delete(CubismModelUserData* userData) { delete userData; }

csmVector<const CubismModelUserData::CubismModelUserDataNode*> CubismModelUserData::GetArtMeshUserDatas() const
{
    csmVector<const CubismModelUserDataNode*> result;
    for (const CubismModelUserDataNode& node : m_nodes) {
        // The returned pointers point into m_nodes and stay valid only while this object lives.
        if (node.TargetType->GetString() == "ArtMesh") result.push_back(&node);
    }
    return result;
}

} // namespace Csm
