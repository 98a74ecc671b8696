// The one application object: owns the pet window and its GL context, holds
// the live display and notification settings, starts the subsystems in order,
// runs the main loop and the shutdown. The public calls are grouped by the
// threads that may make them; every private one is main thread only. Built on
// GLFW and GLEW; window-manager work goes through platform::WindowSystem.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "cubism/CubismFramework.h"
#include "panel/PanelShell.h"
#include "pet/LAppAllocator.h"

struct GLFWwindow;
struct GLFWcursor;
class AlphaMaskReader;
class LAppTextureManager;
class ModelView;
class GamePanel;
class UserStateManager;
class AudioManager;
class SnapshotRequests;

class LAppDelegate final : public PanelShell {
public:
    // Keeps the application object alive while it is held: ReleaseInstance
    // waits for every handle to go. Empty once the object is gone. Never wait
    // for the main thread while holding one.
    class Handle {
    public:
        explicit operator bool() const { return m_app != nullptr; }
        LAppDelegate* operator->() const { return m_app; }
        LAppDelegate& operator*() const { return *m_app; }

    private:
        friend class LAppDelegate;
        std::shared_lock<std::shared_mutex> m_lock;
        LAppDelegate* m_app = nullptr;
    };

    // ---- Any thread -------------------------------------------------------

    // The object while it exists; never creates one, so a call after
    // ReleaseInstance finds nothing and does nothing.
    static Handle GetExisting();

    // Asks the panel window to show itself, on the main thread.
    void ShowGamePanel();
    // The account watcher once start-up has started it; null before. It
    // lives while the object does (hold the Handle while using it).
    UserStateManager* GetUserStateManager() const override { return m_publishedUserStates.load(); }
    // The panel's view of the display and notification settings: the
    // atomics below, applied as SetGreenScreen and SetRateLimit do, once
    // "zibu.toml" holds them.
    Display GetDisplay() const override;
    bool ApplyDisplay(const Display& display) override;
    void SetNotifyFlags(bool dynamic, bool live, bool update) override;
    // Stores the part states, then the window position, display settings
    // and notification flags, and writes "zibu.toml"; false when the file
    // could not be written (logged). Off the main thread it uses the window
    // position the main thread last recorded.
    bool SaveSettings();
    // Green background and a taskbar button when on; the window work is done
    // on the main thread.
    void SetGreenScreen(bool on);
    // Swap interval 2 instead of 1 from the next frame on.
    void SetRateLimit(bool on);
    // Moves the items that may go to the Trash there and shows one toast with
    // how many were moved; returns that number.
    static size_t RecycleDroppedFiles(const std::vector<std::string>& paths, const std::filesystem::path& dataFolder,
                                      const std::filesystem::path& home);

    // ---- Any thread but the main one (it waits for a frame and a dialog) --

    // Takes a picture of the next drawn frame, asks where to keep it, copies
    // it there. Requests are served one after the other, each with a frame
    // drawn after it was made. While the pet is hidden it waits until it is
    // shown.
    static SnapshotResult SaveSnapshot();

    // ---- Main thread only (each opens with platform::AssertMainThread) ----

    // The object, created on first use (by main, before any other thread
    // exists); it then registers itself as the panel's shell.
    static LAppDelegate* GetInstance();
    // Destroys the object once no handle holds it.
    static void ReleaseInstance();

    // The whole start-up: StartWindow, then FinishStartup. False ends the
    // process with exit code 1.
    bool Initialize();
    // The part of start-up the first frame needs: the settings, the sound,
    // the pet window with its GL context, and the model. False ends the
    // process with exit code 1.
    bool StartWindow();
    // After StartWindow: whether the character loaded whole, so that the pet
    // can be drawn. When it did not, the file at fault is logged, what
    // start-up made is released, the window closed and a message box names
    // the file; the process then ends with exit code 1.
    bool CheckCharacter();
    // The rest of start-up: the menu sprites, the tray and the window icon,
    // the panel server and window, the account watcher, the version check
    // and the task scheduler. Once; false (a thread that cannot start) ends
    // the process with exit code 1.
    bool FinishStartup();
    // The main loop and the shutdown; the object is gone when it returns
    // true. After StartWindow alone it draws the first frame, then finishes
    // start-up; false when that fails, with the object still there.
    bool Run();

    // Makes and starts the account watcher on the follow list read at
    // start-up, and hands it to the panel's routes; false when its thread
    // cannot start. Once; start-up calls it.
    bool StartAccountWatcher();
    // Hides the panel window if it is visible, else shows it.
    void ToggleGamePanel();
    // The panel window, made by Initialize; null before, or when start-up
    // stopped first.
    GamePanel* GetGamePanel() const { return m_panel.get(); }
    // Hides or shows the pet window (the tray's commands); the main loop
    // draws only while it is shown.
    void SetPetWindowVisible(bool show);
    bool IsPetWindowVisible() const { return m_visible; }
    // Ends the main loop before its next pass.
    void RequestExit() { m_exitRequested = true; }

    // Tray menu ids.
    static constexpr uintptr_t TrayCommandSettings = 2001;
    static constexpr uintptr_t TrayCommandResetPosition = 2002;
    static constexpr uintptr_t TrayCommandExit = 2003;
    static constexpr uintptr_t TrayCommandShowHide = 2004;
    static constexpr uintptr_t TrayCommandHomePage = 2005;
    // A tray event: kind 0 a menu command (id in wParam), 1 the icon's
    // activation, 2 a request for the menu.
    void OnTrayCommand(int kind, uintptr_t wParam);
    // Hands the tray the menu for the current state.
    void ShowTrayMenu();

