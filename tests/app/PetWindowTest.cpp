// The pet window, the main loop and the shutdown, on a private Xvfb server
// with a temporary HOME. Each test drives the real loop with a script of steps
// that run on the main thread between passes, and ends it with a real close
// request or RequestExit; a deadline keeps any test from waiting forever.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include <GLFW/glfw3.h>

#include "app/LAppDelegate.h"
#include "app/ZibuMain.h"
#include "base/Log.h"
#include "bilibili/UserStateManager.h"
#include "platform/ExitRequest.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/fake/FakeWindowSystem.h"
#include "platform/linux/LinuxWindowSystem.h"
#include "state/ConfigFile.h"
#include "state/DataManager.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;

namespace {

using testenv::Do;
using testenv::Exit;
using testenv::Step;
using testenv::WaitFrames;
using testenv::WaitUntil;
using Script = testenv::LoopScript;

// Runs `action` on a thread of its own, as a panel request would, and waits.
void OnAnotherThread(const std::function<void()>& action)
{
    // The thread is joined before this returns, so a step on the main thread waits here for the
    // action. Any window work the action leaves for the main thread can only run on a later pass
    // of the loop.
    std::thread(action).join();
}

// Adds to the display fixture a lookup of the pet window by its title.
class PetWindowTest : public ShellDisplayTest {
protected:
    unsigned long PetWindow()
    {
        // A missing window is only a non-fatal failure here: the caller gets 0 and its own checks
        // on that window fail in turn.
        unsigned long window = m_probe->FindWindow("Zibu");
        EXPECT_NE(window, 0u) << "no window titled Zibu";
        return window;
    }
};

// ------------------------------------------------------------- window size

struct SizeCase {
    const char* name;
    const char* scale;  // as written in zibu.toml
    // The expected width and height in pixels.
    int size;
};

// GoogleTest prints a parameter through PrintTo when a case fails; only the name is printed, and
// it also names each instance below.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class PetWindowSize : public PetWindowTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PetWindowSize, IsTheScaleTimes512WithUnusableScalesTakenAsOne)
{
    StartDisplay();
    // The file is written before Initialize, so start-up reads the scale from it.
    WriteConfig(std::string("[display]\nscale = ") + GetParam().scale + "\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    auto geometry = m_probe->GetGeometry(window);
    EXPECT_EQ(geometry.width, GetParam().size);
    EXPECT_EQ(geometry.height, GetParam().size);
    EXPECT_TRUE(geometry.mapped);

    // The loop's scale check must not resize it either (a scale that is not a
    // number differs from itself on every pass).
    Script script({WaitFrames(3), Do([&](LAppDelegate&) {
                       auto later = m_probe->GetGeometry(window);
                       EXPECT_EQ(later.width, GetParam().size);
                       EXPECT_EQ(later.height, GetParam().size);
                   }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

// Usable scales multiply 512 and drop the fraction: 1.3 gives 665.6, so 665, and 0.1 gives 51. The
// cases show 0.1 and 2.0 accepted, while 0.05, 9.0, zero, negatives and non-finite values all fall
// back to 512.
INSTANTIATE_TEST_SUITE_P(Scales, PetWindowSize,
                         ::testing::Values(SizeCase{"One", "1.0", 512}, SizeCase{"OneAndAHalf", "1.5", 768},
                                           SizeCase{"OnePointThree", "1.3", 665}, SizeCase{"Two", "2.0", 1024},
                                           SizeCase{"Smallest", "0.1", 51}, SizeCase{"NotANumber", "nan", 512},
                                           SizeCase{"Infinite", "inf", 512}, SizeCase{"MinusInfinite", "-inf", 512},
                                           SizeCase{"Zero", "0.0", 512}, SizeCase{"Negative", "-1.0", 512},
                                           SizeCase{"TooSmall", "0.05", 512}, SizeCase{"TooLarge", "9.0", 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------- taskbar button

struct TaskbarCase {
    const char* name;
    bool green;
    bool windowManager;
};

void PrintTo(const TaskbarCase& c, std::ostream* os)
{
    *os << c.name;
}

class PetWindowTaskbar : public PetWindowTest, public ::testing::WithParamInterface<TaskbarCase> {};

TEST_P(PetWindowTaskbar, FollowsGreenAtStartAtRunTimeAndAfterShowingAgain)
{
    // Green mode is expected to show a taskbar button, so the skip-taskbar state must be set
    // exactly when green is off.
    const bool green = GetParam().green;
    StartDisplay(GetParam().windowManager);
    WriteConfig(green ? "[display]\ngreen = true\n" : "");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    const char* skip = "_NET_WM_STATE_SKIP_TASKBAR";
    EXPECT_EQ(m_probe->HasNetWmState(window, skip), !green);

    // Counted before the flip, so the later check only passes if the flip itself sent state
    // requests to the window manager.
    int requestsBefore = 0;
    Script script({
        WaitFrames(1),
        Do([&](LAppDelegate&) {
            if (m_windowManager) requestsBefore = m_windowManager->StateRequests();
            OnAnotherThread([&] {
                // The handle may be empty once the object is gone, so it is tested before use.
                if (auto existing = LAppDelegate::GetExisting()) existing->SetGreenScreen(!green);
            });
        }),
        // Green flipped: the taskbar button flips with it.
        WaitUntil([&](LAppDelegate&) { return m_probe->HasNetWmState(window, skip) == green; }),
        Do([&](LAppDelegate& a) {
            // With a window manager the mapped window's states are asked of it.
            if (m_windowManager) {
                EXPECT_GT(m_windowManager->StateRequests(), requestsBefore);
            }
            // After hiding, the next wait needs the window unmapped, and with a window manager its
            // states must also be cleared.
            a.SetPetWindowVisible(false);
        }),
        WaitUntil([&](LAppDelegate&) {
            // A window manager forgets the states of a withdrawn window.
            return !m_probe->GetGeometry(window).mapped && (!m_windowManager || m_probe->NetWmState(window).empty());
        }),
        Do([](LAppDelegate& a) { a.SetPetWindowVisible(true); }),
        WaitUntil([&](LAppDelegate&) {
            // Showing the window again must restore both the taskbar state for the current green
            // setting and the above-others state.
            return m_probe->GetGeometry(window).mapped && m_probe->HasNetWmState(window, skip) == green &&
                   m_probe->HasNetWmState(window, "_NET_WM_STATE_ABOVE");
        }),
        Exit(),
    });
    app->Run();
    EXPECT_TRUE(script.Finished());
}

INSTANTIATE_TEST_SUITE_P(Modes, PetWindowTaskbar,
                         ::testing::Values(TaskbarCase{"TransparentNoWindowManager", false, false},
                                           TaskbarCase{"GreenNoWindowManager", true, false},
                                           TaskbarCase{"TransparentWithWindowManager", false, true},
                                           TaskbarCase{"GreenWithWindowManager", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------ clear colour, shape

class PetWindowBackground : public PetWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PetWindowBackground, IsTransparentOrOpaqueGreenAndShapesTheMouseInput)
{
    // true runs the opaque green background, false the see-through one.
    const bool green = GetParam();
    StartDisplay();
    WriteConfig(green ? "[display]\ngreen = true\n" : "");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    // Without a 32-bit visual there is no alpha channel, so the see-through pixel checks below
    // could not hold.
    ASSERT_EQ(m_probe->Depth(window), 32) << "the pet window needs a visual with alpha";

    Script script({WaitFrames(3), Do([&](LAppDelegate&) {
                       // Pixels are 0xAARRGGBB: green mode clears to opaque pure green, and the
                       // see-through mode clears to all zeros.
                       EXPECT_EQ(m_probe->Pixel(window, 10, 10), green ? 0xFF00FF00u : 0x00000000u);
                       EXPECT_EQ(m_probe->Pixel(window, 500, 300), green ? 0xFF00FF00u : 0x00000000u);
                       // The input shape is the list of rectangles that take the mouse; an empty
                       // list lets every click through to the windows below.
                       auto shape = m_probe->InputShape(window);
                       if (green) {
                           // The whole window takes the mouse.
                           EXPECT_EQ(shape, (std::vector<testenv::XRect>{{0, 0, 512, 512}}));
                       } else {
                           // Nothing is drawn yet: every pixel lets the mouse through.
                           EXPECT_TRUE(shape.empty());
                       }
                   }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

INSTANTIATE_TEST_SUITE_P(Green, PetWindowBackground, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Green") : std::string("Transparent");
});

TEST_F(PetWindowTest, GreenTurnedOffAtRunTimeLetsTheMouseThroughAgain)
{
    StartDisplay();
    WriteConfig("[display]\ngreen = true\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    Script script({WaitFrames(2), Do([&](LAppDelegate&) {
                       // While green, the window takes the mouse as a single rectangle.
                       EXPECT_EQ(m_probe->InputShape(window).size(), 1u);
                       // The change is made off the main thread, so the shape changes on a later
                       // pass; the next step waits for that instead of checking at once.
                       OnAnotherThread([] { LAppDelegate::GetExisting()->SetGreenScreen(false); });
                   }),
                   WaitUntil([&](LAppDelegate&) { return m_probe->InputShape(window).empty(); }),
                   Do([&](LAppDelegate&) { EXPECT_EQ(m_probe->Pixel(window, 10, 10), 0x00000000u); }), Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

// ---------------------------------------------------------------- shutdown

struct PositionCase {
    const char* name;
    // Appended to the config text as it is, so an empty string writes no window table at all.
    const char* windowTable;  // "" = none in the file
    int x;
    int y;
};

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.name;
}

class PetWindowShutdown : public PetWindowTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PetWindowShutdown, CloseRequestStoresWindowAndDisplayInTheFile)
{
    StartDisplay();
    // Scale and green are set here so that the checks below can see the save at shutdown write
    // them back.
    WriteConfig(std::string("[display]\nscale = 1.5\ngreen = true\n") + GetParam().windowTable);
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    auto geometry = m_probe->GetGeometry(window);
    // With no stored table the window opens at 400, 400; a stored position is used as is, even one
    // that lies off every screen.
    EXPECT_EQ(geometry.x, GetParam().x);
    EXPECT_EQ(geometry.y, GetParam().y);

    // Rate limiting is switched on from another thread during the run; the extra frame before the
    // close request gives the main thread a pass to apply it.
    Script script({WaitFrames(2),
                   Do([](LAppDelegate&) { OnAnotherThread([] { LAppDelegate::GetExisting()->SetRateLimit(true); }); }),
                   WaitFrames(1), Do([&](LAppDelegate&) { m_probe->SendCloseRequest(window); })});
    app->Run();
    EXPECT_TRUE(script.Finished());
    // After Run returns, no other thread can get the object any more.
    EXPECT_FALSE(LAppDelegate::GetExisting());

    toml::table config;
    // A save that left the file unreadable would throw from parse_file; the assertion turns that
    // throw into a test failure.
    ASSERT_NO_THROW(config = toml::parse_file((m_dataFolder / "zibu.toml").string()));
    EXPECT_EQ(config["window"]["x"].value<int64_t>(), GetParam().x);
    EXPECT_EQ(config["window"]["y"].value<int64_t>(), GetParam().y);
    EXPECT_EQ(config["display"]["scale"].value<double>(), 1.5);
    EXPECT_EQ(config["display"]["green"].value<bool>(), true);
    EXPECT_EQ(config["display"]["rateLimit"].value<bool>(), true);
    // notify.live was never written by the test, so its true value must come from the defaults
    // that the save fills in.
    EXPECT_EQ(config["notify"]["live"].value<bool>(), true);
    EXPECT_EQ(m_probe->FindWindow("Zibu"), 0u) << "the window outlived the shutdown";
}

INSTANTIATE_TEST_SUITE_P(Positions, PetWindowShutdown,
                         ::testing::Values(PositionCase{"Stored", "[window]\nx = 123\ny = 45\n", 123, 45},
                                           PositionCase{"NoneStored", "", 400, 400},
                                           // Off every screen: it stays as stored.
                                           PositionCase{"OffScreen", "[window]\nx = 5000\ny = -3000\n", 5000, -3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PetWindowTest, SettingsSavedByAnotherThreadTakeThePositionTheLoopRecorded)
{
    StartDisplay();
    WriteConfig("[window]\nx = 123\ny = 45\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    // Reads the position straight from the file each time; -1 marks a missing key.
    auto storedPosition = [&] {
        toml::table config = toml::parse_file((m_dataFolder / "zibu.toml").string());
        return std::pair(config["window"]["x"].value_or<int64_t>(-1), config["window"]["y"].value_or<int64_t>(-1));
    };
    // The window is moved from outside the program, as a user or a window manager would move it,
    // so the program only learns of it through its own connection.
    Script script({WaitFrames(1), Do([&](LAppDelegate&) { m_probe->MoveWindow(window, 300, 200); }),
                   WaitUntil([](LAppDelegate&) {
                       int x = 0, y = 0;
                       // The steps run on the main thread, so the current context is the pet
                       // window's, and its position is what the program itself has seen.
                       glfwGetWindowPos(glfwGetCurrentContext(), &x, &y);
                       return x == 300 && y == 200;
                   }),
                   WaitFrames(2), Do([&](LAppDelegate&) {
                       // The save runs on another thread and is joined, so the file is complete
                       // when it is read on the next line. It must hold 300, 200, the position the
                       // loop recorded.
                       OnAnotherThread([] { LAppDelegate::GetExisting()->SaveSettings(); });
                       EXPECT_EQ(storedPosition(), (std::pair<int64_t, int64_t>(300, 200)));
                   }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

// A display change from the panel that waits while another save is being
// written writes the position the loop recorded in the meantime, not the one
// of when it was asked for: the exit's save never follows it with an older
// one.
TEST_F(PetWindowTest, ASaveThatWaitsForItsTurnWritesTheNewestPosition)
{
    StartDisplay();
    WriteConfig("[window]\nx = 123\ny = 45\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();

    // held tells the main thread that the first save is parked in its rename hook; release lets
    // that save go on.
    std::promise<void> held;
    std::future<void> heldNow = held.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only the first save to reach the rename hook is parked; the panel's save and the exit's save
    // pass straight through.
    std::atomic<bool> first{true};
    std::future<bool> firstSave;
    std::future<bool> panelChange;
    // Lets the turn hook tell the panel's thread apart from the saving thread and the main thread.
    std::atomic<std::thread::id> panelThread{};
    std::atomic<bool> panelWaits{false};
    auto stored = [&] {
        toml::table config = toml::parse_file((m_dataFolder / "zibu.toml").string());
        return std::tuple(config["window"]["x"].value_or<int64_t>(-1), config["window"]["y"].value_or<int64_t>(-1),
                          config["display"]["scale"].value_or(0.0));
    };
    Script script({WaitFrames(1), Do([&](LAppDelegate&) {
                       ConfigFile::SetBeforeRenameHook([&] {
                           // exchange returns true only for the first caller, so exactly one save
                           // blocks here.
                           if (!first.exchange(false)) return;
                           held.set_value();
                           // The first save now waits between writing and renaming its file, so it
                           // keeps its turn at the settings for as long as the test needs.
                           released.wait();
                       });
                       // The panel's change has taken the model's lock and let
                       // it go again: all that is left is its turn at the
                       // settings, which the held save keeps.
                       DataManager::SetBeforeChangeTurnHook([&] {
                           // Only the panel's thread counts: the test must know that the panel
                           // change has reached its wait for the turn.
                           if (std::this_thread::get_id() == panelThread.load()) panelWaits = true;
                       });
                       // launch::async forces a thread of its own; a deferred task would run on
                       // the main thread and block the loop in the hook.
                       firstSave =
                           std::async(std::launch::async, [] { return LAppDelegate::GetExisting()->SaveSettings(); });
                       // The main thread waits here until the first save is parked, so the panel
                       // change can only start while the save holds the turn.
                       heldNow.wait();
                       panelChange = std::async(std::launch::async, [&] {
                           panelThread = std::this_thread::get_id();
                           // The third field is the scale that the final check expects in the
                           // file.
                           return LAppDelegate::GetExisting()->ApplyDisplay({false, false, 1.5f});
                       });
                   }),
                   WaitUntil([&](LAppDelegate&) { return panelWaits.load(); }),
                   Do([&](LAppDelegate&) { m_probe->MoveWindow(window, 300, 200); }), WaitUntil([](LAppDelegate&) {
                       int x = 0, y = 0;
                       glfwGetWindowPos(glfwGetCurrentContext(), &x, &y);
                       return x == 300 && y == 200;
                   }),
                   WaitFrames(2), Do([&](LAppDelegate&) { release.set_value(); }), WaitUntil([&](LAppDelegate&) {
                       using namespace std::chrono_literals;
                       // wait_for with a zero time only polls, so the loop keeps drawing and
                       // handling events while both threads finish.
                       return firstSave.wait_for(0s) == std::future_status::ready &&
                              panelChange.wait_for(0s) == std::future_status::ready;
                   }),
                   Do([&](LAppDelegate&) {
                       // The hooks are cleared before the exit's save, so that save runs without
                       // them.
                       ConfigFile::SetBeforeRenameHook({});
                       DataManager::SetBeforeChangeTurnHook({});
                       EXPECT_TRUE(firstSave.get());
                       EXPECT_TRUE(panelChange.get());
                       // Both the newest position and the panel's scale must be in the file: the
                       // waiting save wrote the position the loop recorded after the move.
                       EXPECT_EQ(stored(), std::tuple(int64_t(300), int64_t(200), 1.5));
                   }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
    // A script cut short by its deadline leaves nothing waiting.
    ConfigFile::SetBeforeRenameHook({});
    DataManager::SetBeforeChangeTurnHook({});
    // first is false once a save has reached the hook. If the deadline cut the script short, that
    // save may still be parked; releasing it lets the futures from std::async finish, since their
    // destructors wait for their threads. set_value throws future_error when release was already
    // given, which is harmless here.
    if (first == false) {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    }
}

// ------------------------------------------------------------ scale change

TEST_F(PetWindowTest, ScaleSetByAnotherThreadResizesOnTheNextPass)
{
    StartDisplay();
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    Script script({WaitFrames(2),
                   Do([](LAppDelegate&) { OnAnotherThread([] { LAppDelegate::GetExisting()->scale = 2.0f; }); }),
                   Do([&](LAppDelegate&) {
                       auto geometry = m_probe->GetGeometry(window);
                       EXPECT_EQ(geometry.width, 1024);
                       EXPECT_EQ(geometry.height, 1024);
                       // The size line in the log shows that the loop itself noticed the new size.
                       EXPECT_NE(LogText().find("[INFO]wsize: 1024 1024"), std::string::npos);
                   }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

TEST_F(PetWindowTest, HiddenPetDrawsNothingButFollowsTheScale)
{
    StartDisplay();
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = PetWindow();
    uint64_t framesWhenHidden = 0;
    Script script({WaitFrames(1), Do([&](LAppDelegate& a) {
                       // The frame count is taken at the moment the window is hidden, so any frame
                       // drawn while hidden would show up below.
                       a.SetPetWindowVisible(false);
                       framesWhenHidden = a.DrawnFrames();
                       // 1.5 × 512 gives 768.
                       OnAnotherThread([] { LAppDelegate::GetExisting()->scale = 1.5f; });
                   }),
                   Do([&](LAppDelegate& a) {
                       // The program's own connection sees the new size; asking
                       // it also makes the server finish the resize before the
                       // probe looks.
                       int width = 0, height = 0;
                       glfwGetWindowSize(glfwGetCurrentContext(), &width, &height);
                       EXPECT_EQ(width, 768);
                       EXPECT_EQ(m_probe->GetGeometry(window).width, 768);
                       EXPECT_FALSE(m_probe->GetGeometry(window).mapped);
                       // A hidden pet draws no frames, and the next check shows it also logs no
                       // size line.
                       EXPECT_EQ(a.DrawnFrames(), framesWhenHidden);
                       // The size line is only written once the window is shown again and a frame
                       // is drawn, which the step after the wait checks.
                       EXPECT_EQ(LogText().find("wsize: 768 768"), std::string::npos);
                       a.SetPetWindowVisible(true);
                   }),
                   WaitFrames(1),
                   Do([&](LAppDelegate&) { EXPECT_NE(LogText().find("[INFO]wsize: 768 768"), std::string::npos); }),
                   Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
}

// --------------------------------------------- loop seen through the fakes

TEST_F(PetWindowTest, LoopPacesFramesWaitsWhileHiddenAndKeepsWindowWorkOnTheMainThread)
{
    StartDisplay();
    auto fake = std::make_unique<platform::FakeWindowSystem>();
    platform::FakeWindowSystem* windows = fake.get();
    // The fake replaces the platform's window system before Initialize, so every window call from
    // the program goes to the fake and is recorded there.
    platform::Get().windowSystem = std::move(fake);
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    // Not green at start, so the taskbar button is off and the window is shown.
    EXPECT_EQ(windows->taskbarButton, std::optional<bool>(false));
    EXPECT_TRUE(windows->shown);

    size_t pacedWhenHidden = 0;
    Script script({
        WaitFrames(2),
        Do([&](LAppDelegate&) {
            // Without a rate limit every paced interval is 1.
            EXPECT_EQ(windows->pacedIntervals, std::vector<int>(windows->pacedIntervals.size(), 1));
            OnAnotherThread([] {
                auto existing = LAppDelegate::GetExisting();
                // Both changes are asked for from another thread; the fake records any window call
                // that is made off the main thread.
                existing->SetRateLimit(true);
                existing->SetGreenScreen(true);
            });
            // The window work waits for the main thread.
            EXPECT_EQ(windows->taskbarButton, std::optional<bool>(false));
        }),
        WaitFrames(2),
        Do([&](LAppDelegate& a) {
            // With the rate limit on, the latest paced interval is 2, and green turned the taskbar
            // button on.
            EXPECT_EQ(windows->pacedIntervals.back(), 2);
            EXPECT_EQ(windows->taskbarButton, std::optional<bool>(true));
            EXPECT_FALSE(windows->inputMask.has_value());
            a.SetPetWindowVisible(false);
            // The count is noted at the moment of hiding, so no paced frame may be added after it.
            pacedWhenHidden = windows->pacedIntervals.size();
        }),
        WaitUntil([&](LAppDelegate&) { return windows->waits.size() >= 3; }),
        Do([&](LAppDelegate&) {
            EXPECT_EQ(windows->pacedIntervals.size(), pacedWhenHidden);
            // While hidden, the loop waits for 0.1 s at a time instead of pacing frames.
            EXPECT_NEAR(windows->waits.front(), 0.1, 1e-9);
        }),
        Exit(),
    });
    app->Run();
    EXPECT_TRUE(script.Finished());
    // No call during the whole run reached the window system off the main thread.
    EXPECT_FALSE(windows->calledOffMainThread);
    // Shutdown leaves nothing attached to the fake window system.
    EXPECT_EQ(windows->attached, nullptr);
}

// --------------------------------------------------- after the object ends

TEST_F(PetWindowTest, AfterReleaseOtherThreadsFindNothingAndCreateNothing)
{
    StartDisplay();
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    Script script({WaitFrames(1), Do([](LAppDelegate& a) {
                       // Leaves window work queued for a main thread that has
                       // no object any more when it runs it.
                       OnAnotherThread([] { LAppDelegate::GetExisting()->SetGreenScreen(true); });
                       // The game panel is shown and the exit is asked for in the same step, so
                       // shutdown must also cope with a panel that has just been opened.
                       a.ShowGamePanel();
                       a.RequestExit();
                   })});
    app->Run();
    EXPECT_TRUE(script.Finished());

    EXPECT_FALSE(LAppDelegate::GetExisting());
    // The window work queued above now runs with no object left; it must neither fail nor bring
    // one back.
    platform::PumpMainThread();
    bool found = true;
    // Another thread asking afterwards gets an empty handle, and asking does not create a new
    // object.
    OnAnotherThread([&] {
        auto existing = LAppDelegate::GetExisting();
        found = static_cast<bool>(existing);
        if (existing) existing->SetGreenScreen(false);
    });
    EXPECT_FALSE(found);
    EXPECT_FALSE(LAppDelegate::GetExisting());
}

TEST_F(PetWindowTest, ReleaseWaitsForAThreadThatHoldsTheObject)
{
    StartDisplay();
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    std::atomic<bool> handleDropped{false};
    std::thread holder;
    Script script({WaitFrames(1), Do([&](LAppDelegate& a) {
                       // The step waits on this promise before it returns, so the local promise
                       // outlives the thread's use of it.
                       std::promise<void> holding;
                       holder = std::thread([&] {
                           auto existing = LAppDelegate::GetExisting();
                           holding.set_value();
                           // The thread keeps its handle for 300 ms after the exit is asked for,
                           // then still uses it, so the release has to wait for it.
                           std::this_thread::sleep_for(std::chrono::milliseconds(300));
                           existing->SaveSettings();
                           handleDropped = true;
                       });
                       holding.get_future().wait();
                       a.RequestExit();
                   })});
    app->Run();
    // Run can only have returned after the holder let go.
    EXPECT_TRUE(handleDropped);
    // Joined only after the check, because Run is expected to have waited for the thread already.
    holder.join();
    EXPECT_FALSE(LAppDelegate::GetExisting());
}

// ------------------------------------------------------------ whole run

TEST_F(PetWindowTest, WholeRunThroughTheProcessEntryStopsEveryWorkerAndSavesTheSettings)
{
    StartDisplay();
    WriteConfig("[display]\nscale = 1.5\n");
    // The script is built before ZibuMain, so its first step is already queued for the main thread
    // when the program's loop starts.
    Script script({WaitFrames(2), Exit()});
    // The workers report their exit on stderr, so stderr is captured for the whole run.
    testing::internal::CaptureStderr();
    int code = ZibuMain();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(script.Finished());

    // The workers end before the game state goes, and the game state is final.
    size_t scheduler = err.find("[TaskScheduler]Worker exit");
    size_t panel = err.find("[PanelServer]Worker exit");
    EXPECT_NE(scheduler, std::string::npos) << err;
    EXPECT_NE(panel, std::string::npos) << err;
    // DataManager::GetInstance throwing shows that the game state was torn down by the end of the
    // run.
    EXPECT_THROW(DataManager::GetInstance(), std::runtime_error);

    auto config = toml::parse_file((m_dataFolder / "zibu.toml").string());
    EXPECT_EQ(config["display"]["scale"].value<double>(), 1.5);
    // The window position and notify.live were never written by the test; the run must save them.
    EXPECT_TRUE(config["window"]["x"].is_integer());
    EXPECT_TRUE(config["notify"]["live"].is_boolean());
}

// A user who opens the file after a first run finds every setting there,
// also when the run ends before its first frame (a signal at start); tables
// that exist are kept as they are, [other] only gets its missing keys. The
// last line ends with a line break, so that a line appended by hand stands
// on its own.
struct FirstRunCase {
    const char* name;
    // Written before the run only when not null; null means a first run with no file at all.
    const char* before;  // zibu.toml before the run; nullptr for none
    bool endsBeforeTheFirstFrame;
    const char* after;
};

void PrintTo(const FirstRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsAfterARun : public PetWindowTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(SettingsAfterARun, HoldAllFiveTables)
{
    StartDisplay();
    if (GetParam().before) WriteConfig(GetParam().before);
    std::optional<Script> script;
    // A request to end the program that came before start-up: it stops at
    // the first step boundary, right after the settings are read.
    if (GetParam().endsBeforeTheFirstFrame) platform::RequestProgramExit();
    else script.emplace(std::vector<Step>{WaitFrames(4), Exit()});
    testing::internal::CaptureStderr();
    int code = ZibuMain();
    std::string err = testing::internal::GetCapturedStderr();
    // The request is cleared afterwards, so it cannot end the program in a later test.
    platform::ClearProgramExitRequest();
    EXPECT_EQ(code, 0);
    if (script) {
        EXPECT_TRUE(script->Finished());
    } else {
        // A run ended by the early request must say so on stderr.
        EXPECT_NE(err.find("[LAppDelegate]Start-up stopped by a signal"), std::string::npos) << err;
    }
    // The whole file is compared as text, so table order, key order, blank lines and the final
    // line break all count.
    EXPECT_EQ(testenv::ReadFile(m_dataFolder / "zibu.toml"), GetParam().after);
}

// Tables and their keys come in alphabetical order, with a blank line between tables and a line
// break after the last line.
constexpr char FirstRunSettings[] = "[audio]\nidle_audio = true\nmute = false\ntouch_audio = true\nvolume = 20\n\n"
                                    "[display]\ngreen = false\nrateLimit = false\nscale = 1.0\n\n"
                                    "[notify]\ndynamic = true\nfollowList = []\nlive = true\nupdate = true\n\n"
                                    "[other]\ndropfile = true\ntrack = true\n\n"
                                    "[window]\nx = 400\ny = 400\n";

// ExistingTablesKept shows the rule: the written [audio] and [notify] keep only their own keys (no
// idle_audio, no followList), while [other] gains the missing dropfile and keeps track = false.
INSTANTIATE_TEST_SUITE_P(
    Runs, SettingsAfterARun,
    ::testing::Values(FirstRunCase{"First", nullptr, false, FirstRunSettings},
                      FirstRunCase{"FirstEndedBeforeItsFirstFrame", nullptr, true, FirstRunSettings},
                      FirstRunCase{"ExistingTablesKept",
                                   "[audio]\nvolume = 35\n\n[notify]\nlive = false\n\n[other]\ntrack = false\n", false,
                                   "[audio]\nvolume = 35\n\n"
                                   "[display]\ngreen = false\nrateLimit = false\nscale = 1.0\n\n"
                                   "[notify]\ndynamic = true\nlive = false\nupdate = true\n\n"
                                   "[other]\ndropfile = true\ntrack = false\n\n"
                                   "[window]\nx = 400\ny = 400\n"},
                      FirstRunCase{"OtherWithDropfileOnly", "[other]\ndropfile = false\n", false,
                                   "[audio]\nidle_audio = true\nmute = false\ntouch_audio = true\nvolume = 20\n\n"
                                   "[display]\ngreen = false\nrateLimit = false\nscale = 1.0\n\n"
                                   "[notify]\ndynamic = true\nfollowList = []\nlive = true\nupdate = true\n\n"
                                   "[other]\ndropfile = false\ntrack = true\n\n"
                                   "[window]\nx = 400\ny = 400\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The account watcher starts with the follow list read at start-up, and the
// exit ends it while its request hangs: the run does not wait out the
// request's time-out (5 s) or the reply's delay.
TEST_F(PetWindowTest, TheExitEndsTheAccountWatcherWhileItsRequestHangs)
{
    StartDisplay();
    FakePlatform fake;
    // The reply is held back for 60 s, so the watcher's request is still open when the exit comes.
    fake.Script("/x/space/wbi/acc/info",
                FakePlatform::Json(R"({"code":0,"data":{"name":"Kiv"}})").Delayed(std::chrono::seconds(60)));
    // The follow list holds one id, which the watcher must have picked up from the file at
    // start-up.
    WriteConfig("[notify]\nfollowList = [\"42\"]\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    std::map<std::string, UserState> states;
    std::chrono::steady_clock::time_point exitAsked;
    // The exit is only asked for once the request has reached the fake, so the watcher is inside
    // its request when it is stopped.
    Script script({WaitUntil([&](LAppDelegate&) { return !fake.RequestsTo("/x/space/wbi/acc/info").empty(); }),
                   Do([&](LAppDelegate& a) {
                       a.GetUserStateManager()->GetStates(states);
                       exitAsked = std::chrono::steady_clock::now();
                       a.RequestExit();
                   })});
    app->Run();
    auto took = std::chrono::steady_clock::now() - exitAsked;
    ASSERT_TRUE(script.Finished());
    // The watcher already holds a state for the account from the follow list, even though no reply
    // has come yet.
    EXPECT_EQ(states.count("42"), 1u);
    // An exit that left the request to its 5 s read time-out would take that
    // long; the bound keeps the rest of that time for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    fake.Release();
}

// ---------------------------------------------------------------- failures

TEST_F(PetWindowTest, NoDisplayEndsStartUpWithExitCodeOne)
{
    // With no DISPLAY, GLFW cannot start, and start-up must fail with code 1.
    unsetenv("DISPLAY");
    EXPECT_EQ(ZibuMain(), 1);
    EXPECT_EQ(LogText().find("[LAppDelegate]"), std::string::npos) << "a failed glfwInit writes no line";
    EXPECT_EQ(LogText().find("[ERROR]"), std::string::npos);
}

TEST_F(PetWindowTest, NoOpenGlEndsStartUpAtTheWindowWithItsLine)
{
    // A server without GLX lets GLFW start but leaves no OpenGL for the window, so the failure
    // comes at window creation.
    testenv::XvfbServer::Options noGl;
    noGl.glx = false;
    StartDisplay(false, noGl);
    EXPECT_EQ(ZibuMain(), 1);
    EXPECT_NE(LogText().find("[ERROR][LAppDelegate]Can't create GLFW window."), std::string::npos);
    // A failed window creation leaves no window mapped on the server.
    EXPECT_TRUE(m_probe->MappedWindows().empty());
}

TEST_F(PetWindowTest, FailingGameStateEndsStartUpBeforeAnyWindow)
{
    StartDisplay();
    // The table header lacks its closing bracket, so the file cannot be parsed.
    const std::string broken = "[display\nscale = 1.5\n";
    WriteConfig(broken);
    EXPECT_EQ(ZibuMain(), 1);
    EXPECT_NE(LogText().find("Failed to initialize DataManager"), std::string::npos);
    EXPECT_EQ(m_probe->FindWindow("Zibu"), 0u);
    // A start-up that fails on the file leaves the file exactly as it was, with nothing written
    // over it.
    EXPECT_EQ(testenv::ReadFile(m_dataFolder / "zibu.toml"), broken);
}

}  // namespace
