// The model setting read from the public "*.model3.json" layout (FORMAT.md).
// A file that is not valid JSON, or whose members have the wrong types, is
// refused with one "[CSM][E]" line and reads as an empty setting (no moc, no
// files); members of the wrong type are skipped singly where that makes sense.
// Ids are interned when read, so the framework must be initialized.
#pragma once

#include <string>
#include <vector>

#include "cubism/ICubismModelSetting.h"

namespace Csm {

class CubismModelSettingJson : public ICubismModelSetting {
public:
    CubismModelSettingJson(const csmByte* buffer, csmSizeInt size);
    ~CubismModelSettingJson() override;

    // The texture files a setting names, read without the framework and
    // without a word in the log: a setting that cannot be read names none
    // (the full reading reports it). For work started ahead of the loading.
    static std::vector<std::string> TextureFileNames(const csmByte* buffer, csmSizeInt size);

    // False when the file was refused.
    csmBool IsValid() const { return m_valid; }

    const csmChar* GetModelFileName() override;
    csmInt32 GetTextureCount() override;
    const csmChar* GetTextureDirectory() override;
    const csmChar* GetTextureFileName(csmInt32 index) override;
    csmInt32 GetHitAreasCount() override;
    CubismIdHandle GetHitAreaId(csmInt32 index) override;
    const csmChar* GetHitAreaName(csmInt32 index) override;
    const csmChar* GetPhysicsFileName() override;
    const csmChar* GetPoseFileName() override;
    const csmChar* GetUserDataFile() override;
    csmInt32 GetExpressionCount() override;
    const csmChar* GetExpressionName(csmInt32 index) override;
    const csmChar* GetExpressionFileName(csmInt32 index) override;
    csmInt32 GetMotionGroupCount() override;
    const csmChar* GetMotionGroupName(csmInt32 index) override;
    csmInt32 GetMotionCount(const csmChar* groupName) override;
    const csmChar* GetMotionFileName(const csmChar* groupName, csmInt32 index) override;
    const csmChar* GetMotionSoundFileName(const csmChar* groupName, csmInt32 index) override;
    csmFloat32 GetMotionFadeInTimeValue(const csmChar* groupName, csmInt32 index) override;
    csmFloat32 GetMotionFadeOutTimeValue(const csmChar* groupName, csmInt32 index) override;
    csmBool GetLayoutMap(csmMap<csmString, csmFloat32>& outLayoutMap) override;
    csmInt32 GetEyeBlinkParameterCount() override;
    CubismIdHandle GetEyeBlinkParameterId(csmInt32 index) override;
    csmInt32 GetLipSyncParameterCount() override;
    CubismIdHandle GetLipSyncParameterId(csmInt32 index) override;

private:
    struct NamedFile {
        csmString Name;
        csmString File;
    };
    struct HitArea {
        CubismIdHandle Id = nullptr;
        csmString Name;
    };
    struct Motion {
        csmString File;
        csmString Sound;
        csmFloat32 FadeInTime = -1;
        csmFloat32 FadeOutTime = -1;
    };
    struct MotionGroup {
        csmString Name;
        csmVector<Motion> Motions;
    };

    const MotionGroup* FindGroup(const csmChar* groupName) const;
    const Motion* FindMotion(const csmChar* groupName, csmInt32 index) const;
    friend class CubismModelSettingReader;
    void Clear();

    csmBool m_valid = false;
    csmString m_moc;
    csmVector<csmString> m_textures;
    csmString m_physics;
    csmString m_pose;
    csmString m_userData;
    csmVector<NamedFile> m_expressions;
    csmVector<MotionGroup> m_motionGroups;
    csmVector<HitArea> m_hitAreas;
    csmVector<CubismIdHandle> m_eyeBlinkIds;
    csmVector<CubismIdHandle> m_lipSyncIds;
    csmBool m_hasLayout = false;
    csmMap<csmString, csmFloat32> m_layout;
};

} // namespace Csm
