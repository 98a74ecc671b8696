#include "app/LAppDelegate.h"

// GLEW before GLFW: it must see the GL header first.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>

#include "app/AlphaMaskReader.h"
#include "app/DroppedPaths.h"
#include "app/GestureShortcuts.h"
#include "app/MenuSprite.h"
#include "app/ModelView.h"
#include "app/SnapshotImage.h"
#include "app/SnapshotRequests.h"
#include "base/AppPaths.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/Random.h"
#include "base/StartupTimeline.h"
#include "base/TextConv.h"
#include "bilibili/Endpoints.h"
#include "bilibili/Toast.h"
#include "bilibili/UserStateManager.h"
#include "game/TaskScheduler.h"
#include "panel/GamePanel.h"
#include "panel/PanelServer.h"
#include "pet/AudioManager.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "pet/LAppPal.h"
#include "pet/LAppTextureManager.h"
#include "pet/PartStateManager.h"
#include "platform/Dialogs.h"
#include "platform/ExitRequest.h"
#include "platform/Folders.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/Trash.h"
#include "platform/Tray.h"
#include "platform/UriLauncher.h"
#include "platform/WebView.h"
#include "platform/WindowSystem.h"
#include "state/DataManager.h"

namespace fs = std::filesystem;

namespace {

// Side of the pet window at scale 1.0, in pixels.
constexpr int BaseWindowSize = ConfigBounds::BaseWindowSide;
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

// What the user reads when the game state cannot start: the file or folder,
// where in the settings file, and the reason as the library gave it.
std::string StartFailureMessage(const DataStartFailure& failure)
{
    bool settings = failure.path.filename() == "zibu.toml";
    std::string text = std::string("Zibu 无法启动，无法读取") + (settings ? "设置文件" : "游戏数据") + "：\n" +
                       failure.path.string() + "\n";
    if (failure.line > 0) {
        text += "第 " + std::to_string(failure.line) + " 行第 " + std::to_string(failure.column) + " 列：";
    }
    return text + failure.reason;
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

LAppDelegate* LAppDelegate::GetInstance()
{
    platform::AssertMainThread();
    if (!g_instance) {
        {
            std::unique_lock lock(g_instanceMutex);
            g_instance = new LAppDelegate();
        }
        // The panel's routes reach the object through this link, held as a
        // Handle for as long as they use it.
        SetPanelShell({[]() -> std::shared_ptr<PanelShell> {
                           auto handle = std::make_shared<Handle>(GetExisting());
                           if (!*handle) return nullptr;
                           return std::shared_ptr<PanelShell>(handle, &**handle);
                       },
                       [] { return SaveSnapshot(); }});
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

void LAppDelegate::ReleaseInstance()
{
    platform::AssertMainThread();
    std::unique_lock lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

LAppDelegate::LAppDelegate()
    : m_maskReader(std::make_unique<AlphaMaskReader>()), m_view(std::make_unique<ModelView>()),
      m_textures(std::make_unique<LAppTextureManager>()), m_snapshots(std::make_shared<SnapshotRequests>())
{
}

LAppDelegate::~LAppDelegate()
{
    // A start-up that failed never reaches the shutdown that joins them.
    JoinRecyclers(false);
}

bool LAppDelegate::Initialize()
{
    return StartWindow() && FinishStartup();
}

bool LAppDelegate::StartWindow()
{
    platform::AssertMainThread();
    Log(LogDebug, "[LAppDelegate]START");
    if (!platform::HasServices() || !platform::Get().windowSystem) {
        Log(LogError, "[LAppDelegate]No window system service is installed");
        return false;
    }
    // The model's texture is the longest single step before the first
    // frame: it is decoded on a thread of its own while the store opens and
    // the window is made.
    LAppLive2DManager::PrefetchDefaultModel(*m_textures);

    if (!LoadSettings()) return false;
    MarkStartupStep("data_manager");
    // A signal during start-up ends it at the next step boundary; Run then
    // ends the program with the settings saved, as the close button does.
    if (StartupStopped()) return true;

    StartSound();
    // A signal ends the wait for a slow sound device.
    if (StartupStopped()) return true;
    if (!OpenPetWindow()) return false;
    MarkStartupStep("window_create");
    if (!SetUpGl()) return false;
    ConnectInput();
    MarkStartupStep("window_setup_and_gl");
    if (StartupStopped()) return true;

    m_view->Initialize(m_lastWidth, m_lastHeight);
    // The model's texture is far larger than a window of scale 1: it keeps
    // the levels a window of this size draws from.
    m_textures->SetLargestDrawnSide(std::max(m_lastWidth, m_lastHeight));
    StartModel();
    MarkStartupStep("model");
    // The frame clock starts after the model has loaded, so that its first
    // frame does not count the loading time.
    LAppPal::UpdateFrameTime();

    // Every random choice of the program uses the C generator.
    SeedRandom(static_cast<unsigned>(std::time(nullptr)));
    return true;
}

// The first use of the game state, and the settings the window and the
// watcher start from.
bool LAppDelegate::LoadSettings()
{
    platform::AssertMainThread();
    // It logs its own failure; the user is told what and where.
    DataManager* data = nullptr;
    try {
        data = DataManager::GetInstance();
    } catch (const std::exception&) {
        if (std::optional<DataStartFailure> failure = DataManager::LastStartFailure()) {
            std::string where =
                failure->line > 0 ? std::to_string(failure->line) + ":" + std::to_string(failure->column) + ": " : "";
            Log(LogError, "[LAppDelegate]Cannot start with %s: %s%s", failure->path.c_str(), where.c_str(),
                failure->reason.c_str());
            platform::Get().dialogs->MessageBox("错误", StartFailureMessage(*failure));
        }
        return false;
    }

    // The getters leave their outputs alone when they add a missing table, so
    // the defaults of this object apply for that run.
    int x = ConfigBounds::FirstWindowX;
    int y = ConfigBounds::FirstWindowY;
    data->Config()->GetWindowPos(x, y);
    RecordWindowPos(x, y);
    float storedScale = scale;
    bool storedGreen = green;
    bool storedRateLimit = rateLimit;
    data->Config()->GetDisplayConfig(storedScale, storedGreen, storedRateLimit);
    scale = storedScale;
    green = storedGreen;
    rateLimit = storedRateLimit;
    m_followList = data->Config()->GetFollowList();
    bool storedDynamic = dynamic;
    bool storedLive = live;
    bool storedUpdate = update;
    data->Config()->GetNotifyConfig(storedDynamic, storedLive, storedUpdate);
    dynamic = storedDynamic;
    live = storedLive;
    update = storedUpdate;
    // Read once so that every setting stands in the file from the first save
    // on, where a user who opens it looks for it: the sound settings are
    // otherwise read only by the panel, dropfile only by a drop, track only
    // by a drawn frame. On a missing [other] the first read only adds the
    // table: track is read again after dropfile, so that a run that ends
    // before its first frame saves both keys.
    int volume = 0;
    bool mute = false;
    bool idleAudio = false;
    bool touchAudio = false;
    data->Config()->GetAudioConfig(volume, mute, idleAudio, touchAudio);
    data->Config()->GetTrack();
    data->Config()->GetDropFile();
    data->Config()->GetTrack();
    m_sizedFor = WindowSizeForScale(scale);
    return true;
}

// Before the window library, so that the window's first position can be
// handed to it.
void LAppDelegate::StartSound()
{
    platform::AssertMainThread();
    m_audio = AudioManager::GetInstance();
    m_audio->Initialize();
    // The mouth flaps while a sound plays.
    LAppLive2DManager::SetSoundPlayingSource([audio = m_audio] { return audio->IsPlaying(); });
}

// The window library and the pet window, placed where the settings say and
// shown.
bool LAppDelegate::OpenPetWindow()
{
    platform::AssertMainThread();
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
    MarkStartupStep("glfw_init");

    if (!CreatePetWindow(m_sizedFor)) {
        Log(LogError, "[LAppDelegate]Can't create GLFW window.");
        AbortWindow();
        return false;
    }

    int x = 0;
    int y = 0;
    UnpackPos(m_windowPos, x, y);
    platform::WindowSystem& windows = Windows();
    glfwSetWindowAttrib(m_window, GLFW_DECORATED, GLFW_FALSE);
    m_cursor = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    if (m_cursor) glfwSetCursor(m_window, m_cursor);
    glfwSetWindowPos(m_window, x, y);
    m_requestedX = x;
    m_requestedY = y;
    windows.Attach(m_window);
    m_hwnd = windows.NativeHandle();

    // No taskbar button unless the background is green; transparent pixels
    // let the mouse through, which the second drawn frame sets up. Green: the
    // whole window takes the mouse.
    windows.SetTaskbarButton(green);
    if (green) windows.ClearInputMask();
    m_nextMaskRead = 0.0;
    windows.Show();
    return true;
}

// The window's GL context, its loader and the GL state every frame keeps.
bool LAppDelegate::SetUpGl()
{
    platform::AssertMainThread();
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
    return true;
}

// The window's callbacks, and the first window size and position the view
// and the sound take.
void LAppDelegate::ConnectInput()
{
    platform::AssertMainThread();
    // Other threads save the settings with the position recorded here.
    glfwSetWindowPosCallback(m_window, [](GLFWwindow*, int newX, int newY) {
        if (g_instance) g_instance->RecordWindowPos(newX, newY);
    });

    glfwSetMouseButtonCallback(m_window, MouseButtonCallback);
    glfwSetDropCallback(m_window, DropCallback);
    glfwSetCursorPosCallback(m_window, CursorPosCallback);

    glfwGetWindowSize(m_window, &m_lastWidth, &m_lastHeight);
    int x = 0;
    int y = 0;
    UnpackPos(m_windowPos, x, y);
    m_audio->UpdatePosition(x, y, m_lastWidth, m_lastHeight, m_screenWidth, m_screenHeight);
}

bool LAppDelegate::FinishStartup()
{
    platform::AssertMainThread();
    if (m_startupFinished) return true;
    m_startupFinished = true;
    if (!m_window || StartupStopped()) return true;
    // The radial menu and the ring show on the user's gestures, never on the
    // first frame.
    m_view->InitializeSprites(*m_textures);
    MarkStartupStep("sprites");
    AddTrayIcon();
    SetWindowIcon();
    MarkStartupStep("tray");

    if (StartupStopped()) return true;
    // The threads (panel server, account watcher, task scheduler) start last,
    // once everything they may call exists. A failed bind leaves the program
    // without its panel; a thread that cannot start ends start-up.
    PanelServer& server = PanelServer::GetInstance();
    try {
        server.Start();
    } catch (const std::exception&) {
        return false;
    }
    MarkStartupStep("panel_server");

    // The panel window loads its page now, hidden, so that it is ready when
    // first shown. When the server could not listen, whatever answers on the
    // port is not ours: the window says so instead.
    if (platform::WebViewRuntime* runtime = platform::Get().webView.get()) {
        int port = server.Port();
        m_panel = std::make_unique<GamePanel>(
            m_hwnd, *runtime, AppDataPath("/GamePanelData"), port != 0 ? port : PanelServer::DefaultPort,
            port != 0 ? std::nullopt : std::optional<int>(server.ListenError().value_or(0)));
    }

    // A toast click shows the panel; a click after the object is gone must
    // never make a new one.
    SetToastPanelAction([] {
        if (LAppDelegate::Handle app = LAppDelegate::GetExisting()) app->ShowGamePanel();
    });
    // The account watcher: it sets up the toasts, waits for the signing keys,
    // makes the hidden cookie window and starts its thread. The panel's
    // routes reach it only once it has started.
    if (!StartAccountWatcher()) return false;
    // Waits for the project site (1 s to connect at most); every outcome
    // goes on with start-up.
    UserStateManager::CheckUpdate(update);

    MarkStartupStep("toasts");
    if (!StartGameScheduler()) return false;
    MarkStartupStep("scheduler");
    return true;
}

bool LAppDelegate::StartAccountWatcher()
{
    platform::AssertMainThread();
    if (m_userStates) return true;
    auto users = std::make_unique<UserStateManager>(live, dynamic);
    if (!users->Start(m_followList, platform::Get().webView.get(), AppDataPath("/CookieWindowData"))) return false;
    m_userStates = std::move(users);
    m_publishedUserStates = m_userStates.get();
    return true;
}

bool LAppDelegate::CheckCharacter()
{
    platform::AssertMainThread();
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance();
    // Start-up stopped by a signal before the model: nothing to check.
    if (!m_window || !manager) return true;
    std::string failed = manager->FailedModelFile();
    if (failed.empty()) return true;
    std::error_code ec;
    fs::path file = fs::absolute(failed, ec);
    if (ec) file = failed;
    Log(LogError, "[LAppDelegate]Cannot load the character: %s", file.c_str());

    // GL objects go while the context is current, then the window, so that
    // the box does not stand beside an empty square.
    ReleaseModel();
    m_textures->ReleaseAll();
    AbortWindow();
    platform::Get().dialogs->MessageBox("错误", "无法加载角色模型，Zibu 无法显示宠物：\n" + file.string());
    return false;
}

// With the GL context current. A model that cannot be loaded is found by
// CheckCharacter.
void LAppDelegate::StartModel()
{
    platform::AssertMainThread();
    // Every framework message reaches the log.
    m_cubismOption.LogFunction = LogMessage;
    m_cubismOption.LoggingLevel = Csm::CubismFramework::Option::LogLevel_Verbose;
    Csm::CubismFramework::StartUp(&m_allocator, &m_cubismOption);
    Csm::CubismFramework::Initialize();
    LAppLive2DManager::GetInstance(m_textures.get());
    // A tap on the hair ball opens or closes the panel.
    LAppLive2DManager::SetPanelToggle([this] { ToggleGamePanel(); });
    // Writing "clothes.current" (on a panel thread) switches the clothes.
    DataManager::SetClothesHandler(LAppLive2DManager::SwitchClothesOfExisting);
}

bool LAppDelegate::CreatePetWindow(int size)
{
    platform::AssertMainThread();
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 16);
    // Some servers have no multisampled visual with alpha (Xvfb is one): a
    // see-through pet matters more than smooth edges. Asked before the window
    // is made, so that start-up makes one window and one GL context, not two.
    glfwWindowHint(GLFW_SAMPLES, Windows().HasMultisampledAlphaVisual(4) ? 4 : 0);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    // Hidden until it is placed and has its states, so that a window manager
    // maps it once, where it belongs.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    m_window = glfwCreateWindow(size, size, "Zibu", nullptr, nullptr);
    if (!m_window) return false;

    platform::WindowSystem& windows = Windows();
    if (!windows.HasAlphaChannel(m_window)) {
        // The visual GLFW chose has no alpha after all: try once more
        // without multisampling.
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

bool LAppDelegate::StartupStopped()
{
    platform::AssertMainThread();
    if (!platform::ProgramExitRequested()) return false;
    LogInfo("[LAppDelegate]Start-up stopped by a signal");
    return true;
}

// The model and the framework under it, with what reaches the model from
// other subsystems; with the GL context current.
void LAppDelegate::ReleaseModel()
{
    platform::AssertMainThread();
    DataManager::SetClothesHandler(nullptr);
    LAppLive2DManager::SetPanelToggle(nullptr);
    LAppLive2DManager::DestroyInstance();
    if (Csm::CubismFramework::IsStarted()) Csm::CubismFramework::Dispose();
}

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

bool LAppDelegate::Run()
{
    platform::AssertMainThread();
    if (!m_window) {
        // Start-up stopped on a signal before the window existed.
        SaveSettings();
        CloseLogFile();
        ReleaseInstance();
        return true;
    }
    m_lastIdleCheck = glfwGetTime();
    m_lastScale = scale;
    if (LAppLive2DManager* manager = LAppLive2DManager::GetInstance()) manager->CaptureViewports();
    m_audio->PlayFromCategory(SoundStart, RandomDraw());

    auto running = [this] {
        return !glfwWindowShouldClose(m_window) && !m_exitRequested && !platform::ProgramExitRequested();
    };
    if (!m_startupFinished) {
        // The pet shows before the rest of start-up runs.
        if (running()) RunPass();
        if (!FinishStartup()) return false;
    }
    while (running()) RunPass();
    if (platform::ProgramExitRequested()) LogInfo("[LAppDelegate]Exit requested by a signal");
    Shutdown();
    return true;
}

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
    JoinRecyclers(true);

    if (IdleSoundDue()) m_audio->PlayRandomOf(SoundIdle);
    ApplyScaleChange();
}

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
        m_view->Initialize(width, height);
        m_view->LogWindowSize();
        m_lastWidth = width;
        m_lastHeight = height;
        m_textures->SetLargestDrawnSide(std::max(width, height));
        glViewport(0, 0, width, height);
        // The renderer returns to this viewport after its mask pass.
        if (LAppLive2DManager* manager = LAppLive2DManager::GetInstance()) manager->CaptureViewports();
    }
    if (!m_evenPass) LookAtCursor();

    bool greenNow = green;
    float g = greenNow ? 1.0f : 0.0f;
    glClearColor(0.0f, g, 0.0f, g);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    LAppPal::UpdateFrameTime();
    // The ring shows while the cursor moves over the pet, and 3 s after.
    m_view->SetCursorActive(m_lastCursorMove > 0 && glfwGetTime() - m_lastCursorMove <= 3.0);
    m_view->Render();

    // The frame is read before the swap: after it, the back buffer's content
    // is undefined and the front buffer cannot be read reliably.
    if (m_snapshots->Pending()) WriteSnapshot();
    // Not on the first frame: the first read has a software GL compile its
    // blit and mipmap code, a tenth of a second before the pet shows.
    if (!greenNow && m_drawnFrames > 0) UpdateInputShape(width, height);
    glfwSwapBuffers(m_window);
    Windows().PaceFrame(m_appliedRateLimit ? 2 : 1);
    m_evenPass = !m_evenPass;
    ++m_drawnFrames;
}

// The model looks at the cursor, wherever it is, when the "track" setting
// is on.
void LAppDelegate::LookAtCursor()
{
    platform::AssertMainThread();
    // While dragged the pet looks away from the drag instead (OnCursorPos).
    if (m_dragging) return;
    bool track = true;
    try {
        track = DataManager::GetInstance()->Config()->GetTrack();
    } catch (const std::exception&) {
        return;
    }
    if (!track) return;
    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(m_window, &x, &y);
    m_view->PointerMove(static_cast<float>(x), static_cast<float>(y));
}

// Reads the frame before it is swapped away; a few times a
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

// While "idle_audio" is off the timer does not advance.
bool LAppDelegate::IdleSoundDue()
{
    platform::AssertMainThread();
    double now = glfwGetTime();
    if (now - m_lastIdleCheck <= IdleSoundPeriod) return false;
    try {
        if (!DataManager::GetInstance()->Config()->GetConfigBool("audio", "idle_audio", true)) return false;
    } catch (const std::exception&) {
        return false;
    }
    m_lastIdleCheck = now;
    return RandomDraw() % 100 >= 90;
}

// The next drawn pass sees the new size.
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

void LAppDelegate::SetPetWindowVisible(bool show)
{
    platform::AssertMainThread();
    m_visible = show;
    // The menu offers "隐藏" or "显示" after the state it is opened in.
    if (m_trayIconAdded) ShowTrayMenu();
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
        if (g_instance && g_instance->m_panel) g_instance->m_panel->Show();
    });
}

void LAppDelegate::ToggleGamePanel()
{
    platform::AssertMainThread();
    if (m_panel) m_panel->ToggleVisible();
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

// Follows the latest value, so that quick changes end in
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

PanelShell::Display LAppDelegate::GetDisplay() const
{
    return {green.load(), rateLimit.load(), scale.load()};
}

bool LAppDelegate::ApplyDisplay(const Display& display)
{
    return WriteSettings(&display);
}

void LAppDelegate::SetNotifyFlags(bool dynamicOn, bool liveOn, bool updateOn)
{
    live = liveOn;
    dynamic = dynamicOn;
    update = updateOn;
}

void LAppDelegate::RecordWindowPos(int x, int y)
{
    m_windowPos = PackPos(x, y);
}

bool LAppDelegate::SaveSettings()
{
    return WriteSettings(nullptr);
}

bool LAppDelegate::WriteSettings(const Display* display)
{
    if (platform::IsMainThread() && m_window) {
        int x = 0;
        int y = 0;
        glfwGetWindowPos(m_window, &x, &y);
        RecordWindowPos(x, y);
    }
    try {
        // Before the settings step: it takes the model lock.
        PartStateManager::GetInstance()->SnapshotAll();
        bool saved = DataManager::GetInstance()->ChangeConfig(
            [&](ConfigTable& config) {
                // The live values are read inside the step, so that a save
                // never writes back older ones than a panel change just wrote.
                Display written = display ? *display : GetDisplay();
                int x = 0;
                int y = 0;
                UnpackPos(m_windowPos, x, y);
                config.SetWindowPos(x, y);
                config.SetDisplayConfig(written.scale, written.green, written.rateLimit);
                config.SetNotifyConfig(dynamic, live, update);
            },
            [&] {
                if (!display) return;
                SetGreenScreen(display->green);
                SetRateLimit(display->rateLimit);
                scale = display->scale;
            });
        if (!saved) return false;
    } catch (const std::exception& e) {
        Log(LogError, "[LAppDelegate]Cannot save the settings: %s", e.what());
        return false;
    }
    Log(LogDebug, "[LAppDelegate]Setting Saved");
    return true;
}

// The order matters: settings first, GL objects while the
// context is current, then the window, the log file, the object itself.
void LAppDelegate::Shutdown()
{
    platform::AssertMainThread();
    SaveSettings();

    if (m_trayIconAdded) {
        platform::Get().tray->Remove();
        m_trayIconAdded = false;
        Log(LogDebug, "[LAppDelegate]TrayICON Delete");
    }
    // The watcher thread ends here, before the store, the toasts and the
    // cookie window it uses go: its sleep is woken, a request in flight and
    // a captcha prompt are ended.
    if (m_userStates) m_userStates->Stop();
    // A panel thread waiting for a frame gets its answer now: no frame comes.
    m_snapshots->Close();
    JoinRecyclers(false);

    m_maskReader->Release();
    // The page stops now; the window itself goes with the object.
    if (m_panel) m_panel->CloseWebView();

    // GL objects go while the context is current; the framework goes after
    // the model, whose objects its allocator made.
    m_textures.reset();
    m_view.reset();
    ReleaseModel();

    Windows().Detach();
    glfwDestroyWindow(m_window);
    m_window = nullptr;
    m_cursor = nullptr;
    // Nothing may wake a terminated window library.
    platform::SetMainThreadWakeup(nullptr);
    glfwTerminate();

    LAppLive2DManager::SetSoundPlayingSource(nullptr);
    m_audio->ReleaseSystem();
    AudioManager::DestroyInstance();
    m_audio = nullptr;

    CloseLogFile();
    ReleaseInstance();
}

// ------------------------------------------------------------------ tray

void LAppDelegate::AddTrayIcon()
{
    platform::AssertMainThread();
    platform::Tray* tray = platform::Get().tray.get();
    if (!tray) return;
    platform::TrayIcon icon{fs::absolute(ResourcePath("resources/imgs/Avatar.png")), "Zibu - 桌面宠物Kiv"};
    // The menu first, so that the icon comes up with it.
    ShowTrayMenu();
    m_trayIconAdded = tray->Add(icon, [](platform::TrayEvent event, uintptr_t id) {
        if (g_instance) g_instance->OnTrayCommand(static_cast<int>(event), id);
    });
}

// Window lists and the taskbar button (green background) show it in place of
// the window manager's generic icon.
void LAppDelegate::SetWindowIcon()
{
    platform::AssertMainThread();
    fs::path file = ResourcePath("resources/imgs/Icon.png");
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(file.c_str(), &width, &height, &channels, 4),
                                                     stbi_image_free);
    if (!pixels) {
        Log(LogError, "[LAppDelegate]Cannot load the window icon %s: %s", file.c_str(), stbi_failure_reason());
        return;
    }
    GLFWimage image{width, height, pixels.get()};
    glfwSetWindowIcon(m_window, 1, &image);
}

void LAppDelegate::ShowTrayMenu()
{
    platform::AssertMainThread();
    platform::Tray* tray = platform::Get().tray.get();
    if (!tray) return;
    std::vector<platform::TrayMenuItem> rows;
    rows.push_back({0, std::string("Version ") + ZIBU_VERSION, false, false});
    rows.push_back({static_cast<int>(TrayCommandHomePage), "前往项目主页", true, false});
    rows.push_back({0, "", true, true});
    rows.push_back({static_cast<int>(TrayCommandShowHide), m_visible ? "隐藏" : "显示", true, false});
    rows.push_back({static_cast<int>(TrayCommandResetPosition), "重置位置", true, false});
    rows.push_back({static_cast<int>(TrayCommandSettings), "设置", true, false});
    rows.push_back({static_cast<int>(TrayCommandExit), "退出", true, false});
    tray->SetMenu(rows);
}

void LAppDelegate::OnTrayCommand(int kind, uintptr_t wParam)
{
    platform::AssertMainThread();
    if (kind == static_cast<int>(platform::TrayEvent::ContextMenu)) {
        ShowTrayMenu();
        return;
    }
    switch (wParam) {
    case TrayCommandSettings: ToggleGamePanel(); break;
    case TrayCommandResetPosition:
        if (m_window) {
            glfwSetWindowPos(m_window, 0, 0);
            m_requestedX = 0;
            m_requestedY = 0;
            RecordWindowPos(0, 0);
        }
        break;
    case TrayCommandExit: RequestExit(); break;
    case TrayCommandShowHide: SetPetWindowVisible(!m_visible); break;
    case TrayCommandHomePage:
        if (auto site = GetEndpoint(EndpointRole::Site)) {
            platform::Get().uriLauncher->OpenUri(site->Address());
        }
        break;
    default:
        // The icon's own activation: the pet comes back.
        SetPetWindowVisible(true);
        break;
    }
}

// ------------------------------------------------------------ dropped files

void LAppDelegate::DropCallback(GLFWwindow* window, int count, const char** paths)
{
    try {
        if (g_instance) g_instance->OnDrop(window, count, paths);
    } catch (const std::exception& e) {
        Log(LogError, "[LAppDelegate]Cannot take the dropped files: %s", e.what());
    } catch (...) {
        Log(LogError, "[LAppDelegate]Cannot take the dropped files");
    }
}

void LAppDelegate::OnDrop(GLFWwindow* window, int count, const char** paths)
{
    platform::AssertMainThread();
    if (count <= 0 || !paths) return;
    bool enabled = false;
    try {
        enabled = DataManager::GetInstance()->Config()->GetDropFile();
    } catch (const std::exception&) {
        return;
    }
    if (!enabled) return;
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        if (paths[i]) list.emplace_back(paths[i]);
    }
    if (list.empty()) return;
    fs::path dataFolder = AppDataPath("");
    const char* home = std::getenv("HOME");
    fs::path homeFolder = home ? fs::path(home) : fs::path();
    // The Trash may take its time (another volume, a slow disk); the pet keeps
    // moving meanwhile.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([list = std::move(list), dataFolder, homeFolder, done] {
        try {
            RecycleDroppedFiles(list, dataFolder, homeFolder);
        } catch (const std::exception& e) {
            Log(LogError, "[LAppDelegate]Moving the dropped files failed: %s", e.what());
        } catch (...) {
            Log(LogError, "[LAppDelegate]Moving the dropped files failed");
        }
        *done = true;
    });
    m_recyclers.push_back({std::move(thread), std::move(done)});
}

