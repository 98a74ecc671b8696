// The mouse on the real pet window under openbox, driven by xdotool: a drag
// on a drawn pixel, a press on a transparent one, the radial menu and its
// shortcut, the progress ring while the cursor moves; and the menu's texture
// units. The character is the pet tests' fixture model.
#include <gtest/gtest.h>
#include <GL/glew.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <set>

#include "app/LAppDelegate.h"
#include "app/MenuSprite.h"
#include "app/ModelView.h"
#include "app/RingSprite.h"
#include "base/Log.h"
#include "game/GameTask.h"
#include "game/TaskList.h"
#include "platform/Services.h"
#include "platform/linux/LinuxWindowSystem.h"
#include "state/DataManager.h"
#include "tests/app/LoopScript.h"
#include "tests/support/Openbox.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Fixture that builds a working folder and a virtual X display with openbox for each test, then
// lets tests script the real app loop through LoopScript steps and inspect the pet window through
// the XProbe connection.
class PointerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved because SetUp moves the process into the work folder so relative resource paths
        // resolve there, and TearDown must move it back.
        m_oldCwd = fs::current_path();
        fs::path work = Home() / "work";
        fs::path kiv = work / "resources" / "kiv";
        fs::create_directories(kiv);
        for (const auto& entry : fs::directory_iterator(ZIBU_PET_FIXTURES)) {
            fs::copy_file(entry.path(), kiv / entry.path().filename());
        }
        // The fixture model is also present under a second name, tavo.model3.json, copied from
        // full.model3.json.
        fs::copy_file(kiv / "full.model3.json", kiv / "tavo.model3.json");
        fs::create_directory_symlink(fs::path(ZIBU_SOURCE_DIR) / "resources/circle-menu",
                                     work / "resources" / "circle-menu");
        fs::create_directory_symlink(fs::path(ZIBU_SOURCE_DIR) / "resources/imgs", work / "resources" / "imgs");
        fs::current_path(work);

        // The config is written before Xvfb and openbox start, so the app's first read places the
        // window at 300,200.
        m_dataFolder = UseDataFolder();
        OpenLogFile();
        WriteFile(m_dataFolder / "zibu.toml", "[window]\nx = 300\ny = 200\n");
        std::string error;
        m_server = XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        m_openbox = Openbox::Start(error);
        ASSERT_TRUE(m_openbox) << error;
        // The pointer starts away from where the pet will be.
        ASSERT_TRUE(Xdotool({"mousemove", "1", "1"}));
        // The probe connects only after Xvfb is up; its Connected check fails the test early
        // rather than in a later step.
        m_probe = std::make_unique<XProbe>();
        ASSERT_TRUE(m_probe->Connected());
        // Installed after the display exists, so the app created by each test talks to this Xvfb
        // through the Linux window system.
        platform::Get().windowSystem = std::make_unique<platform::LinuxWindowSystem>();
    }
    void TearDown() override { fs::current_path(m_oldCwd); }

    // Runs xdotool off the main thread, so the loop keeps turning meanwhile;
    // its arguments are made when the step starts.
    Step Pointer(std::function<std::vector<std::string>()> arguments)
    {
        // Shared so that every copy of the returned step sees the same future; an invalid future
        // means xdotool has not been started yet.
        auto done = std::make_shared<std::future<bool>>();
        return [done, arguments](LAppDelegate&) {
            if (!done->valid()) {
                *done = std::async(std::launch::async, [list = arguments()] { return Xdotool(list); });
            }
            // A zero wait only polls, so the step returns false each frame until xdotool exits and
            // the loop keeps drawing and handling events in between.
            if (done->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
            // get() consumes the future, so the xdotool exit status is read once.
            EXPECT_TRUE(done->get()) << "xdotool failed";
            return true;
        };
    }
    // The first pixel of the pet window, scanning rows from the middle, that
    // is drawn (opaque enough to take the mouse).
    bool FindDrawnPixel(unsigned long window, int& x, int& y)
    {
        // Rows alternate around the middle row 256: 256, 248, 264, 240, 272 and so on in steps of
        // 8, down to row 8 and up to row 504.
        for (int dy = 0; dy < 256; dy += 8) {
            for (int sign : {1, -1}) {
                int row = 256 + sign * dy;
                for (int column = 128; column < 384; column += 8) {
                    // The top byte of the pixel is its alpha; only values above 200 count as
                    // drawn.
                    if ((m_probe->Pixel(window, column, row) >> 24) > 200) {
                        x = column;
                        y = row;
                        return true;
                    }
                }
            }
        }
        // Nothing opaque was found in the sampled grid; callers poll again on a later frame.
        return false;
    }

    fs::path m_oldCwd;
    fs::path m_dataFolder;
    std::unique_ptr<XvfbServer> m_server;
    std::unique_ptr<Openbox> m_openbox;
    std::unique_ptr<XProbe> m_probe;
};

