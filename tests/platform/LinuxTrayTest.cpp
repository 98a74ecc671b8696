// The AppIndicator tray against a StatusNotifier watcher of the test's own on
// a private session bus, under a private Xvfb server: registration (also
// with a host that comes late or misses the first registration), the
// exported menu and its commands, the middle click.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/MainThread.h"
#include "platform/linux/LinuxTray.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/StatusNotifierWatcher.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Xvfb.h"

using namespace std::chrono_literals;
using testenv::StatusNotifierWatcher;

namespace {

// Each test runs in a process of its own; the display, the bus and GTK are
// made once for it, before anything takes the session bus.
class LinuxTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_server = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(m_server) << error;
        m_bus = testenv::PrivateSessionBus::Start(error);
        ASSERT_TRUE(m_bus) << error;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus->Address().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        m_dataFolder = testenv::UseDataFolder();
        OpenLogFile();
        m_icon = {testenv::Home() / "icons/Avatar.png", "Zibu - 桌面宠物Kiv"};
    }
    void TearDown() override { CloseLogFile(); }

    // Pumps the main context (and the main-thread queue) until `done`.
    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            platform::PumpMainThread();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Runs a host's call on another thread while this one keeps the
    // indicator answering.
    template <typename T>
    static T AsHost(std::function<T()> call)
    {
        auto future = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(PumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }));
        return future.get();
    }

    std::vector<platform::TrayMenuItem> Rows(const char* showHide)
    {
        return {{0, "Version 2.2.5", false, false}, {2005, "前往项目主页", true, false}, {0, "", true, true},
                {2004, showHide, true, false},      {2001, "设置", true, false},         {2003, "退出", true, false}};
    }

    std::string LogText() { return testenv::ReadFile(m_dataFolder / "zibu.log"); }

    std::unique_ptr<testenv::XvfbServer> m_server;
    std::unique_ptr<testenv::PrivateSessionBus> m_bus;
    std::filesystem::path m_dataFolder;
    platform::TrayIcon m_icon;
    std::vector<std::pair<platform::TrayEvent, uintptr_t>> m_events;
    platform::Tray::Callback Record()
    {
        return [this](platform::TrayEvent event, uintptr_t id) { m_events.emplace_back(event, id); };
    }
};

