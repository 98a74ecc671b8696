// The pet window drawing its model, on a private Xvfb server: the character is
// visible, it turns towards the cursor, and a part switched on shows. Runs the
// real start-up, main loop and shutdown; once with the fixture model, once
// with the program's own character. Set ZIBU_PET_SCREENSHOTS to a folder to
// keep the frames as PNG files.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/LAppDelegate.h"
#include "pet/LAppPal.h"
#include "base/Log.h"
#include "cubism/CubismFramework.h"
#include "cubism/CubismIdManager.h"
#include "pet/LAppLive2DManager.h"
#include "pet/LAppModel.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxWindowSystem.h"
#include "tests/app/LoopScript.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Fixtures = ZIBU_PET_FIXTURES;
constexpr const char* SourceResources = ZIBU_SOURCE_DIR "/resources";

// The window's pixels, 0xAARRGGBB, row by row from the top.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    size_t Covered() const
    {
        size_t count = 0;
        for (uint32_t p : pixels) count += (p >> 24) != 0;
        return count;
    }
    // Mean x of the covered pixels in rows [top, bottom).
    double CentroidX(int top, int bottom) const
    {
        double sum = 0;
        double count = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = 0; x < width; ++x) {
                if ((At(x, y) >> 24) == 0) continue;
                sum += x;
                count += 1;
            }
        }
        return count > 0 ? sum / count : -1;
    }
    size_t DifferingPixels(const Frame& other) const
    {
        size_t count = 0;
        for (size_t i = 0; i < pixels.size(); ++i) count += pixels[i] != other.pixels[i];
        return count;
    }
};

// The test's own X connection: reads whole windows and moves the pointer.
class Screen {
public:
    Screen() : m_display(XOpenDisplay(nullptr)) {}
    ~Screen()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Connected() const { return m_display != nullptr; }

    Frame Capture(unsigned long window)
    {
        Frame frame;
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, window, &attributes);
        XImage* image = XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) return frame;
        frame.width = attributes.width;
        frame.height = attributes.height;
        frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                frame.pixels[static_cast<size_t>(y) * frame.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y));
            }
        }
        XDestroyImage(image);
        return frame;
    }

    void MovePointer(int x, int y)
    {
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Keeps a frame as a PNG (straight alpha) when ZIBU_PET_SCREENSHOTS names a
// folder.
void Keep(const Frame& frame, const std::string& name)
{
    const char* folder = std::getenv("ZIBU_PET_SCREENSHOTS");
    if (!folder || !*folder || frame.pixels.empty()) return;
    std::vector<unsigned char> rgba(frame.pixels.size() * 4);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const uint32_t p = frame.pixels[i];
        const unsigned a = p >> 24;
        auto unpremultiply = [a](unsigned c) { return a ? static_cast<unsigned char>(std::min(255u, c * 255 / a)) : 0; };
        rgba[i * 4 + 0] = unpremultiply((p >> 16) & 0xFF);
        rgba[i * 4 + 1] = unpremultiply((p >> 8) & 0xFF);
        rgba[i * 4 + 2] = unpremultiply(p & 0xFF);
        rgba[i * 4 + 3] = static_cast<unsigned char>(a);
    }
    const std::string path = (fs::path(folder) / (name + ".png")).string();
    stbi_write_png(path.c_str(), frame.width, frame.height, 4, rgba.data(), frame.width * 4);
}

using testenv::Step;

// The window tests' loop script, with more time: the model loads first.
struct Script : testenv::LoopScript {
    explicit Script(std::vector<Step> steps) : testenv::LoopScript(std::move(steps), std::chrono::seconds(60)) {}
};

Step Do(std::function<void()> action)
{
    return [action = std::move(action)](LAppDelegate&) {
        action();
        return true;
    };
}

Step WaitSeconds(double seconds)
{
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [start, seconds](LAppDelegate&) {
        const auto now = std::chrono::steady_clock::now();
        if (!*start) *start = now;
        return now - **start >= std::chrono::duration<double>(seconds);
    };
}

Step WaitFrames(uint64_t count)
{
    auto start = std::make_shared<std::optional<uint64_t>>();
    return [start, count](LAppDelegate& app) {
        if (!*start) *start = app.DrawnFrames();
        return app.DrawnFrames() >= **start + count;
    };
}

// The frame clock held still, so that nothing but the switched part changes.
double g_frozenTime = 0.0;
double FrozenTime()
{
    return g_frozenTime;
}