    // The window library's drop callback and its work: the dropped items go
    // to the Trash on a thread of their own.
    static void DropCallback(GLFWwindow* window, int count, const char** paths);
    void OnDrop(GLFWwindow* window, int count, const char** paths);
    // Recycling threads not yet joined: those still at work, and those that
    // ended since the last pass of the main loop.
    size_t RecyclerThreads() const { return m_recyclers.size(); }

    // Frames drawn and swapped since start-up.
    uint64_t DrawnFrames() const { return m_drawnFrames; }

    // Main thread only. The window library's mouse callbacks: the left button
    // taps and drags the pet, the right one holds the radial menu and runs
    // the chosen shortcut on release.
    static void MouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers);
    void OnMouseButton(GLFWwindow* window, int button, int action);
    static void CursorPosCallback(GLFWwindow* window, double x, double y);
    void OnCursorPos(GLFWwindow* window, double x, double y);
    bool IsDragging() const { return m_dragging; }
    // Main thread only. Whole seconds of the window library's timer at the
    // last cursor movement over the window; 0: never.
    int LastCursorMove() const { return m_lastCursorMove; }

    // Main thread only. The view of the pet window and the texture cache of
    // the model; null once the shutdown has released them.
    ModelView* GetView() const { return m_view.get(); }
    LAppTextureManager* GetTextureManager() const { return m_textures.get(); }

    // Read by the loop every pass, written by the panel's threads.
    std::atomic<bool> live{true};
    std::atomic<bool> dynamic{true};
    std::atomic<bool> update{true};
    std::atomic<bool> green{false};
    std::atomic<bool> rateLimit{false};
    std::atomic<float> scale{1.0f};

private:
    // Any thread: SaveSettings and ApplyDisplay. Writes `display`, then
    // applies it once the file holds it; null writes the live settings.
    bool WriteSettings(const Display* display);

    // Everything below is main thread only.
    LAppDelegate();
    ~LAppDelegate();
    LAppDelegate(const LAppDelegate&) = delete;
    LAppDelegate& operator=(const LAppDelegate&) = delete;

    // The steps of StartWindow, in their order.
    bool LoadSettings();
    void StartSound();
    bool OpenPetWindow();
    bool SetUpGl();
    void ConnectInput();
    bool CreatePetWindow(int size);
    void AddTrayIcon();
    void SetWindowIcon();
    void WriteSnapshot();
    void RunPass();
    void DrawFrame();
    void UpdateInputShape(int width, int height);
    bool IdleSoundDue();
    void ApplyScaleChange();
    void ApplyGreenScreen();
    void RecordWindowPos(int x, int y);
    void StartModel();
    void LookAtCursor();
    void SetModelDragState(bool dragging);
    void Shutdown();
    // Whether a signal asked to end the program; start-up then stops.
    bool StartupStopped();
    // Ends the window library after a failed start-up step.
    void ReleaseModel();
    void AbortWindow();

    GLFWwindow* m_window = nullptr;
    GLFWcursor* m_cursor = nullptr;
    bool m_startupFinished = false;
    uintptr_t m_hwnd = 0;
    std::unique_ptr<AlphaMaskReader> m_maskReader;
    // Handed to the model framework, so it lives until the framework is
    // disposed.
    LAppAllocator m_allocator;
    Csm::CubismFramework::Option m_cubismOption;
    std::unique_ptr<ModelView> m_view;
    std::unique_ptr<LAppTextureManager> m_textures;
    // Made once, right after the panel server starts; kept while the object
    // lives.
    std::unique_ptr<GamePanel> m_panel;
    // Made and started near the end of start-up, stopped by the shutdown;
    // published to other threads once started.
    std::unique_ptr<UserStateManager> m_userStates;
    std::atomic<UserStateManager*> m_publishedUserStates{nullptr};
    // The sound player, from start-up until the shutdown releases it.
    AudioManager* m_audio = nullptr;
    // Shared with the panel threads that wait on it, so it outlives the object.
    std::shared_ptr<SnapshotRequests> m_snapshots;
    bool m_trayIconAdded = false;
    // One per drop: joined by the first pass after it ends, and at shutdown,
    // so that none outlives the services.
    struct Recycler {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Recycler> m_recyclers;
    void JoinRecyclers(bool finishedOnly);

    // Pointer state.
    bool m_dragging = false;
    bool m_menuHeld = false;
    float m_cursorX = 0.0f;
    float m_cursorY = 0.0f;
    double m_pressX = 0.0;
    double m_pressY = 0.0;
    int m_lastCursorMove = 0;
    // Where the program last asked the window to be: a drag moves on from
    // there, as the window manager may not have placed it yet.
    int m_requestedX = 0;
    int m_requestedY = 0;

    bool m_exitRequested = false;
    bool m_visible = true;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    std::vector<std::string> m_followList;
    // Where the window stands, as last seen by the main thread; x in the high
    // half, y in the low half, so that other threads read both at once.
    std::atomic<uint64_t> m_windowPos{0};
    int m_lastWidth = 0;
    int m_lastHeight = 0;

    // State of the main loop.
    double m_lastIdleCheck = 0.0;
    float m_lastScale = 1.0f;
    bool m_scaleSeen = false;
    int m_sizedFor = 0;
    bool m_evenPass = false;
    bool m_appliedRateLimit = false;
    double m_nextMaskRead = 0.0;
    uint64_t m_drawnFrames = 0;
};