// Turns a computed coordinate into an xdotool argument.
std::string Str(int value)
{
    return std::to_string(value);
}

TEST_F(PointerTest, ADragOnTheCharacterMovesTheWindowAndAPressOnATransparentCornerDoesNotReachIt)
{
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    // Zero means no window titled Zibu was found.
    unsigned long window = m_probe->FindWindow("Zibu");
    ASSERT_NE(window, 0u);
    XProbe::Geometry start;
    int px = 0;
    int py = 0;
    LoopScript script({
        // The input shape follows the drawn frame a few times a second.
        WaitFrames(30),
        WaitUntil([&](LAppDelegate&) {
            start = m_probe->GetGeometry(window);
            // All three must hold in the same frame: the window is mapped, its input shape has
            // been set, and a drawn pixel exists, whose offset px, py the later steps use.
            return start.mapped && !m_probe->InputShape(window).empty() && FindDrawnPixel(window, px, py);
        }),
        // A press and a drag from a transparent corner: the desktop gets it.
        Pointer([&]() -> std::vector<std::string> { return {"mousemove", Str(start.x + 2), Str(start.y + 2), "mousedown", "1", "mousemove",
                 Str(start.x + 42), Str(start.y + 2), "mouseup", "1"}; }),
        WaitFrames(5),
        Do([&](LAppDelegate& a) {
            // The press two pixels in from the top-left corner lands outside the input shape, so
            // the app never starts a drag and the window stays put.
            EXPECT_FALSE(a.IsDragging());
            auto now = m_probe->GetGeometry(window);
            EXPECT_EQ(now.x, start.x);
            EXPECT_EQ(now.y, start.y);
        }),
        // The same on the character moves the window by 40.
        Pointer([&]() -> std::vector<std::string> { return {"mousemove", Str(start.x + px), Str(start.y + py), "mousedown", "1"}; }),
        WaitUntil([&](LAppDelegate& a) { return a.IsDragging(); }),
        Pointer([&]() -> std::vector<std::string> { return {"mousemove", Str(start.x + px + 40), Str(start.y + py)}; }),
        WaitUntil([&](LAppDelegate&) { return m_probe->GetGeometry(window).x == start.x + 40; }),
        Pointer([&]() -> std::vector<std::string> { return {"mouseup", "1"}; }),
        WaitUntil([&](LAppDelegate& a) { return !a.IsDragging(); }),
        WaitFrames(5),
        Do([&](LAppDelegate&) {
            auto now = m_probe->GetGeometry(window);
            EXPECT_EQ(now.x, start.x + 40);
            EXPECT_EQ(now.y, start.y);
        }),
        Exit(),
    });
    // Run blocks until the script's Exit step ends the loop; Finished then confirms every step ran
    // rather than the loop stopping early.
    app->Run();
    EXPECT_TRUE(script.Finished());
}

TEST_F(PointerTest, TheRadialMenuRunsTheShortcutOfTheDirectionReleasedIn)
{
    WriteFile(m_dataFolder / "zibu.toml", "[window]\nx = 300\ny = 200\n[display]\ngreen = true\n");
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    // Type 2 shortcuts are opened as URIs here; the fake launcher only records them, so nothing is
    // contacted at the loopback address.
    DataManager::GetInstance()->SetInt("shortcut.0.type", 2);
    DataManager::GetInstance()->SetString("shortcut.0.param", "https://127.0.0.1:9/up");
    DataManager::GetInstance()->SetInt("shortcut.1.type", 2);
    DataManager::GetInstance()->SetString("shortcut.1.param", "https://127.0.0.1:9/right");
    unsigned long window = m_probe->FindWindow("Zibu");
    XProbe::Geometry start;
    auto* links = Fakes().uriLauncher;
    LoopScript script({
        WaitFrames(5),
        Do([&](LAppDelegate&) { start = m_probe->GetGeometry(window); }),
        // Released without moving: nothing.
        Pointer([&]() -> std::vector<std::string> { return {"mousemove", Str(start.x + 256), Str(start.y + 256), "click", "3"}; }),
        WaitFrames(5),
        Do([&](LAppDelegate&) { EXPECT_TRUE(links->opened.empty()); }),
        // Held and moved above the centre: the menu shows the "up" sector.
        Pointer([&]() -> std::vector<std::string> { return {"mousedown", "3", "mousemove", Str(start.x + 256), Str(start.y + 150)}; }),
        WaitUntil([&](LAppDelegate& a) { return a.GetView()->GetMenuSprite()->GetSelection() == 1; }),
        Do([&](LAppDelegate& a) { EXPECT_TRUE(a.GetView()->GetMenuSprite()->IsShown()); }),
        Pointer([&]() -> std::vector<std::string> { return {"mouseup", "3"}; }),
        WaitUntil([&](LAppDelegate&) { return links->opened.size() == 1; }),
        Do([&](LAppDelegate& a) {
            EXPECT_EQ(links->opened[0], "https://127.0.0.1:9/up");
            EXPECT_FALSE(a.GetView()->GetMenuSprite()->IsShown());
            // After release the menu is hidden and its selection reset to 0.
            EXPECT_EQ(a.GetView()->GetMenuSprite()->GetSelection(), 0);
        }),
        Exit(),
    });
    app->Run();
    EXPECT_TRUE(script.Finished());
}