void LAppDelegate::JoinRecyclers(bool finishedOnly)
{
    // A finished thread has only its return left: the join is immediate.
    auto kept = m_recyclers.begin();
    for (auto it = m_recyclers.begin(); it != m_recyclers.end(); ++it) {
        if (finishedOnly && !*it->done) {
            if (kept != it) *kept = std::move(*it);
            ++kept;
            continue;
        }
        it->thread.join();
    }
    m_recyclers.erase(kept, m_recyclers.end());
}

size_t LAppDelegate::RecycleDroppedFiles(const std::vector<std::string>& paths, const fs::path& dataFolder,
                                         const fs::path& home)
{
    Log(LogDebug, "[LAppDelegate]Deleteing %llu files", static_cast<unsigned long long>(paths.size()));
    DropRules rules{dataFolder, home};
    size_t moved = 0;
    for (const std::string& dropped : paths) {
        std::optional<fs::path> item = CheckDroppedPath(dropped, rules);
        if (!item) continue;
        std::string error;
        if (platform::Get().trash->MoveToTrash(*item, error)) {
            ++moved;
        } else {
            Log(LogWarn, "[LAppDelegate]Cannot move %s to the Trash: %s", item->c_str(), error.c_str());
        }
    }
    // The toast counts what reached the Trash, not what was dropped.
    std::wstring text = L"将 " + std::to_wstring(moved) + L" 个文件/文件夹移动到了回收站";
    ShowToast(L"文件回收", text, std::make_unique<WinToastEventHandler>(""));
    return moved;
}

