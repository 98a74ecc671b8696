#include "pet/LAppLive2DManager.h"

#include <cmath>

#include "app/LAppPal.h"
#include "base/Log.h"
#include "cubism/CubismMatrix44.h"
#include "pet/LAppModel.h"
#include "platform/MainThread.h"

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
    loading->LoadModelSetting(ModelFolder, ModelSettingFile, m_textures);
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
        model->DrawModel(projection);
    }
}

void LAppLive2DManager::ClampLookTarget(float& x, float& y)
{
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
}

// Main thread only.
void LAppLive2DManager::HandleDrag(float x, float y)
{
    platform::AssertMainThread();
    ClampLookTarget(x, y);
    for (const auto& model : m_models) model->SetDragging(x, y);
}

// Main thread only.
void LAppLive2DManager::HandleTap(float x, float y)
{
    platform::AssertMainThread();
    Log(LogDebug, "[Live2DManager]Tap point: {x:%.2f y:%.2f}", x, y);
}

// Main thread only.
void LAppLive2DManager::SetDragState(bool dragging)
{
    platform::AssertMainThread();
    for (const auto& model : m_models) model->SetDragState(dragging);
}