TEST_F(LinuxTrayTest, TheIndicatorRegistersAndItsMenuRunsCommands)
{
    std::string error;
    auto watcher = StatusNotifierWatcher::Start(m_bus->Address(), {}, error);
    ASSERT_TRUE(watcher) << error;
    platform::LinuxTray tray(true);
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    ASSERT_TRUE(PumpUntil([&] { return tray.Registered(); }));
    ASSERT_EQ(watcher->Items().size(), 1u);
    auto item = watcher->Items()[0];

    auto rows = AsHost<std::vector<StatusNotifierWatcher::MenuRow>>([&] { return watcher->Menu(item); });
    std::vector<std::string> shown;
    for (auto& row : rows) {
        if (row.visible) shown.push_back(row.separator ? "-" : row.label);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Version 2.2.5", "前往项目主页", "-", "隐藏", "设置", "退出"}));
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows[0].enabled);

    EXPECT_TRUE(AsHost<bool>([&] { return watcher->Click(item, "设置"); }));
    ASSERT_TRUE(PumpUntil([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events[0], std::make_pair(platform::TrayEvent::Command, uintptr_t{2001}));

    // The middle click stands for the icon's own activation.
    EXPECT_TRUE(AsHost<bool>([&] { return watcher->SecondaryActivate(item); }));
    ASSERT_TRUE(PumpUntil([&] { return m_events.size() == 2; }));
    EXPECT_EQ(m_events[1].first, platform::TrayEvent::Activate);

    // A new menu reaches the host.
    tray.SetMenu(Rows("显示"));
    EXPECT_TRUE(PumpUntil([&] {
        return AsHost<bool>([&] {
            for (auto& row : watcher->Menu(item)) {
                if (row.label == "显示") return true;
            }
            return false;
        });
    }));
    EXPECT_TRUE(AsHost<bool>([&] { return watcher->Click(item, "显示"); }));
    ASSERT_TRUE(PumpUntil([&] { return m_events.size() == 3; }));
    EXPECT_EQ(m_events[2], std::make_pair(platform::TrayEvent::Command, uintptr_t{2004}));
    EXPECT_EQ(tray.IndicatorsMade(), 1);

    // Once removed, no command arrives.
    tray.Remove();
    AsHost<bool>([&] { return watcher->Click(item, "设置"); });
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_events.size(), 3u);
}

TEST_F(LinuxTrayTest, WithoutAHostItSaysSoOnceAndRegistersWhenOneComes)
{
    platform::LinuxTray tray(true, {std::chrono::milliseconds(200), 5});
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    PumpUntil([] { return false; }, 1s);
    EXPECT_FALSE(tray.Registered());
    std::string log = LogText();
    const std::string line = "[INFO][Tray]No tray host answers; running without a tray icon";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once";

    std::string error;
    auto watcher = StatusNotifierWatcher::Start(m_bus->Address(), {}, error);
    ASSERT_TRUE(watcher) << error;
    EXPECT_TRUE(PumpUntil([&] { return tray.Registered(); }));
    EXPECT_EQ(watcher->Items().size(), 1u);
}

TEST_F(LinuxTrayTest, AHostThatMissedTheIconGetsANewIndicator)
{
    std::string error;
    auto watcher = StatusNotifierWatcher::Start(m_bus->Address(), {1}, error);
    ASSERT_TRUE(watcher) << error;
    platform::LinuxTray tray(true, {std::chrono::milliseconds(500), 5});
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    ASSERT_TRUE(PumpUntil([&] { return tray.Registered(); }));
    EXPECT_EQ(tray.IndicatorsMade(), 2);
    EXPECT_EQ(watcher->RegistrationCalls(), 2);
    ASSERT_EQ(watcher->Items().size(), 1u);
    EXPECT_NE(LogText().find("[WARN][Tray]The tray host did not take the icon; registering it again"),
              std::string::npos);
    // The new indicator's menu works like the first one's.
    auto item = watcher->Items()[0];
    EXPECT_TRUE(AsHost<bool>([&] { return watcher->Click(item, "退出"); }));
    ASSERT_TRUE(PumpUntil([&] { return !m_events.empty(); }));
    EXPECT_EQ(m_events[0], std::make_pair(platform::TrayEvent::Command, uintptr_t{2003}));
}

TEST_F(LinuxTrayTest, AReplacedIndicatorIsPassiveAndNoLongerSpeaksForTheTray)
{
    std::string error;
    auto watcher = StatusNotifierWatcher::Start(m_bus->Address(), {1}, error);
    ASSERT_TRUE(watcher) << error;
    platform::LinuxTray tray(true, {std::chrono::milliseconds(500), 5});
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    ASSERT_TRUE(PumpUntil([&] { return tray.Registered(); }));
    // Under load a second indicator may also be late and be made again.
    ASSERT_GE(tray.IndicatorsMade(), 2);
    // The first indicator's registration is still unanswered, so it is still
    // on the bus: a host answering it now must not show a second icon.
    ASSERT_EQ(watcher->IgnoredItems().size(), 1u);
    auto replaced = watcher->IgnoredItems()[0];
    EXPECT_EQ(AsHost<std::string>([&] { return watcher->Status(replaced); }), "Passive");
    // Of the icons the host took, one alone is shown: the live one.
    std::vector<StatusNotifierWatcher::Item> active;
    for (const auto& item : watcher->Items()) {
        if (AsHost<std::string>([&] { return watcher->Status(item); }) == "Active") active.push_back(item);
    }
    ASSERT_EQ(active.size(), 1u);
    // Its menu is gone with it: there is no row to click.
    EXPECT_FALSE(AsHost<bool>([&] { return watcher->Click(replaced, "退出"); }));
    // The host's calls reach the tray in order: a command of the replaced
    // icon, had one come, would be here before the live icon's.
    EXPECT_TRUE(AsHost<bool>([&] { return watcher->Click(active[0], "设置"); }));
    ASSERT_TRUE(PumpUntil([&] { return !m_events.empty(); }));
    const std::vector<std::pair<platform::TrayEvent, uintptr_t>> settingsAlone = {{platform::TrayEvent::Command, 2001}};
    EXPECT_EQ(m_events, settingsAlone);
}

TEST_F(LinuxTrayTest, ANewMenuTakesThePlaceOfTheOldOne)
{
    auto toplevels = [] {
        GList* list = gtk_window_list_toplevels();
        size_t count = g_list_length(list);
        g_list_free(list);
        return count;
    };
    // Each menu (and the hidden row's submenu) lives in a popup window of
    // its own until it is destroyed.
    size_t none = toplevels();
    platform::LinuxTray tray(true);
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    size_t shown = toplevels();
    EXPECT_GT(shown, none);
    for (int i = 0; i < 10; ++i) tray.SetMenu(Rows(i % 2 ? "隐藏" : "显示"));
    EXPECT_EQ(toplevels(), shown);
    tray.Remove();
    EXPECT_EQ(toplevels(), none);
}

TEST_F(LinuxTrayTest, TheIconFolderIsOnTheIconThemePathBeforeTheLibraryLooksForIt)
{
    // Without a host the library falls back to a GtkStatusIcon within 100 ms
    // and looks the icon folder up in the theme's search path, reading past
    // the end of the list when the folder is not on it.
    auto occurrences = [&] {
        gchar** path = nullptr;
        gint count = 0;
        gtk_icon_theme_get_search_path(gtk_icon_theme_get_default(), &path, &count);
        int found = 0;
        for (gint i = 0; i < count; ++i) found += m_icon.image.parent_path() == path[i];
        g_strfreev(path);
        return found;
    };
    ASSERT_EQ(occurrences(), 0);
    platform::LinuxTray tray(true);
    tray.SetMenu(Rows("隐藏"));
    ASSERT_TRUE(tray.Add(m_icon, Record()));
    EXPECT_EQ(occurrences(), 1);
    PumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(occurrences(), 1);
}

TEST_F(LinuxTrayTest, NoDisplayMeansNoIcon)
{
    platform::LinuxTray tray(false);
    EXPECT_FALSE(tray.Add(m_icon, Record()));
}

}  // namespace
