// The pet window's icon, as window lists and the taskbar button read it from
// the window: the program's 512 x 512 picture in _NET_WM_ICON.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/LAppDelegate.h"
#include "base/AppPaths.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"

using namespace testenv;

namespace {

class WindowIconTest : public ShellDisplayTest {
protected:
    // Starts the program with its resources read from `folder`, and returns
    // the icon entries of its window.
    std::vector<XProbe::IconEntry> IconOfProgramIn(const std::filesystem::path& folder)
    {
        StartDisplay();
        ResourceRoot = folder;
        LAppDelegate* app = LAppDelegate::GetInstance();
        EXPECT_TRUE(app->Initialize());
        unsigned long window = m_probe->FindWindow("Zibu");
        EXPECT_NE(window, 0u);
        auto entries = m_probe->NetWmIcon(window);
        LoopScript script({WaitFrames(1), Exit()});
        app->Run();
        EXPECT_TRUE(script.Finished());
        return entries;
    }
};

TEST_F(WindowIconTest, ThePetWindowCarriesTheProgramsPicture)
{
    auto entries = IconOfProgramIn(ZIBU_SOURCE_DIR);
    ASSERT_EQ(entries.size(), 1u);
    const auto& icon = entries[0];
    EXPECT_EQ(icon.width, 512);
    EXPECT_EQ(icon.height, 512);
    ASSERT_EQ(icon.argb.size(), 512u * 512u);
    // The round face on a transparent ground: clear corners, an opaque centre.
    EXPECT_EQ(icon.argb[0] >> 24, 0u);
    EXPECT_EQ(icon.argb[511] >> 24, 0u);
    EXPECT_EQ(icon.argb[511u * 512u] >> 24, 0u);
    EXPECT_EQ(icon.argb[256u * 512u + 256u] >> 24, 255u);
}

TEST_F(WindowIconTest, AMissingPictureIsLoggedAndTheProgramRunsWithoutIt)
{
    std::filesystem::path empty = Home() / "bare";
    std::filesystem::create_directories(empty);
    auto entries = IconOfProgramIn(empty);
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(LogText().find("[ERROR][LAppDelegate]Cannot load the window icon " +
                             (empty / "resources/imgs/Icon.png").string()),
              std::string::npos);
}

}  // namespace
