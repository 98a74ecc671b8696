#include "pet/LAppLive2DManager.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/AppPaths.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Random.h"
#include "base/TextConv.h"
#include "cubism/CubismMatrix44.h"
#include "cubism/CubismModelSettingJson.h"
#include "pet/AudioManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppPal.h"
#include "pet/LAppTextureManager.h"
#include "pet/PartStateManager.h"
#include "platform/MainThread.h"
#include "state/DataManager.h"

namespace {

// The model is drawn at 0.9 of the window's half size, so that its edges keep
// clear of the window's.
constexpr float ProjectionScale = 0.9f;

// Written under the model lock; the main thread, the only writer, may read it
// without.
LAppLive2DManager* g_instance = nullptr;

std::mutex g_soundSourceMutex;
std::function<bool()> g_soundPlaying;

bool SoundPlaying()
{
    std::lock_guard lock(g_soundSourceMutex);
    return g_soundPlaying && g_soundPlaying();
}

// Main thread only.
std::function<void()> g_panelToggle;

constexpr const char* HairBall = "HitAreaHairBall";
// Of 100 taps, this many answer with a random reaction, wherever they land.
constexpr int ReactionChance = 95;

// The touch sounds, tested in this order; a hit is logged by the row's first
// name.
struct TouchArea {
    const char* names[2];
    const char* sound;
};
constexpr TouchArea TouchAreas[] = {
    {{"HitAreaHead", nullptr}, "resources/audios/t_head.mp3"},
    {{"HitAreaEarL", "HitAreaEarR"}, "resources/audios/t_ears.mp3"},
    {{"HitAreaArmsL", "HitAreaArmsR"}, "resources/audios/t_arms.mp3"},
    {{"HitAreaLegs", nullptr}, "resources/audios/t_legs.mp3"},
    {{"HitAreaTail", nullptr}, "resources/audios/t_tail.mp3"},
};

bool TouchSoundsOn()
{
    try {
        return DataManager::GetInstance()->Config()->GetConfigBool("audio", "touch_audio", true);
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

std::recursive_mutex& LAppLive2DManager::ModelLock()
{
    // Outlives the manager: a request thread that comes after the shutdown
    // finds the lock, and then no manager.
    static std::recursive_mutex lock;
    return lock;
}

// Main thread only.
LAppLive2DManager* LAppLive2DManager::GetInstance(LAppTextureManager* textures)
{
    platform::AssertMainThread();
    // Only start-up passes the textures: no later caller, and no caller after
    // the shutdown, creates a manager (and loads the model) again.
    if (g_instance || !textures) return g_instance;
    // The model loads without the lock held: loading reads the stored part
    // values, and no store access may happen under the model lock. No other
    // thread can reach the manager before it is published.
    auto* manager = new LAppLive2DManager(*textures);
    manager->LoadDefaultModel();
    std::lock_guard lock(ModelLock());
    g_instance = manager;
    return g_instance;
}

LAppLive2DManager::Access LAppLive2DManager::LockExisting()
{
    Access access;
    access.m_lock = std::unique_lock(ModelLock());
    access.m_manager = g_instance;
    if (!access.m_manager) access.m_lock.unlock();
    return access;
}

// Main thread only.
void LAppLive2DManager::DestroyInstance()
{
    platform::AssertMainThread();
    std::lock_guard lock(ModelLock());
    delete g_instance;
    g_instance = nullptr;
}

void LAppLive2DManager::SetSoundPlayingSource(std::function<bool()> source)
{
    std::lock_guard lock(g_soundSourceMutex);
    g_soundPlaying = std::move(source);
}

// Main thread only.
void LAppLive2DManager::SetPanelToggle(std::function<void()> toggle)
{
    platform::AssertMainThread();
    g_panelToggle = std::move(toggle);
}

LAppLive2DManager::LAppLive2DManager(LAppTextureManager& textures) : m_textures(textures) {}

LAppLive2DManager::~LAppLive2DManager()
{
    ReleaseModels();
}

LAppModel* LAppLive2DManager::ModelAt(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_models.size()) return nullptr;
    return m_models[static_cast<size_t>(index)].get();
}

// Main thread only.
void LAppLive2DManager::ReleaseModels()
{
    platform::AssertMainThread();
    std::lock_guard lock(ModelLock());
    m_models.clear();
}

// Main thread only.
void LAppLive2DManager::CaptureViewports()
{
    platform::AssertMainThread();
    for (const auto& model : m_models) model->CaptureViewport();
}

// Main thread only.
void LAppLive2DManager::PrefetchDefaultModel(LAppTextureManager& textures)
{
    platform::AssertMainThread();
    // Out of memory here, the model's load reads everything itself.
    try {
        const std::string folder = ResourcePath(ModelFolder);
        std::string setting;
        if (ReadWholeFile(folder + ModelSettingFile, setting)) return;
        for (const std::string& name : Csm::CubismModelSettingJson::TextureFileNames(
                 reinterpret_cast<const Csm::csmByte*>(setting.data()), static_cast<Csm::csmSizeInt>(setting.size()))) {
            if (!name.empty()) textures.Prefetch(folder + name);
        }
    } catch (const std::exception& e) {
        Log(LogWarn, "[Live2DManager]Cannot ask for the model's textures ahead: %s", e.what());
    }
}

// Main thread only.
void LAppLive2DManager::LoadDefaultModel()
{
    platform::AssertMainThread();
    ReleaseModels();
    auto model = std::make_unique<LAppModel>();
    LAppModel* loading = model.get();
    {
        std::lock_guard lock(ModelLock());
        m_models.push_back(std::move(model));
    }
    loading->LoadModelSetting(ResourcePath(ModelFolder).c_str(), ModelSettingFile, m_textures);
}

// Main thread only.
std::string LAppLive2DManager::FailedModelFile() const
{
    platform::AssertMainThread();
    const LAppModel* model = m_models.empty() ? nullptr : m_models.front().get();
    if (model && !model->FailedFile().empty()) return model->FailedFile();
    if (model && model->IsLoaded()) return {};
    return ResourcePath(ModelFolder) + ModelSettingFile;
}

// Main thread only.
void LAppLive2DManager::UpdateAndDrawModels()
{
    platform::AssertMainThread();
    const float delta = LAppPal::DeltaTime();
    const bool soundPlaying = SoundPlaying();
    Csm::CubismMatrix44 projection;
    for (const auto& model : m_models) {
        projection.LoadIdentity();
        // No correction for the aspect ratio: the pet window is square.
        projection.Scale(ProjectionScale, ProjectionScale);
        {
            std::lock_guard lock(ModelLock());
            model->UpdateFrame(delta, soundPlaying);
        }
        // A switch that ended in this update is stored now, outside the lock.
        PartStateManager::GetInstance()->WritePendingSnapshot();
        model->DrawModel(projection);
    }
}

bool LAppLive2DManager::ClampLookTarget(float& x, float& y)
{
    // An infinite length has no direction to keep (inf / inf is not a number).
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // Both divided by the same length, so the direction stays.
    if (std::fabs(x) > 1.0f) {
        const float length = std::fabs(x);
        x /= length;
        y /= length;
    }
    if (std::fabs(y) > 1.0f) {
        const float length = std::fabs(y);
        x /= length;
        y /= length;
    }
    return true;
}

// Main thread only.
void LAppLive2DManager::HandleDrag(float x, float y)
{
    platform::AssertMainThread();
    // A pointer position that is not finite is no target: the gaze keeps its own.
    if (!ClampLookTarget(x, y)) return;
    for (const auto& model : m_models) model->SetDragging(x, y);
}

// Main thread only.
void LAppLive2DManager::HandleTap(float x, float y)
{
    platform::AssertMainThread();
    Log(LogDebug, "[Live2DManager]Tap point: {x:%.2f y:%.2f}", x, y);
    for (const auto& model : m_models) {
        if (model->HitTestArea(HairBall, x, y)) {
            Log(LogDebug, "[Live2DManager]Hit area: [%s]", HairBall);
            if (g_panelToggle) g_panelToggle();
            return;
        }
        if (!TouchSoundsOn()) return;
        const int draw = RandomDraw();
        if (draw % 100 < ReactionChance) {
            AudioManager::GetInstance()->PlayRandomOf(SoundReaction);
            return;
        }
        for (const TouchArea& area : TouchAreas) {
            for (const char* name : area.names) {
                if (!name || !model->HitTestArea(name, x, y)) continue;
                Log(LogDebug, "[Live2DManager]Hit area: [%s]", area.names[0]);
                AudioManager::GetInstance()->PlayFile(Utf8ToWide(ResourcePath(area.sound)));
                return;
            }
        }
    }
}

void LAppLive2DManager::SwitchClothesOfExisting(int32_t n)
{
    if (Access access = LockExisting()) access->SwitchClothes(n);
}

void LAppLive2DManager::SwitchClothes(int n)
{
    Log(LogDebug, "[Live2DManager]Switch clothes %lld", static_cast<long long>(n) + 1);
    // Other numbers name no part.
    if (n < 0 || n > 2) return;
    PartStateManager::GetInstance()->SetState("ParamCloth" + std::to_string(n + 1), true);
}

// Main thread only.
void LAppLive2DManager::SetDragState(bool dragging)
{
    platform::AssertMainThread();
    for (const auto& model : m_models) model->SetDragState(dragging);
}