// ---------------------------------------------------------------- snapshots

namespace {
// Whole requests, frame to copy, one after the other.
std::mutex g_snapshotSerial;
}  // namespace

SnapshotResult LAppDelegate::SaveSnapshot()
{
    std::lock_guard serial(g_snapshotSerial);
    std::shared_ptr<SnapshotRequests> requests;
    {
        // Not held while waiting: the main thread may be ending.
        Handle app = GetExisting();
        if (!app) return SnapshotResult::Failed;
        requests = app->m_snapshots;
    }
    if (!requests->Request().get()) {
        Log(LogError, "[LAppDelegate]No snapshot was taken");
        return SnapshotResult::Failed;
    }

    fs::path temporary = AppDataPath("/snapshot.png");
    // The pet goes on moving while the user chooses; only this thread waits.
    platform::ChooserResult target = platform::Get().dialogs->SaveFileDialog(
        {"snapshot.png", "PNG Files (*.png)", "*.png", platform::Get().folders->PicturesFolder()});
    switch (target.outcome) {
    case platform::ChooserResult::Outcome::Chosen: break;
    case platform::ChooserResult::Outcome::Cancelled: return SnapshotResult::Cancelled;
    case platform::ChooserResult::Outcome::Unavailable:
        // No dialog could be shown, or the program ended while it was open.
        Log(LogError, "[LAppDelegate]No save dialog answered for the snapshot");
        return SnapshotResult::Failed;
    }

    std::error_code ec;
    fs::copy_file(temporary, target.path, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // The temporary file stays: it is the only copy of the picture.
        Log(LogError, "[LAppDelegate]Cannot save the snapshot to %s: %s", target.path.c_str(), ec.message().c_str());
        return SnapshotResult::Failed;
    }
    // The picture is where the user wanted it: a temporary file left behind
    // is only logged.
    fs::remove(temporary, ec);
    if (ec) Log(LogError, "[LAppDelegate]Cannot remove the temporary snapshot: %s", ec.message().c_str());
    return SnapshotResult::Saved;
}