struct ModelCase {
    const char* name;
    bool character;  // the program's own model instead of the fixture
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

class PetWindowModel : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override
    {
        m_oldCwd = fs::current_path();
        m_work = testenv::Home() / "work";
        fs::remove_all(m_work);
        if (GetParam().character) {
            if (!fs::exists(fs::path(SourceResources) / "kiv" / "tavo.model3.json")) {
                GTEST_SKIP() << "the character is not in resources/kiv yet";
            }
            fs::create_directories(m_work);
            fs::create_directory_symlink(SourceResources, m_work / "resources");
        } else {
            const fs::path kiv = m_work / "resources" / "kiv";
            fs::create_directories(kiv);
            for (const auto& entry : fs::directory_iterator(Fixtures)) {
                fs::copy_file(entry.path(), kiv / entry.path().filename());
            }
            fs::copy_file(kiv / "full.model3.json", kiv / "tavo.model3.json");
        }
        fs::current_path(m_work);

        m_dataFolder = testenv::UseDataFolder();
        OpenLogFile();
        // The window's centre at (640, 512) of the 1280 x 1024 screen.
        testenv::WriteFile(m_dataFolder / "zibu.toml", "[window]\nx = 384\ny = 256\n[other]\ntrack = true\n");
        std::string error;
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        m_probe = std::make_unique<testenv::XProbe>();
        m_screen = std::make_unique<Screen>();
        ASSERT_TRUE(m_screen->Connected());
        platform::Get().windowSystem = std::make_unique<platform::LinuxWindowSystem>();
    }
    void TearDown() override
    {
        LAppPal::SetTimeSource(nullptr);
        fs::current_path(m_oldCwd);
    }

    fs::path m_oldCwd;
    fs::path m_work;
    fs::path m_dataFolder;
    std::unique_ptr<testenv::XvfbServer> m_server;
    std::unique_ptr<testenv::XProbe> m_probe;
    std::unique_ptr<Screen> m_screen;
};

TEST_P(PetWindowModel, ShowsTheCharacterFollowingTheCursorAndItsParts)
{
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    {
        LAppLive2DManager* manager = LAppLive2DManager::GetInstance();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(manager->ModelAt(0)->IsLoaded());
    }
    unsigned long window = m_probe->FindWindow("Zibu");
    ASSERT_NE(window, 0u);

    Frame left, right, still, before, after;
    const std::string name = GetParam().name;
    Script script({
        Do([&] { m_screen->MovePointer(0, 512); }),
        WaitSeconds(1.5),
        Do([&] { left = m_screen->Capture(window); }),
        Do([&] { m_screen->MovePointer(1279, 512); }),
        WaitSeconds(1.5),
        Do([&] { right = m_screen->Capture(window); }),
        // Still frames: the clock stands, so only the switched part changes.
        Do([&] {
            g_frozenTime = glfwGetTime();
            LAppPal::SetTimeSource(FrozenTime);
        }),
        WaitFrames(3),
        Do([&] { still = m_screen->Capture(window); }),
        WaitFrames(3),
        Do([&] { before = m_screen->Capture(window); }),
        Do([&] {
            auto access = LAppLive2DManager::LockExisting();
            ASSERT_TRUE(access);
            Csm::CubismModel* model = access->ModelAt(0)->GetModel();
            model->SetParameterValue(Csm::CubismFramework::GetIdManager()->GetId("ParamGlasses"), 30.0f);
            model->SaveParameters();
        }),
        WaitFrames(3),
        Do([&] { after = m_screen->Capture(window); }),
        [](LAppDelegate& a) {
            a.RequestExit();
            return true;
        },
    });
    app->Run();
    ASSERT_TRUE(script.Finished());
    Keep(left, name + "-left");
    Keep(right, name + "-right");
    Keep(before, name + "-before");
    Keep(after, name + "-after");

    ASSERT_EQ(left.width, 512);
    ASSERT_EQ(left.height, 512);
    // The character covers a good part of the window and leaves its corners
    // clear (the window is see-through there).
    const size_t area = static_cast<size_t>(left.width) * left.height;
    EXPECT_GT(left.Covered(), area / 10);
    EXPECT_LT(left.Covered(), area * 3 / 4);
    EXPECT_EQ(left.At(2, 2) >> 24, 0u);
    EXPECT_EQ(left.At(509, 509) >> 24, 0u);

    // It turns towards the cursor: the upper half (the head) moves right when
    // the cursor goes from the far left to the far right.
    const double leftX = left.CentroidX(0, left.height / 2);
    const double rightX = right.CentroidX(0, right.height / 2);
    EXPECT_GT(rightX - leftX, 8.0) << "head centre " << leftX << " -> " << rightX;

    // The still frames match; a part switched on changes them.
    EXPECT_EQ(before.DifferingPixels(still), 0u);
    EXPECT_GT(after.DifferingPixels(before), 200u);
}

INSTANTIATE_TEST_SUITE_P(Models, PetWindowModel,
                         ::testing::Values(ModelCase{"Fixture", false}, ModelCase{"Character", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
