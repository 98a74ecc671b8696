#include "app/LAppDelegate.h"

// GLEW before GLFW: it must see the GL header first.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>

#include "app/AlphaMaskReader.h"
#include "app/LAppPal.h"
#include "base/Log.h"
#include "bilibili/Toast.h"
#include "game/TaskScheduler.h"
#include "pet/AudioManager.h"
#include "panel/PanelServer.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/WindowSystem.h"
#include "state/DataManager.h"

namespace {

// Side of the pet window at scale 1.0, in pixels.
constexpr int BaseWindowSize = 512;
constexpr float MinScale = 0.1f;
constexpr float MaxScale = 8.0f;
// The input shape follows the drawn frame at most this often (seconds).
constexpr double InputShapePeriod = 0.25;
// How long a pass waits for events while the pet is hidden (seconds).
constexpr double HiddenWaitSeconds = 0.1;
// Every this many seconds an idle sound may play.
constexpr double IdleSoundPeriod = 30.0;

// Guards the object against other threads: they hold it shared through a
// Handle, ReleaseInstance takes it alone. Only the main thread writes
// g_instance, so the main thread reads it without the lock.
std::shared_mutex g_instanceMutex;
LAppDelegate* g_instance = nullptr;

// A stored scale that cannot size a window (not a number, infinite, 0 or
// less, or far out of range) would make the window fail to open at every
// later start; the window then takes the size of scale 1.0, while the stored
// value stays as the user left it.
int WindowSizeForScale(float scale)
{
    if (!std::isfinite(scale) || scale < MinScale || scale > MaxScale) scale = 1.0f;
    return static_cast<int>(BaseWindowSize * scale);
}

platform::WindowSystem& Windows()
{
    return *platform::Get().windowSystem;
}

uint64_t PackPos(int x, int y)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

void UnpackPos(uint64_t packed, int& x, int& y)
{
    x = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
    y = static_cast<int32_t>(static_cast<uint32_t>(packed));
}

}  // namespace

// Main thread only.
LAppDelegate* LAppDelegate::GetInstance()
{
    platform::AssertMainThread();
    if (!g_instance) {
        std::unique_lock lock(g_instanceMutex);
        g_instance = new LAppDelegate();
    }
    return g_instance;
}

LAppDelegate::Handle LAppDelegate::GetExisting()
{
    Handle handle;
    handle.m_lock = std::shared_lock(g_instanceMutex);
    handle.m_app = g_instance;
    if (!handle.m_app) handle.m_lock.unlock();
    return handle;
}