TEST_F(PointerTest, TheMenuImagesAreBoundToUnitsTenToFifteenAndUnitZeroStaysActive)
{
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    MenuSprite* menu = app->GetView()->GetMenuSprite();
    ASSERT_NE(menu, nullptr);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Checked right after Initialize, before this test changes the active unit itself.
    EXPECT_EQ(active, GL_TEXTURE0);
    std::set<uint32_t> distinct;
    for (int i = 0; i < 6; ++i) {
        glActiveTexture(GL_TEXTURE10 + i);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_NE(bound, 0) << MenuSprite::ImageNames()[i];
        // Each of units 10 to 15 must hold the texture the sprite reports for that image, in the
        // same order as ImageNames.
        EXPECT_EQ(static_cast<uint32_t>(bound), menu->BoundTextures()[i]) << MenuSprite::ImageNames()[i];
        distinct.insert(static_cast<uint32_t>(bound));
    }
    // Unit zero is made active again before Run so the loop draws with the state the previous
    // check required.
    glActiveTexture(GL_TEXTURE0);
    // Six distinct names prove no two images share a texture.
    EXPECT_EQ(distinct.size(), 6u);
    LoopScript script({WaitFrames(2), Exit()});
    app->Run();
}

TEST_F(PointerTest, TheRingShowsTheRunningTaskWhileTheCursorMovesOverThePet)
{
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    {
        // Half-way through its time.
        auto tasks = GetTaskList();
        ASSERT_FALSE(tasks.empty());
        std::lock_guard lock(TaskLock());
        // Each field is set under TaskLock; 5000 seconds elapsed out of 10000 is the half-way
        // point.
        tasks[0]->status = 1;
        tasks[0]->cost_snapshot = 10000;
        tasks[0]->start_time = static_cast<int64_t>(std::time(nullptr)) - 5000;
    }
    unsigned long window = m_probe->FindWindow("Zibu");
    XProbe::Geometry start;
    int px = 0;
    int py = 0;
    // The ring's centre and middle radius in window pixels.
    const int cx = static_cast<int>((0.55 + 1) / 2 * 512);
    const int cy = static_cast<int>((1 - 0.8) / 2 * 512);
    const int r = static_cast<int>(0.075 / 2 * 512);
    auto Greenish = [](uint32_t pixel) {
        int red = (pixel >> 16) & 0xFF;
        int green = (pixel >> 8) & 0xFF;
        // Greenish needs alpha over 100 and a green channel over 120 that beats red.
        return (pixel >> 24) > 100 && green > 120 && green > red;
    };
    LoopScript script({
        WaitFrames(30),
        Do([&](LAppDelegate& a) {
            start = m_probe->GetGeometry(window);
            // Before the pointer enters, the ring is fully transparent and its left point is not
            // green.
            EXPECT_EQ(a.GetView()->GetRingSprite()->Alpha(), 0);
            // No cursor yet: no ring.
            EXPECT_FALSE(Greenish(m_probe->Pixel(window, cx - r, cy)));
        }),
        WaitUntil([&](LAppDelegate&) { return !m_probe->InputShape(window).empty() && FindDrawnPixel(window, px, py); }),
        Pointer([&]() -> std::vector<std::string> { return {"mousemove", Str(start.x + px), Str(start.y + py), "mousemove",
                 Str(start.x + px + 2), Str(start.y + py + 2)}; }),
        WaitUntil([&](LAppDelegate& a) { return a.GetView()->GetRingSprite()->Alpha() == 100; }),
        WaitFrames(2),
        Do([&](LAppDelegate&) {
            // Half the ring, from the top through the left side.
            EXPECT_TRUE(Greenish(m_probe->Pixel(window, cx - r, cy)));
            // With half the time used, the right point of the ring stays undrawn while the left
            // point is green.
            EXPECT_FALSE(Greenish(m_probe->Pixel(window, cx + r, cy)));
        }),
        Exit(),
    });
    // Run returns when Exit is reached, and Finished shows every step ran.
    app->Run();
    EXPECT_TRUE(script.Finished());
}

}  // namespace
