// What a model setting ("*.model3.json") tells: the files of a model, its
// parameter groups, hit areas and layout. Entries are in file order. Indexes
// out of range yield "" (names), null (ids) or 0 (counts). Read-only after
// construction; any thread.
#pragma once

#include "cubism/CubismAllocated.h"
#include "cubism/CubismId.h"
#include "cubism/CubismTypes.h"

namespace Csm {

class ICubismModelSetting : public CubismAllocated {
public:
    virtual ~ICubismModelSetting() = default;

    virtual const csmChar* GetModelFileName() = 0;
    virtual csmInt32 GetTextureCount() = 0;
    virtual const csmChar* GetTextureDirectory() = 0;
    virtual const csmChar* GetTextureFileName(csmInt32 index) = 0;

    virtual csmInt32 GetHitAreasCount() = 0;
    virtual CubismIdHandle GetHitAreaId(csmInt32 index) = 0;
    virtual const csmChar* GetHitAreaName(csmInt32 index) = 0;

    virtual const csmChar* GetPhysicsFileName() = 0;
    virtual const csmChar* GetPoseFileName() = 0;
    virtual const csmChar* GetUserDataFile() = 0;

    virtual csmInt32 GetExpressionCount() = 0;
    virtual const csmChar* GetExpressionName(csmInt32 index) = 0;
    virtual const csmChar* GetExpressionFileName(csmInt32 index) = 0;

    virtual csmInt32 GetMotionGroupCount() = 0;
    virtual const csmChar* GetMotionGroupName(csmInt32 index) = 0;
    // 0 for a group the setting lacks.
    virtual csmInt32 GetMotionCount(const csmChar* groupName) = 0;
    virtual const csmChar* GetMotionFileName(const csmChar* groupName, csmInt32 index) = 0;
    virtual const csmChar* GetMotionSoundFileName(const csmChar* groupName, csmInt32 index) = 0;
    // Seconds; −1 when the setting gives none.
    virtual csmFloat32 GetMotionFadeInTimeValue(const csmChar* groupName, csmInt32 index) = 0;
    virtual csmFloat32 GetMotionFadeOutTimeValue(const csmChar* groupName, csmInt32 index) = 0;

    // Fills the map with the "Layout" members; false when there is none.
    virtual csmBool GetLayoutMap(csmMap<csmString, csmFloat32>& outLayoutMap) = 0;

    virtual csmInt32 GetEyeBlinkParameterCount() = 0;
    virtual CubismIdHandle GetEyeBlinkParameterId(csmInt32 index) = 0;
    virtual csmInt32 GetLipSyncParameterCount() = 0;
    virtual CubismIdHandle GetLipSyncParameterId(csmInt32 index) = 0;
};

} // namespace Csm
