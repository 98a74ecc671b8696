/*
 * Loads the pet's model and drives it every frame. LoadModelSetting reads the setting, and
 * BuildFromSetting loads, in order, the moc, expressions, generated drag expressions, physics,
 * pose, eye blink, breath, user data and motions; it then binds the switchable parts and saves the
 * parameters. After that, LoadModelSetting creates the renderer and binds the textures. Each
 * UpdateFrame restores the saved parameters and runs the motion manager, so part switches persist.
 * It saves again, then layers blink, expressions, mouth flap, look, breath, physics and pose for
 * that frame only. Motions and expressions live in maps that release them through the framework.
 * The first file that failed is kept in m_failedFile.
 */
#include "pet/LAppModel.h"

#include <cstdio>
#include <cstring>

#include "base/Log.h"
#include "cubism/CubismBreath.h"
#include "cubism/CubismDebug.h"
#include "cubism/CubismExpressionMotion.h"
#include "cubism/CubismEyeBlink.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "cubism/CubismModelSettingJson.h"
#include "cubism/CubismMotion.h"
#include "cubism/CubismRenderer_OpenGLES2.h"
#include "pet/LAppPal.h"
#include "pet/LAppTextureManager.h"
#include "pet/PartStateManager.h"
#include "platform/MainThread.h"

using namespace Csm;

namespace {

// The generated expressions of a window drag: ParamDrag rises by 30 while the
// pet is dragged and falls back when it is let go, each over half a second.
constexpr const char* DragOn = "drag_on";
constexpr const char* DragOff = "drag_off";
constexpr const char* DragParameter = "ParamDrag";
constexpr float DragValue = 30.0f;
constexpr float DragFadeSeconds = 0.5f;
constexpr int BlendAdd = 0;
// The drag expressions run on the expression manager and part switches on the motion manager, so
// sharing priority 3 puts them in no competition.
constexpr int DragPriority = 3;
constexpr int PartSwitchPriority = 3;

// The mouth opens on ParamMouth1 for a quarter second, then on ParamMouth4 for
// a quarter second, then starts over.
constexpr float FlapQuarter = 0.25f;
constexpr float MouthOpen = 30.0f;

// How far the look target turns the model.
constexpr float LookAngle = 30.0f;
// The body turns a third as far as the head: a look target x of 0.5 adds 15 to ParamAngleX and 5
// to ParamBodyAngleX.
constexpr float LookBodyAngle = 10.0f;

// Buffers from LAppPal::ReadFileBytes go back through LAppPal::FreeFileBytes, which uses delete[].
struct FileBytesDeleter {
    void operator()(uint8_t* bytes) const { LAppPal::FreeFileBytes(bytes); }
};
using FileBytes = std::unique_ptr<uint8_t, FileBytesDeleter>;

CubismIdHandle Id(const char* name)
{
    return CubismFramework::GetIdManager()->GetId(name);
}

// Null and "" both count as absent, so optional files the setting leaves out are skipped.
bool Empty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

}  // namespace

// Motions are released with the framework's ACubismMotion::Delete, not with delete.
void LAppModel::MotionDeleter::operator()(ACubismMotion* motion) const
{
    ACubismMotion::Delete(motion);
}

// The look parameters are resolved once here, so UpdateFrame does no name lookups.
LAppModel::LAppModel()
{
    if (DebugLogEnabled) _debugMode = true;
    m_idParamAngleX = Id("ParamAngleX");
    m_idParamAngleY = Id("ParamAngleY");
    m_idParamAngleZ = Id("ParamAngleZ");
    m_idParamBodyAngleX = Id("ParamBodyAngleX");
    m_idParamEyeBallX = Id("ParamEyeBallX");
    m_idParamEyeBallY = Id("ParamEyeBallY");
}

// The motions belong to the framework's allocator: they go before the base
// releases the model.
LAppModel::~LAppModel()
{
    // Unbinding comes first, so the part state no longer refers to a model that is about to be
    // released.
    PartStateManager::GetInstance()->UnbindModel(_model.get());
    m_motions.clear();
    m_expressions.clear();
    m_generatedExpressions.clear();
    m_setting.reset();
}