// Main thread only.
void LAppDelegate::ReleaseInstance()
{
    platform::AssertMainThread();
    std::unique_lock lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

LAppDelegate::LAppDelegate() : m_maskReader(std::make_unique<AlphaMaskReader>()) {}

LAppDelegate::~LAppDelegate() = default;

// Main thread only.
bool LAppDelegate::Initialize()
{
    platform::AssertMainThread();
    Log(LogDebug, "[LAppDelegate]START");
    if (!platform::HasServices() || !platform::Get().windowSystem) {
        Log(LogError, "[LAppDelegate]No window system service is installed");
        return false;
    }

    // First use of the game state; it logs its own failure.
    DataManager* data = nullptr;
    try {
        data = DataManager::GetInstance();
    } catch (const std::exception&) {
        return false;
    }

    // The getters leave their outputs alone when they add a missing table, so
    // the defaults of this object apply for that run.
    int x = 400;
    int y = 400;
    data->GetWindowPos(x, y);
    RecordWindowPos(x, y);
    float storedScale = scale;
    bool storedGreen = green;
    bool storedRateLimit = rateLimit;
    data->GetDisplayConfig(storedScale, storedGreen, storedRateLimit);
    scale = storedScale;
    green = storedGreen;
    rateLimit = storedRateLimit;
    m_followList = data->GetFollowList();
    bool storedDynamic = dynamic;
    bool storedLive = live;
    bool storedUpdate = update;
    data->GetNotifyConfig(storedDynamic, storedLive, storedUpdate);
    dynamic = storedDynamic;
    live = storedLive;
    update = storedUpdate;

    int size = WindowSizeForScale(scale);
    m_sizedFor = size;

    // The sound system starts before the window library, so that the
    // window's first position can be handed to it.
    m_audio = AudioManager::GetInstance();
    m_audio->Initialize();

    if (!glfwInit()) return false;
    // A task posted from another thread wakes a loop that waits for events.
    platform::SetMainThreadWakeup([] { Windows().Wake(); });

    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            m_screenWidth = mode->width;
            m_screenHeight = mode->height;
        }
    }
    Log(LogDebug, "[LAppDelegate]Get Execute Path");

    if (!CreatePetWindow(size)) {
        Log(LogError, "[LAppDelegate]Can't create GLFW window.");
        AbortWindow();
        return false;
    }

    platform::WindowSystem& windows = Windows();
    glfwSetWindowAttrib(m_window, GLFW_DECORATED, GLFW_FALSE);
    m_cursor = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    if (m_cursor) glfwSetCursor(m_window, m_cursor);
    glfwSetWindowPos(m_window, x, y);
    windows.Attach(m_window);
    m_hwnd = windows.NativeHandle();

    // No taskbar button unless the background is green; transparent pixels
    // let the mouse through, which the first drawn frame sets up. Green: the
    // whole window takes the mouse.
    windows.SetTaskbarButton(green);
    if (green) windows.ClearInputMask();
    m_nextMaskRead = 0.0;
    windows.Show();

    glfwMakeContextCurrent(m_window);
    m_appliedRateLimit = rateLimit;
    glfwSwapInterval(m_appliedRateLimit ? 2 : 1);

    if (glewInit() != GLEW_OK) {
        Log(LogError, "[LAppDelegate]Can't Initilize Glew.");
        AbortWindow();
        return false;
    }

    // Premultiplied alpha.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_MULTISAMPLE);

    // Other threads save the settings with the position recorded here.
    glfwSetWindowPosCallback(m_window, [](GLFWwindow*, int newX, int newY) {
        if (g_instance) g_instance->RecordWindowPos(newX, newY);
    });

    glfwGetWindowSize(m_window, &m_lastWidth, &m_lastHeight);
    m_audio->UpdatePosition(x, y, m_lastWidth, m_lastHeight, m_screenWidth, m_screenHeight);

    // The tray icon, then the view, the model framework and the model come
    // here, with the context current; the frame clock starts after the model
    // has loaded, so that its first frame does not count the loading time.
    LAppPal::UpdateFrameTime();

    // Every random choice of the program uses the C generator.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // The threads (panel server, account watcher, task scheduler) start last,
    // once everything they may call exists. A failed bind leaves the program
    // without its panel; a thread that cannot start ends start-up.
    try {
        PanelServer::GetInstance().Start();
    } catch (const std::exception&) {
        return false;
    }

    // The account watcher comes here; until it exists, the toast set-up that
    // it starts with runs on its own.
    SetUpToasts();

    if (!StartGameScheduler()) return false;
    return true;
}

// Main thread only.
bool LAppDelegate::CreatePetWindow(int size)
{
    platform::AssertMainThread();
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    glfwWindowHint(GLFW_SAMPLES, 4);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    // Hidden until it is placed and has its states, so that a window manager
    // maps it once, where it belongs.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    m_window = glfwCreateWindow(size, size, "Zibu", nullptr, nullptr);
    if (!m_window) return false;

    platform::WindowSystem& windows = Windows();
    if (!windows.HasAlphaChannel(m_window)) {
        // Some servers have no multisampled visual with alpha (Xvfb is one):
        // a see-through pet matters more than smooth edges.
        glfwWindowHint(GLFW_SAMPLES, 0);
        if (GLFWwindow* plain = glfwCreateWindow(size, size, "Zibu", nullptr, nullptr)) {
            if (windows.HasAlphaChannel(plain)) {
                glfwDestroyWindow(m_window);
                m_window = plain;
            } else {
                glfwDestroyWindow(plain);
            }
        }
    }
    return true;
}

