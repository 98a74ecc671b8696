// Pose groups from a "*.pose3.json": of the parts in a group one is shown at a
// time, the others fade out; linked parts follow their part's opacity. The
// shown part is the first one whose parameter of the same id is above 0 (for
// parts that have such a parameter); when none is, the first part with the
// highest opacity as of the first update.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"

namespace Csm {

class CubismModel;

class CubismPose : public CubismAllocated {
public:
    // Reads a pose; a malformed file is refused with one "[CSM][E]" line and
    // yields null. FadeInTime defaults to 0.5 s.
    static CubismPose* Create(const csmByte* buffer, csmSizeInt size);
    static void Delete(CubismPose* pose);

    // Fades the parts of every group towards its shown part.
    void UpdateParameters(CubismModel* model, csmFloat32 deltaTimeSeconds);
    // Shows each group's chosen part at once and hides the others.
    void Reset(CubismModel* model);

    csmFloat32 GetFadeInTime() const { return m_fadeInSeconds; }

private:
    struct PartData {
        CubismIdHandle PartId = nullptr;
        csmVector<CubismIdHandle> Link;
    };

    friend class CubismPoseReader;
    CubismPose() = default;
    // The part (index into m_parts) the group shows, or -1 when no part's
    // parameter asks for one.
    csmInt32 ChooseByParameter(CubismModel* model, csmInt32 begin, csmInt32 end) const;
    void SetOpacity(CubismModel* model, const PartData& part, csmFloat32 opacity) const;

    csmFloat32 m_fadeInSeconds = 0.5f;
    csmVector<PartData> m_parts;
    csmVector<csmInt32> m_groupSizes;
    csmVector<csmInt32> m_shownAtReset; // per group
    const CubismModel* m_lastModel = nullptr;
};

} // namespace Csm