template <class Loader>
bool LAppModel::WithFile(const char* file, Loader&& load)
{
    // m_homeDir must already be set; for example, "resources//kiv/" + "tavo.model3.json".
    const std::string path = m_homeDir + file;
    uint32_t size = 0;
    FileBytes bytes(LAppPal::ReadFileBytes(path, &size));
    if (!bytes) return false;
    // The buffer is freed when `bytes` leaves scope, after `load` returns. The result only says
    // that the file was read, not that `load` accepted it.
    load(bytes.get(), size);
    return true;
}

// Main thread only.
void LAppModel::LoadModelSetting(const char* folder, const char* fileName, LAppTextureManager& textures)
{
    platform::AssertMainThread();
    // Set before any WithFile call, because every file name is resolved against it.
    m_homeDir = folder;
    if (_debugMode) LogInfo("[APP]load model setting: %s", fileName);

    std::unique_ptr<ICubismModelSetting> setting;
    // Cleared so that a reload reports only its own failure.
    m_failedFile.clear();
    // An unreadable file and a setting the framework marks invalid both end here, with the
    // setting's full path as the failed file.
    if (!WithFile(fileName,
                  [&](const uint8_t* bytes, uint32_t size) {
                      auto json = std::make_unique<CubismModelSettingJson>(bytes, size);
                      // A malformed setting was reported by the framework.
                      if (json->IsValid()) setting = std::move(json);
                  }) ||
        !setting) {
        m_failedFile = m_homeDir + fileName;
        return;
    }
    if (!BuildFromSetting(std::move(setting))) {
        // No moc named: the setting is at fault.
        const char* moc = m_setting ? m_setting->GetModelFileName() : nullptr;
        m_failedFile = m_homeDir + (Empty(moc) ? fileName : moc);
        return;
    }
    // The renderer and textures come only after a complete build. BindTextures may then record a
    // failed texture, since m_failedFile is still empty.
    CreateRenderer(1);
    BindTextures(textures);
}

// Main thread only.
bool LAppModel::BuildFromSetting(std::unique_ptr<ICubismModelSetting> setting)
{
    platform::AssertMainThread();
    // _initialized stays false during the build, so IsLoaded is false for a half-built model.
    _updating = true;
    _initialized = false;
    m_setting = std::move(setting);
    if (!m_setting) {
        _updating = false;
        return false;
    }
    ICubismModelSetting& s = *m_setting;
    if (_debugMode) LogInfo("[APP]Setup model: %s", s.GetModelFileName());

    // Nothing else is built on a model without its moc: a half-built model
    // would be updated, drawn and switched as if it were whole.
    const char* mocFile = s.GetModelFileName();
    if (Empty(mocFile)) {
        Log(LogError, "[Model]The model setting names no moc");
        _updating = false;
        return false;
    }
    if (_debugMode) LogInfo("[APP]create model: %s", mocFile);
    // WithFile's result is ignored: checking _model covers both an unreadable moc and one the
    // framework refused.
    WithFile(mocFile, [&](const uint8_t* bytes, uint32_t size) { LoadModel(bytes, size, false); });
    if (!_model) {
        _updating = false;
        return false;
    }

    LoadExpressions();
    CreateDragExpressions();

    if (!Empty(s.GetPhysicsFileName())) {
        WithFile(s.GetPhysicsFileName(), [&](const uint8_t* bytes, uint32_t size) { LoadPhysics(bytes, size); });
    }
    if (!Empty(s.GetPoseFileName())) {
        WithFile(s.GetPoseFileName(), [&](const uint8_t* bytes, uint32_t size) { LoadPose(bytes, size); });
    }
    // Eye blink is made only when the setting lists blink parameters.
    if (s.GetEyeBlinkParameterCount() > 0) _eyeBlink.reset(CubismEyeBlink::Create(&s));
    CreateBreath();
    if (!Empty(s.GetUserDataFile())) {
        WithFile(s.GetUserDataFile(), [&](const uint8_t* bytes, uint32_t size) { LoadUserData(bytes, size); });
    }

    // These lists are filled before LoadMotionGroup, because every motion receives them through
    // SetEffectIds.
    m_eyeBlinkIds.clear();
    for (int i = 0; i < s.GetEyeBlinkParameterCount(); ++i) m_eyeBlinkIds.push_back(s.GetEyeBlinkParameterId(i));
    m_lipSyncIds.clear();
    for (int i = 0; i < s.GetLipSyncParameterCount(); ++i) m_lipSyncIds.push_back(s.GetLipSyncParameterId(i));
    m_mouthIds.clear();
    // ParamMouth1 to ParamMouth6 sit at indices 0 to 5; the flap uses 0 and 3, that is ParamMouth1
    // and ParamMouth4.
    for (int n = 1; n <= 6; ++n) m_mouthIds.push_back(Id(("ParamMouth" + std::to_string(n)).c_str()));

    csmMap<csmString, csmFloat32> layout;
    s.GetLayoutMap(layout);
    // The setting's layout positions and scales the model matrix that DrawModel applies.
    _modelMatrix->SetupFromLayout(layout);

    // The switchable parts take their stored values before the parameters
    // are saved below, so that every frame starts from them.
    PartStateManager::GetInstance()->BindModel(_model.get());
    PartStateManager::GetInstance()->ApplyStoredState();

    LogInfo("[Model]Model motions count: %d, groups: %d", s.GetMotionCount("All"), s.GetMotionGroupCount());
    for (int i = 0; i < s.GetMotionGroupCount(); ++i) LoadMotionGroup(s.GetMotionGroupName(i));

    // Every frame starts from the parameters saved here.
    _motionManager->StopAllMotions();
    _model->SaveParameters();

    _updating = false;
    _initialized = true;
    return true;
}