// Main thread only.
void LAppDelegate::AbortWindow()
{
    platform::AssertMainThread();
    if (m_window) Windows().Detach();
    platform::SetMainThreadWakeup(nullptr);
    glfwTerminate();
    m_window = nullptr;
    m_cursor = nullptr;
    m_hwnd = 0;
}

// Main thread only.
void LAppDelegate::Run()
{
    platform::AssertMainThread();
    if (!m_window) {
        // Nothing was started; main only calls Run after a good start-up.
        ReleaseInstance();
        return;
    }
    m_lastIdleCheck = glfwGetTime();
    m_lastScale = scale;
    m_audio->PlayFromCategory(SoundStart, std::rand());

    while (!glfwWindowShouldClose(m_window) && !m_exitRequested) RunPass();
    Shutdown();
}

// Main thread only.
void LAppDelegate::RunPass()
{
    platform::AssertMainThread();
    if (m_visible) {
        DrawFrame();
    } else {
        // Nothing paces a hidden pet: wait for events instead of spinning.
        Windows().WaitEvents(HiddenWaitSeconds);
    }
    glfwPollEvents();
    platform::PumpMainThread();

    if (IdleSoundDue()) m_audio->PlayRandomOf(SoundIdle);
    ApplyScaleChange();
}

// Main thread only.
void LAppDelegate::DrawFrame()
{
    platform::AssertMainThread();
    bool limit = rateLimit;
    if (limit != m_appliedRateLimit) {
        glfwSwapInterval(limit ? 2 : 1);
        m_appliedRateLimit = limit;
    }

    int width = 0;
    int height = 0;
    glfwGetWindowSize(m_window, &width, &height);
    if (!m_evenPass) {
        int x = 0;
        int y = 0;
        glfwGetWindowPos(m_window, &x, &y);
        RecordWindowPos(x, y);
        m_audio->UpdatePosition(x, y, width, height, m_screenWidth, m_screenHeight);
    }
    if ((width != m_lastWidth || height != m_lastHeight) && width > 0 && height > 0) {
        LogInfo("wsize: %d %d", width, height);
        m_lastWidth = width;
        m_lastHeight = height;
        glViewport(0, 0, width, height);
    }

    bool greenNow = green;
    float g = greenNow ? 1.0f : 0.0f;
    glClearColor(0.0f, g, 0.0f, g);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    LAppPal::UpdateFrameTime();

    if (!greenNow) UpdateInputShape(width, height);
    glfwSwapBuffers(m_window);
    Windows().PaceFrame(m_appliedRateLimit ? 2 : 1);
    m_evenPass = !m_evenPass;
    ++m_drawnFrames;
}

// Main thread only. Reads the frame before it is swapped away; a few times a
// second is enough for the mouse and keeps the read-back off most frames.
void LAppDelegate::UpdateInputShape(int width, int height)
{
    platform::AssertMainThread();
    if (!m_maskReader->Usable()) return;
    double now = glfwGetTime();
    if (now < m_nextMaskRead) return;
    m_nextMaskRead = now + InputShapePeriod;
    platform::InputMask mask;
    if (m_maskReader->Read(width, height, mask)) {
        Windows().SetInputMask(mask, width, height);
    } else {
        // Better a pet that always takes the mouse than one that never does.
        Windows().ClearInputMask();
    }
}

