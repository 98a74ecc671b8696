// The tray icon's commands with a fake tray, on the real main loop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <toml++/toml.h>

#include "app/LAppDelegate.h"
#include "panel/PanelServer.h"
#include "tests/app/LoopScript.h"
#include "tests/app/ShellDisplayFixture.h"

using namespace testenv;

namespace {

using Texts = std::vector<std::string>;

TEST_F(ShellDisplayTest, TrayRowsDoWhatTheySayAndExitRunsTheWholeShutdown)
{
    StartDisplay(true);
    setenv("ZIBU_ENDPOINT_SITE", "https://127.0.0.1:9", 1);
    platform::FakeTray* tray = Fakes().tray;
    platform::FakeUriLauncher* links = Fakes().uriLauncher;
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    unsigned long window = m_probe->FindWindow("Zibu");
    ASSERT_NE(window, 0u);

    ASSERT_TRUE(tray->icon);
    EXPECT_EQ(tray->icon->tip, "Zibu - 桌面宠物Kiv");
    EXPECT_EQ(tray->icon->image.filename(), "Avatar.png");
    EXPECT_TRUE(tray->icon->image.is_absolute());
    EXPECT_EQ(tray->MenuTexts(), (Texts{"Version 2.2.5", "前往项目主页", "-", "隐藏", "重置位置", "设置", "退出"}));
    ASSERT_EQ(tray->menu.size(), 7u);
    EXPECT_FALSE(tray->menu[0].enabled);
    EXPECT_EQ(tray->menu[1].id, 2005);
    EXPECT_EQ(tray->menu[3].id, 2004);
    EXPECT_EQ(tray->menu[4].id, 2002);
    EXPECT_EQ(tray->menu[5].id, 2001);
    EXPECT_EQ(tray->menu[6].id, 2003);
    // A greyed row cannot be chosen.
    EXPECT_FALSE(tray->Choose("Version 2.2.5"));

    int updates = 0;
    LoopScript script({
        WaitFrames(1),
        Do([&](LAppDelegate& a) {
            // The right click only brings up the menu, built for this moment.
            updates = tray->menuUpdates;
            ASSERT_TRUE(tray->Send(platform::TrayEvent::ContextMenu, 101));
            EXPECT_EQ(tray->menuUpdates, updates + 1);
            EXPECT_TRUE(a.IsPetWindowVisible());
            EXPECT_TRUE(links->opened.empty());
            ASSERT_TRUE(tray->Choose("隐藏"));
            EXPECT_FALSE(a.IsPetWindowVisible());
            EXPECT_EQ(tray->MenuTexts()[3], "显示");
        }),
        WaitUntil([&](LAppDelegate&) { return !m_probe->GetGeometry(window).mapped; }),
        Do([&](LAppDelegate& a) {
            ASSERT_TRUE(tray->Choose("显示"));
            EXPECT_TRUE(a.IsPetWindowVisible());
            EXPECT_EQ(tray->MenuTexts()[3], "隐藏");
            ASSERT_TRUE(tray->Choose("隐藏"));
        }),
        WaitUntil([&](LAppDelegate&) { return !m_probe->GetGeometry(window).mapped; }),
        Do([&](LAppDelegate& a) {
            // The icon's own activation shows the pet, however it was hidden.
            ASSERT_TRUE(tray->Send(platform::TrayEvent::Activate, 101));
            EXPECT_TRUE(a.IsPetWindowVisible());
            EXPECT_EQ(tray->MenuTexts()[3], "隐藏");
        }),
        WaitUntil([&](LAppDelegate&) { return m_probe->GetGeometry(window).mapped; }),
        Do([&](LAppDelegate&) {
            ASSERT_TRUE(tray->Choose("前往项目主页"));
            EXPECT_EQ(links->opened, Texts{"https://127.0.0.1:9"});
            // No panel window exists: "设置" does nothing.
            ASSERT_TRUE(tray->Choose("设置"));
            ASSERT_TRUE(tray->Choose("重置位置"));
        }),
        WaitUntil([&](LAppDelegate&) {
            auto geometry = m_probe->GetGeometry(window);
            return geometry.x == 0 && geometry.y == 0;
        }),
        Do([&](LAppDelegate&) { ASSERT_TRUE(tray->Choose("退出")); }),
    });
    app->Run();
    EXPECT_TRUE(script.Finished());

    // The same shutdown as the close button: settings saved, icon gone.
    EXPECT_FALSE(tray->icon);
    EXPECT_EQ(tray->removes, 1);
    auto config = toml::parse_file((m_dataFolder / "zibu.toml").string());
    EXPECT_EQ(config["window"]["x"].value<int>(), 0);
    EXPECT_EQ(config["window"]["y"].value<int>(), 0);
    unsetenv("ZIBU_ENDPOINT_SITE");
}

TEST_F(ShellDisplayTest, WithoutATrayHostThePetRunsOn)
{
    StartDisplay();
    Fakes().tray->refuse = true;
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->Initialize());
    LoopScript script({WaitFrames(2), Exit()});
    app->Run();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(Fakes().tray->removes, 0);
}

// The program's own start-up: the pet window and the model, then the first
// frame; the tray, the panel and the threads come after it.
TEST_F(ShellDisplayTest, TheFirstFrameIsDrawnBeforeTheRestOfStartUp)
{
    StartDisplay(true);
    setenv("ZIBU_ENDPOINT_SITE", "https://127.0.0.1:9", 1);
    platform::FakeTray* tray = Fakes().tray;
    LAppDelegate* app = LAppDelegate::GetInstance();
    ASSERT_TRUE(app->StartWindow());
    EXPECT_NE(m_probe->FindWindow("Zibu"), 0u);
    EXPECT_FALSE(tray->icon);
    EXPECT_EQ(app->GetGamePanel(), nullptr);
    EXPECT_EQ(PanelServer::GetInstance().Port(), 0);

    LoopScript script({
        Do([&](LAppDelegate& a) {
            // Between the first frame and the rest of start-up.
            EXPECT_EQ(a.DrawnFrames(), 1u);
            EXPECT_FALSE(tray->icon);
            EXPECT_EQ(a.GetGamePanel(), nullptr);
        }),
        Do([&](LAppDelegate& a) {
            EXPECT_TRUE(tray->icon);
            EXPECT_NE(a.GetGamePanel(), nullptr);
        }),
        Exit(),
    });
    EXPECT_TRUE(app->Run());
    EXPECT_TRUE(script.Finished());
}

}  // namespace
