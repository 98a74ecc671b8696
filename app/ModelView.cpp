#include "app/ModelView.h"

#include <GL/glew.h>

#include <cmath>
#include <ctime>
#include <exception>
#include <mutex>

#include "app/MenuSprite.h"
#include "app/RingSprite.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppTextureManager.h"
#include "platform/MainThread.h"
#include "state/DataManager.h"

namespace {

// Limits the view matrix carries; nothing scales or moves the view, so its
// inverse is the identity.
constexpr float ViewMaxScale = 2.0f;
constexpr float ViewMinScale = 0.8f;
constexpr float ViewMaxScreen = 2.0f;

}  // namespace

void ModelView::TouchTracker::Begin(float x, float y)
{
    startX = currentX = x;
    startY = currentY = y;
}

void ModelView::TouchTracker::Move(float x, float y)
{
    currentX = x;
    currentY = y;
}

ModelView::ModelView()
{
    m_deviceToScreen.LoadIdentity();
    m_viewMatrix.LoadIdentity();
}

// The sprites delete their GL objects: the context must be current.
ModelView::~ModelView() = default;

// Main thread only.
void ModelView::Initialize(int width, int height)
{
    platform::AssertMainThread();
    if (width <= 0 || height <= 0) return;
    m_width = width;
    m_height = height;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Both axes divide by the width: the window is square.
    m_deviceToScreen.LoadIdentity();
    m_deviceToScreen.ScaleRelative(1.0f / w, -1.0f / w);
    m_deviceToScreen.TranslateRelative(-w / 2.0f, -h / 2.0f);

    m_viewMatrix.SetMaxScale(ViewMaxScale);
    m_viewMatrix.SetMinScale(ViewMinScale);
    m_viewMatrix.SetMaxScreenRect(-ViewMaxScreen, ViewMaxScreen, -ViewMaxScreen, ViewMaxScreen);
}

// Main thread only.
void ModelView::InitializeSprites(LAppTextureManager& textures)
{
    platform::AssertMainThread();
    // Loaded once at start-up so that a missing file is reported early.
    textures.LoadPngTexture(ResourcePath("resources/imgs/message.png"));
    m_ring = std::make_unique<RingSprite>(0.55f, 0.8f, 0.05f, 0.1f);
    m_menu = std::make_unique<MenuSprite>();
}

// Main thread only.
void ModelView::MenuPointerMove(float x, float y)
{
    platform::AssertMainThread();
    if (m_menu) m_menu->UpdateSelection(ScreenToModel(TransformScreenX(x)), ScreenToModel(TransformScreenY(y)));
}

// Main thread only.
void ModelView::PointerDown(float x, float y)
{
    platform::AssertMainThread();
    m_tracker.Begin(x, y);
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance();
    if (!manager) return;
    manager->HandleTap(ScreenToModel(TransformScreenX(m_tracker.currentX)),
                       ScreenToModel(TransformScreenY(m_tracker.currentY)));
}

// Main thread only.
void ModelView::PointerMove(float x, float y)
{
    platform::AssertMainThread();
    const float viewX = TransformViewX(TransformScreenX(m_tracker.currentX));
    const float viewY = TransformViewY(TransformScreenY(m_tracker.currentY));
    m_tracker.Move(x, y);
    if (LAppLive2DManager* manager = LAppLive2DManager::GetInstance()) manager->HandleDrag(viewX, viewY);
}

// Main thread only.
void ModelView::PointerUp()
{
    platform::AssertMainThread();
    if (LAppLive2DManager* manager = LAppLive2DManager::GetInstance()) manager->HandleDrag(0.0f, 0.0f);
}

void ModelView::LogWindowSize() const
{
    LogInfo("wsize: %d %d", m_width, m_height);
}

// Main thread only.
void ModelView::Render()
{
    platform::AssertMainThread();
    if (LAppLive2DManager* manager = LAppLive2DManager::GetInstance()) manager->UpdateAndDrawModels();
    if (!m_ring && !m_menu) return;

    float progress = 0.0f;
    try {
        progress = TaskProgress(GetTaskList(), static_cast<int64_t>(std::time(nullptr)));
    } catch (const std::exception&) {
    }
    // The model's renderer finds the vertex array it left.
    GLint vertexArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    if (m_ring) {
        m_ring->SetTargetAlpha(m_cursorActive ? 100 : 0);
        m_ring->SetProgress(progress);
        m_ring->Draw();
    }
    if (m_menu) m_menu->Draw();
    glBindVertexArray(static_cast<GLuint>(vertexArray));
}

float ModelView::TransformScreenX(float deviceX) const
{
    return m_deviceToScreen.TransformX(deviceX);
}

float ModelView::TransformScreenY(float deviceY) const
{
    return m_deviceToScreen.TransformY(deviceY);
}

float ModelView::TransformViewX(float screenX) const
{
    return m_viewMatrix.InvertTransformX(screenX);
}

float ModelView::TransformViewY(float screenY) const
{
    return m_viewMatrix.InvertTransformY(screenY);
}

float ModelView::TaskProgress(const std::vector<std::shared_ptr<GameTask>>& tasks, int64_t now)
{
    std::lock_guard lock(TaskLock());
    for (const auto& task : tasks) {
        if (!task || (task->status != 1 && task->status != 2)) continue;
        const float progress = static_cast<float>(now - task->start_time) / static_cast<float>(task->cost_snapshot);
        // A task with no duration that starts this second (0 / 0), or a clock
        // set back before the start, would give no number or a negative one.
        if (!(progress > 0.0f)) return 0.0f;
        return progress < 1.0f ? progress : 1.0f;
    }
    return 0.0f;
}