// With the frame drawn and not yet swapped.
void LAppDelegate::WriteSnapshot()
{
    platform::AssertMainThread();
    LogInfo("[LAppDelegate]Do snapshot");
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(m_window, &width, &height);
    bool written = false;
    if (width > 0 && height > 0) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        GLint readBuffer = 0;
        GLint packBuffer = 0;
        GLint packAlignment = 4;
        glGetIntegerv(GL_READ_BUFFER, &readBuffer);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        glReadBuffer(GL_BACK);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glReadBuffer(static_cast<GLenum>(readBuffer));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

        std::vector<uint8_t> png = EncodeFramePng(pixels.data(), width, height);
        if (png.empty()) {
            Log(LogError, "[LAppDelegate]Cannot encode the snapshot");
        } else {
            fs::path temporary = AppDataPath("/snapshot.png");
            AtomicWriteResult result =
                WriteFileAtomically(temporary, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
            written = static_cast<bool>(result);
            if (!written) {
                // The file that could not be made is the one to look at.
                fs::path failed =
                    result.failed == AtomicWriteResult::Step::OpenTemp ? AtomicTempPath(temporary) : temporary;
                Log(LogError, "[LAppDelegate]Cannot write the snapshot to %s: %s", failed.c_str(),
                    std::strerror(result.error));
            }
        }
    }
    m_snapshots->Complete(written);
}