// Main thread only. While "idle_audio" is off the timer does not advance.
bool LAppDelegate::IdleSoundDue()
{
    platform::AssertMainThread();
    double now = glfwGetTime();
    if (now - m_lastIdleCheck <= IdleSoundPeriod) return false;
    try {
        if (!DataManager::GetInstance()->GetConfigBool("audio", "idle_audio", true)) return false;
    } catch (const std::exception&) {
        return false;
    }
    m_lastIdleCheck = now;
    return std::rand() % 100 >= 90;
}

// Main thread only. The next drawn pass sees the new size.
void LAppDelegate::ApplyScaleChange()
{
    platform::AssertMainThread();
    float current = scale;
    // A scale that is not a number never equals the last one: it counts as a
    // change, but resizes only when the size it stands for differs.
    if (current == m_lastScale) return;
    m_lastScale = current;
    int size = WindowSizeForScale(current);
    if (size == m_sizedFor) return;
    m_sizedFor = size;
    glfwSetWindowSize(m_window, size, size);
}

// Main thread only.
void LAppDelegate::SetPetWindowVisible(bool show)
{
    platform::AssertMainThread();
    m_visible = show;
    if (!m_window) return;
    if (show) {
        Windows().Show();
    } else {
        Windows().Hide();
    }
}

void LAppDelegate::ShowGamePanel()
{
    // The panel window belongs to the main thread; a toast click arrives on
    // another one.
    platform::RunOnMainThread([] {
        if (!g_instance) return;
        // The panel window is shown here once it is built.
    });
}

// Main thread only.
void LAppDelegate::ToggleGamePanel()
{
    platform::AssertMainThread();
    // Without a panel window there is nothing to toggle.
}

void LAppDelegate::SetGreenScreen(bool on)
{
    green = on;
    if (platform::IsMainThread()) {
        ApplyGreenScreen();
        return;
    }
    platform::RunOnMainThread([] {
        // The object may be gone by the time the main thread runs this.
        if (g_instance) g_instance->ApplyGreenScreen();
    });
}

// Main thread only. Follows the latest value, so that quick changes end in
// the last one.
void LAppDelegate::ApplyGreenScreen()
{
    platform::AssertMainThread();
    if (!m_window) return;
    bool on = green;
    Windows().SetTaskbarButton(on);
    if (on) {
        Windows().ClearInputMask();
    } else {
        m_nextMaskRead = 0.0;
    }
}

void LAppDelegate::SetRateLimit(bool on)
{
    rateLimit = on;
}

void LAppDelegate::RecordWindowPos(int x, int y)
{
    m_windowPos = PackPos(x, y);
}

void LAppDelegate::SaveSettings()
{
    if (platform::IsMainThread() && m_window) {
        int x = 0;
        int y = 0;
        glfwGetWindowPos(m_window, &x, &y);
        RecordWindowPos(x, y);
    }
    int x = 0;
    int y = 0;
    UnpackPos(m_windowPos, x, y);
    try {
        DataManager* data = DataManager::GetInstance();
        data->SetWindowPos(x, y);
        data->SetDisplayConfig(scale, green, rateLimit);
        data->SetNotifyConfig(dynamic, live, update);
        data->SaveConfig();
    } catch (const std::exception& e) {
        Log(LogError, "[LAppDelegate]Cannot save the settings: %s", e.what());
        return;
    }
    Log(LogDebug, "[LAppDelegate]Setting Saved");
}

// Main thread only. The order matters: settings first, GL objects while the
// context is current, then the window, the log file, the object itself.
void LAppDelegate::Shutdown()
{
    platform::AssertMainThread();
    SaveSettings();

    m_maskReader->Release();

    Windows().Detach();
    glfwDestroyWindow(m_window);
    m_window = nullptr;
    m_cursor = nullptr;
    // Nothing may wake a terminated window library.
    platform::SetMainThreadWakeup(nullptr);
    glfwTerminate();

    AudioManager::GetInstance()->ReleaseSystem();
    AudioManager::DestroyInstance();
    m_audio = nullptr;

    CloseLogFile();
    ReleaseInstance();
}