// An expression whose file cannot be read, or which the framework refuses, is skipped without a
// record in m_failedFile.
void LAppModel::LoadExpressions()
{
    ICubismModelSetting& s = *m_setting;
    const int count = s.GetExpressionCount();
    if (_debugMode && count > 0) LogInfo("[APP]get expression: %d", count);
    for (int i = 0; i < count; ++i) {
        const std::string name = s.GetExpressionName(i);
        ACubismMotion* expression = nullptr;
        WithFile(s.GetExpressionFileName(i),
                 [&](const uint8_t* bytes, uint32_t size) { expression = LoadExpression(bytes, size, name.c_str()); });
        if (!expression) continue;
        // A later expression of the same name replaces the earlier one.
        m_expressions[name] = MotionPtr(expression);
    }
}

// These are kept in their own map, so a setting expression named "drag_on" or "drag_off" cannot
// replace them.
void LAppModel::CreateDragExpressions()
{
    m_generatedExpressions[DragOn] = MotionPtr(CubismExpressionMotion::CreateExpressionForParameter(
        DragParameter, DragValue, DragFadeSeconds, DragFadeSeconds, BlendAdd));
    m_generatedExpressions[DragOff] = MotionPtr(CubismExpressionMotion::CreateExpressionForParameter(
        DragParameter, 0.0f, DragFadeSeconds, DragFadeSeconds, BlendAdd));
}

void LAppModel::CreateBreath()
{
    // Slow sine waves of different periods, so the idle sway never repeats
    // exactly; added whether or not the model has the parameters.
    _breath.reset(CubismBreath::Create());
    csmVector<CubismBreath::BreathParameterData> parameters;
    // Fields are the parameter, offset, peak, cycle in seconds and weight; ParamAngleX swings 15
    // either side of 0 about every 6.5 seconds.
    parameters.push_back({Id("ParamAngleX"), 0.0f, 15.0f, 6.5345f, 0.5f});
    parameters.push_back({Id("ParamAngleY"), 0.0f, 8.0f, 3.5345f, 0.5f});
    parameters.push_back({Id("ParamAngleZ"), 0.0f, 10.0f, 5.5345f, 0.5f});
    parameters.push_back({Id("ParamBodyAngleX"), 0.0f, 4.0f, 15.5345f, 0.5f});
    parameters.push_back({Id("ParamBreath"), 0.5f, 0.5f, 3.2345f, 0.5f});
    _breath->SetParameters(parameters);
}