// ------------------------------------------------------------ mouse input

// Main thread only.
void LAppDelegate::MouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers)
{
    try {
        if (g_instance) g_instance->OnMouseButton(window, button, action);
    } catch (const std::exception& e) {
        Log(LogError, "[LAppDelegate]Mouse button: %s", e.what());
    } catch (...) {
        Log(LogError, "[LAppDelegate]Mouse button failed");
    }
}

// Main thread only.
void LAppDelegate::CursorPosCallback(GLFWwindow* window, double x, double y)
{
    try {
        if (g_instance) g_instance->OnCursorPos(window, x, y);
    } catch (const std::exception& e) {
        Log(LogError, "[LAppDelegate]Cursor: %s", e.what());
    } catch (...) {
        Log(LogError, "[LAppDelegate]Cursor failed");
    }
}

// Main thread only.
void LAppDelegate::SetModelDragState(bool dragging)
{
    platform::AssertMainThread();
    LAppLive2DManager* manager = LAppLive2DManager::GetInstance();
    if (!manager) return;
    if (LAppModel* model = manager->ModelAt(0)) model->SetDragState(dragging);
}

// Main thread only.
void LAppDelegate::OnMouseButton(GLFWwindow* window, int button, int action)
{
    platform::AssertMainThread();
    if (!m_view) return;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        if (action == GLFW_PRESS) {
            m_dragging = true;
            glfwGetCursorPos(window, &m_pressX, &m_pressY);
            // At rest the window stands where it was last put, by us or by
            // the user through the window manager.
            glfwGetWindowPos(window, &m_requestedX, &m_requestedY);
            m_view->PointerDown(m_cursorX, m_cursorY);
        } else if (action == GLFW_RELEASE && m_dragging) {
            m_dragging = false;
            m_view->PointerUp();
            SetModelDragState(false);
        }
        return;
    }
    if (button != GLFW_MOUSE_BUTTON_RIGHT) return;
    MenuSprite* menu = m_view->GetMenuSprite();
    if (action == GLFW_PRESS) {
        if (menu) menu->Show();
        m_menuHeld = true;
        return;
    }
    if (action != GLFW_RELEASE) return;
    int selection = 0;
    if (menu) {
        selection = menu->GetSelection();
        menu->Hide();
        menu->SetSelection(0);
    }
    m_menuHeld = false;
    if (RunGestureShortcut(selection, *platform::Get().uriLauncher) == ShortcutAction::TogglePanel) {
        ToggleGamePanel();
    }
}

// Main thread only.
void LAppDelegate::OnCursorPos(GLFWwindow* window, double x, double y)
{
    platform::AssertMainThread();
    m_cursorX = static_cast<float>(x);
    m_cursorY = static_cast<float>(y);
    m_lastCursorMove = static_cast<int>(glfwGetTime());
    if (!m_view) return;
    if (m_dragging) {
        SetModelDragState(true);
        // From the position last asked for: a read-back may still show the
        // place before a move the window manager has not made yet.
        m_requestedX = static_cast<int>(m_requestedX + x - m_pressX);
        m_requestedY = static_cast<int>(m_requestedY + y - m_pressY);
        glfwSetWindowPos(window, m_requestedX, m_requestedY);
        RecordWindowPos(m_requestedX, m_requestedY);
        double dx = x - m_pressX;
        // The pet looks far to the side away from the drag, at the cursor's
        // height.
        if (dx != 0.0) m_view->PointerMove(static_cast<float>(x - 30.0 * dx), static_cast<float>(y));
        return;
    }
    if (m_menuHeld) m_view->MenuPointerMove(static_cast<float>(x), static_cast<float>(y));
}
