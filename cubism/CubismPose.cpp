/*
 * Loads pose groups into one flat list of parts with a size per group, so group g covers the parts
 * after the sizes of the groups before it. Reset picks each group's part and sets the opacities at
 * once. UpdateParameters, which calls Reset whenever it sees a different model, moves each part's
 * opacity a fixed step per call, towards 1 for the chosen part and towards 0 for the rest, and
 * copies each value to the part's linked parts.
 */
#include "cubism/CubismPose.h"

#include <algorithm>

#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModel.h"
#include "cubism/detail/Json.h"

namespace Csm {

class CubismPoseReader {
public:
    static CubismPose* Read(const detail::Json& root)
    {
        std::unique_ptr<CubismPose> pose(new CubismPose());
        pose->m_fadeInSeconds = detail::OptionalNumber(root, "FadeInTime", 0.5f);
        if (pose->m_fadeInSeconds < 0.0f) throw detail::FormatError("\"FadeInTime\" is negative");
        CubismIdManager* ids = CubismFramework::GetIdManager();
        for (const detail::Json& group : detail::RequireArray(root, "Groups")) {
            if (!group.is_array()) throw detail::FormatError("a group is not an array");
            for (const detail::Json& entry : group) {
                detail::ExpectObject(entry, "Groups");
                CubismPose::PartData part;
                part.PartId = ids->GetId(detail::RequireString(entry, "Id"));
                if (const detail::Json* links = detail::OptionalArray(entry, "Link")) {
                    for (const detail::Json& link : *links)
                        part.Link.push_back(ids->GetId(detail::AsString(link, "Link")));
                }
                pose->m_parts.push_back(std::move(part));
            }
            // An empty group is kept with size 0 so that group indices still line up with
            // m_shownAtReset.
            pose->m_groupSizes.push_back(static_cast<csmInt32>(group.size()));
        }
        return pose.release();
    }
};

CubismPose* CubismPose::Create(const csmByte* buffer, csmSizeInt size)
{
    auto document = detail::ParseJson(buffer, size, "pose");
    if (!document) return nullptr;
    try {
        return CubismPoseReader::Read(*document);
    } catch (const std::exception& error) {
        detail::LogRefused("pose", error.what());
        return nullptr;
    }
}

void CubismPose::Delete(CubismPose* pose) { delete pose; }

csmInt32 CubismPose::ChooseByParameter(CubismModel* model, csmInt32 begin, csmInt32 end) const
{
    for (csmInt32 i = begin; i < end; ++i) {
        const csmInt32 parameter = model->FindParameterIndex(m_parts[i].PartId);
        if (parameter >= 0 && model->GetParameterValue(parameter) > 0.0f) return i;
    }
    return -1;
}

void CubismPose::SetOpacity(CubismModel* model, const PartData& part, csmFloat32 opacity) const
{
    model->SetPartOpacity(part.PartId, opacity);
    for (CubismIdHandle link : part.Link) model->SetPartOpacity(link, opacity);
}

void CubismPose::Reset(CubismModel* model)
{
    m_lastModel = model;
    m_shownAtReset.clear();
    csmInt32 begin = 0;
    for (csmInt32 size : m_groupSizes) {
        const csmInt32 end = begin + size;
        csmInt32 shown = ChooseByParameter(model, begin, end);
        // Ties keep the earlier part: opacities 0.3, 0.8, 0.8 choose the second. An empty group
        // records -1.
        if (shown < 0 && size > 0) {
            shown = begin;
            for (csmInt32 i = begin + 1; i < end; ++i) {
                if (model->GetPartOpacity(m_parts[i].PartId) > model->GetPartOpacity(m_parts[shown].PartId)) shown = i;
            }
        }
        m_shownAtReset.push_back(shown);
        for (csmInt32 i = begin; i < end; ++i) SetOpacity(model, m_parts[i], i == shown ? 1.0f : 0.0f);
        begin = end;
    }
}

void CubismPose::UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds)
{
    if (model != m_lastModel) Reset(model);
    // A zero fade time shows the part at once. Otherwise, delta 0.1 s and fade 0.5 s give steps of
    // 0.2, so a hidden part reaches full opacity after five updates. A negative delta moves
    // nothing.
    const csmFloat32 step = m_fadeInSeconds <= 0.0f ? 1.0f : std::max(deltaTimeSeconds, 0.0f) / m_fadeInSeconds;
    csmInt32 begin = 0;
    for (size_t group = 0; group < m_groupSizes.size(); ++group) {
        const csmInt32 end = begin + m_groupSizes[group];
        csmInt32 shown = ChooseByParameter(model, begin, end);
        // No parameter asks for a part, so the choice made at the last Reset stands.
        if (shown < 0) shown = m_shownAtReset[group];
        for (csmInt32 i = begin; i < end; ++i) {
            // Only the part's own opacity is read; its links get whatever value it is set to.
            const csmFloat32 current = model->GetPartOpacity(m_parts[i].PartId);
            const csmFloat32 next = i == shown ? std::min(1.0f, current + step) : std::max(0.0f, current - step);
            SetOpacity(model, m_parts[i], next);
        }
        begin = end;
    }
}

} // namespace Csm