// Main thread only.
void LAppModel::LoadMotionGroup(const char* group)
{
    platform::AssertMainThread();
    // Motions belong to a model; none was made without its moc.
    if (!m_setting || !_model) return;
    ICubismModelSetting& s = *m_setting;
    const int count = s.GetMotionCount(group);
    for (int i = 0; i < count; ++i) {
        char name[512];
        // Motions are keyed "group_index": the third motion of group "Idle" becomes "Idle_2".
        std::snprintf(name, sizeof name, "%s_%d", group, i);
        const std::string path = m_homeDir + s.GetMotionFileName(group, i);
        LogInfo("[APP]load motion: %s => [%s_%d] ", path.c_str(), group, i);

        CubismMotion* motion = nullptr;
        WithFile(s.GetMotionFileName(group, i), [&](const uint8_t* bytes, uint32_t size) {
            motion = static_cast<CubismMotion*>(LoadMotion(bytes, size, name));
        });
        if (!motion) continue;
        const float fadeIn = s.GetMotionFadeInTimeValue(group, i);
        // A negative value from the setting leaves the fade time the motion was loaded with.
        if (fadeIn >= 0.0f) motion->SetFadeInTime(fadeIn);
        const float fadeOut = s.GetMotionFadeOutTimeValue(group, i);
        if (fadeOut >= 0.0f) motion->SetFadeOutTime(fadeOut);
        // The motion's eye-blink and lip-sync curves then drive the setting's blink and lip-sync
        // parameters.
        motion->SetEffectIds(m_eyeBlinkIds, m_lipSyncIds);
        // A motion of the same name already in the map is replaced and deleted.
        m_motions[name] = MotionPtr(motion);
    }
}

// Main thread only.
void LAppModel::BindTextures(LAppTextureManager& textures)
{
    platform::AssertMainThread();
    if (!IsLoaded() || !HasRenderer()) return;
    auto* renderer = GetRenderer<Rendering::CubismRenderer_OpenGLES2>();
    for (int i = 0; i < m_setting->GetTextureCount(); ++i) {
        const char* file = m_setting->GetTextureFileName(i);
        if (Empty(file)) continue;
        // A texture with id 0 is still bound, so that texture indices keep matching the setting's.
        LAppTextureManager::TextureInfo* texture = textures.LoadPngTexture(m_homeDir + file);
        // Only the first failure is kept: an earlier setting or moc failure, or an earlier
        // texture, takes precedence.
        if (texture->id == 0 && m_failedFile.empty()) m_failedFile = texture->fileName;
        renderer->BindTexture(i, texture->id);
    }
    // The texture manager premultiplies every texture.
    renderer->IsPremultipliedAlpha(true);
}

// Main thread only.
void LAppModel::CaptureViewport()
{
    platform::AssertMainThread();
    if (!IsLoaded() || !HasRenderer()) return;
    GetRenderer<Rendering::CubismRenderer_OpenGLES2>()->SaveProfile();
}

// Main thread only.
void LAppModel::UpdateFrame(float deltaSeconds, bool soundPlaying)
{
    platform::AssertMainThread();
    if (!IsLoaded()) return;
    // m_userTime drives the mouth-flap timing below.
    m_userTime += deltaSeconds;

    // The drag manager eases the look target toward the position HandleDrag set; _dragX and _dragY
    // are the values used this frame.
    _dragManager->Update(deltaSeconds);
    _dragX = _dragManager->GetX();
    _dragY = _dragManager->GetY();

    // What the motions (the part switches) change lasts; everything after the
    // save below holds for this frame only.
    _model->LoadParameters();
    const bool motionRan = _motionManager->UpdateMotion(_model.get(), deltaSeconds);
    _model->SaveParameters();

    // No blinking while a part switch runs.
    if (!motionRan && _eyeBlink) _eyeBlink->UpdateParameters(_model.get(), deltaSeconds);
    _expressionManager->UpdateMotion(_model.get(), deltaSeconds);

    // Trace: 0.1 s into a cycle, ParamMouth1 is 30; at 0.3 s, ParamMouth4 is 30; at 0.55 s, both
    // stay 0 and the cycle restarts. m_flapStart is kept after the sound stops, so a later sound
    // usually begins with that closed frame.
    if (soundPlaying) {
        // All six mouth parameters are zeroed first, so only the one chosen below is open.
        for (CubismIdHandle id : m_mouthIds) _model->SetParameterValue(id, 0.0f, 1.0f);
        if (!m_flapStart) m_flapStart = m_userTime;
        const float elapsed = m_userTime - *m_flapStart;
        if (elapsed <= FlapQuarter) {
            _model->SetParameterValue(m_mouthIds[0], MouthOpen, 1.0f);
            _model->SetParameterValue(m_mouthIds[3], 0.0f, 1.0f);
        } else if (elapsed <= 2 * FlapQuarter) {
            _model->SetParameterValue(m_mouthIds[0], 0.0f, 1.0f);
            _model->SetParameterValue(m_mouthIds[3], MouthOpen, 1.0f);
        } else {
            // One closed frame between cycles.
            m_flapStart = m_userTime;
        }
    }

    _model->AddParameterValue(m_idParamAngleX, _dragX * LookAngle, 1.0f);
    _model->AddParameterValue(m_idParamAngleY, _dragY * LookAngle, 1.0f);
    // The head tilts against the diagonal: x = 0.5 and y = 0.5 add -7.5 to ParamAngleZ.
    _model->AddParameterValue(m_idParamAngleZ, _dragX * _dragY * -LookAngle, 1.0f);
    _model->AddParameterValue(m_idParamBodyAngleX, _dragX * LookBodyAngle, 1.0f);
    _model->AddParameterValue(m_idParamEyeBallX, _dragX, 1.0f);
    _model->AddParameterValue(m_idParamEyeBallY, _dragY, 1.0f);

    // These run after the look values are added, and _model->Update then applies the frame's
    // parameters to the model.
    if (_breath) _breath->UpdateParameters(_model.get(), deltaSeconds);
    if (_physics) _physics->Evaluate(_model.get(), deltaSeconds);
    if (_pose) _pose->UpdateParameters(_model.get(), deltaSeconds);
    _model->Update();
}

// Main thread only.
void LAppModel::DrawModel(CubismMatrix44& projection)
{
    platform::AssertMainThread();
    if (!IsLoaded() || !HasRenderer()) return;
    // `projection` is changed in place, so each model needs its own copy of the view's projection.
    projection.MultiplyByMatrix(_modelMatrix.get());
    auto* renderer = GetRenderer<Rendering::CubismRenderer_OpenGLES2>();
    renderer->SetMvpMatrix(&projection);
    renderer->DrawModel();
}

// Main thread only.
void LAppModel::SetDragState(bool dragging)
{
    platform::AssertMainThread();
    // A repeated state starts nothing. An unloaded model leaves m_dragged as it was, so the first
    // change after loading still plays.
    if (!IsLoaded() || dragging == m_dragged) return;
    Log(LogDebug, "[Model]Set dragging state %d", dragging ? 1 : 0);
    if (ACubismMotion* expression = FindGeneratedExpression(dragging ? DragOn : DragOff)) {
        // The model keeps owning the expression.
        _expressionManager->StartMotionPriority(expression, false, DragPriority);
    }
    m_dragged = dragging;
}

bool LAppModel::IsLoaded() const
{
    return _initialized && _model != nullptr;
}

bool LAppModel::HasRenderer() const
{
    // GetRenderer is not const, hence the cast; the renderer is only read.
    return const_cast<LAppModel*>(this)->GetRenderer<Rendering::CubismRenderer_OpenGLES2>() != nullptr;
}

ACubismMotion* LAppModel::Find(const MotionMap& map, const std::string& name)
{
    auto found = map.find(name);
    return found == map.end() ? nullptr : found->second.get();
}

ACubismMotion* LAppModel::FindMotion(const std::string& name) const
{
    return Find(m_motions, name);
}

ACubismMotion* LAppModel::FindExpression(const std::string& name) const
{
    return Find(m_expressions, name);
}

ACubismMotion* LAppModel::FindGeneratedExpression(const std::string& name) const
{
    return Find(m_generatedExpressions, name);
}

// Main thread only.
bool LAppModel::HitTestArea(const char* name, float x, float y)
{
    platform::AssertMainThread();
    if (!IsLoaded() || !m_setting || !name) return false;
    for (int i = 0; i < m_setting->GetHitAreasCount(); ++i) {
        const char* areaName = m_setting->GetHitAreaName(i);
        // The first area with that name decides; later areas of the same name are never tested.
        if (areaName && std::strcmp(areaName, name) == 0) return IsHit(m_setting->GetHitAreaId(i), x, y);
    }
    return false;
}

void LAppModel::StartMotionNotify(ACubismMotion* motion)
{
    if (!motion) return;
    if (!IsLoaded()) {
        // Nothing would ever play, finish or delete it.
        ACubismMotion::Delete(motion);
        return;
    }
    // Started with auto-delete, so the motion manager owns the motion from here.
    motion->SetFinishedMotionHandler(OnMotionFinished);
    _motionManager->StartMotionPriority(motion, true, PartSwitchPriority);
}

void LAppModel::OnMotionEvent(const csmString& eventValue)
{
    CubismLogInfo("%s is fired on LAppModel!!", eventValue.c_str());
}
