// The panel window for real: WebKitGTK under a private Xvfb, the page from the
// panel server on 127.0.0.1. Every wait pumps the main loop and gives up at a
// deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/AppPaths.h"
#include "base/TextConv.h"
#include "panel/GamePanel.h"
#include "panel/PanelServer.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
#include "state/DataManager.h"
#include "tests/panel/PanelTestSupport.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/X11Window.h"
#include "tests/support/Xvfb.h"

namespace fs = std::filesystem;

namespace {

using testenv::PumpUntil;

struct GamePanelDisplayTest : ::testing::Test {
    std::unique_ptr<testenv::XvfbServer> xvfb;
    int port = 0;
    std::vector<std::string> messages;

    void SetUp() override
    {
        std::string error;
        xvfb = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(xvfb) << error;
        platform::InstallServices(platform::MakeLinuxServices());
        ASSERT_TRUE(platform::Get().eventLoop->HasDisplay()) << "the private X server did not answer";
        testenv::UseDataFolder();
        paneltest::PreparePageFolder();
        port = paneltest::StartServer();
        ASSERT_NE(port, 0);
    }

    void TearDown() override { PanelServer::GetInstance().Stop(); }

    // Runs `expression` in the panel's page and waits for its text. A script
    // sent while a page is still loading may be dropped: the wait is short.
    std::string Evaluate(GamePanel& panel, const std::string& expression,
                         std::chrono::seconds limit = std::chrono::seconds(15))
    {
        size_t before = messages.size();
        panel.Controller()->ExecuteScript("window.chrome.webview.postMessage(String(" + expression + "));");
        if (!PumpUntil([&] { return messages.size() > before; }, limit)) return "<no answer>";
        return messages.back();
    }

    // Runs `promise`, an expression, in the panel's page and waits for the
    // text it comes to (for what answers later: a fetch).
    std::string Await(GamePanel& panel, const std::string& promise)
    {
        size_t before = messages.size();
        panel.Controller()->ExecuteScript("Promise.resolve().then(() => " + promise +
                                          ").then(text => String(text), error => 'failed: ' + error)"
                                          ".then(text => window.chrome.webview.postMessage(text));");
        if (!PumpUntil([&] { return messages.size() > before; }, std::chrono::seconds(15))) return "<no answer>";
        return messages.back();
    }
};

TEST_F(GamePanelDisplayTest, LoadsTheServedPageHiddenAndTheCloseBoxOnlyHidesIt)
{
    GamePanel panel(0, *platform::Get().webView, testenv::Home() / "Documents/zibu/GamePanelData", port);
    ASSERT_TRUE(panel.HasWindow());
    EXPECT_FALSE(panel.IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return panel.HasWebView(); }));
    panel.Controller()->AddWebMessageReceived(
        [this](const platform::WebMessage& message) { messages.push_back(message.text); });

    // The served page (the server refuses any other Host than localhost),
    // loaded while the window was never shown.
    std::string expected = "complete|panel test page|" + GamePanel::PageUrl(port);
    ASSERT_TRUE(PumpUntil([&] {
        return Evaluate(panel, "document.readyState + '|' + document.title + '|' + location.href",
                        std::chrono::seconds(1)) == expected;
    })) << (messages.empty() ? std::string("no message") : messages.back());
    EXPECT_FALSE(panel.IsVisible());
    EXPECT_FALSE(x11window::Exists(GamePanel::Title()));
    EXPECT_EQ(Evaluate(panel, "window.zibuMark = 'kept'"), "kept");

    panel.ToggleVisible();
    EXPECT_TRUE(panel.IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return x11window::Exists(GamePanel::Title()); }));
    ASSERT_TRUE(x11window::RequestClose(GamePanel::Title()));
    ASSERT_TRUE(PumpUntil([&] { return !panel.IsVisible(); }));

    // Shown again with the page as it was: not loaded anew.
    panel.ToggleVisible();
    EXPECT_TRUE(panel.IsVisible());
    EXPECT_EQ(Evaluate(panel, "window.zibuMark"), "kept");
    panel.ToggleVisible();
    EXPECT_FALSE(panel.IsVisible());

    panel.CloseWebView();
    EXPECT_FALSE(panel.HasWebView());
}

// What the page itself sends the server answers: the web view marks a fetch,
// a POST and the event stream as the page's own (its Origin, and
// "Sec-Fetch-Site: same-origin"), and the server refuses only other sites.
TEST_F(GamePanelDisplayTest, ThePagesOwnRequestsAreAnswered)
{
    GamePanel panel(0, *platform::Get().webView, testenv::Home() / "Documents/zibu/GamePanelData", port);
    ASSERT_TRUE(PumpUntil([&] { return panel.HasWebView(); }));
    panel.Controller()->AddWebMessageReceived(
        [this](const platform::WebMessage& message) { messages.push_back(message.text); });
    ASSERT_TRUE(PumpUntil([&] {
        return Evaluate(panel, "document.readyState + '|' + location.href", std::chrono::seconds(1)) ==
               "complete|" + GamePanel::PageUrl(port);
    })) << (messages.empty() ? std::string("no message") : messages.back());

    auto volume = [] {
        int volume = 0;
        bool mute = false, idleAudio = false, touchAudio = false;
        DataManager::GetInstance()->Config()->GetAudioConfig(volume, mute, idleAudio, touchAudio);
        return volume;
    };
    EXPECT_EQ(Await(panel, "fetch('/api/config/audio').then(r => r.json().then(c => r.status + ' ' + c.volume))"),
              "200 " + std::to_string(volume()));

    // As the page sends its settings.
    ASSERT_NE(volume(), 37);
    EXPECT_EQ(Await(panel, "fetch('/api/config/audio', {method: 'POST', headers: {'Content-Type': 'application/json'}, "
                           "body: JSON.stringify({volume: 37, mute: false, idle_audio: true, touch_audio: true})})"
                           ".then(r => r.status)"),
              "200");
    EXPECT_EQ(volume(), 37);

    // The stream opens only on a 200 of type text/event-stream.
    EXPECT_EQ(Await(panel, "new Promise(resolve => { const stream = new EventSource('/api/sse');"
                           "stream.onopen = () => { stream.close(); resolve('open'); };"
                           "stream.onerror = () => { stream.close(); resolve('failed'); }; })"),
              "open");
}

// The picture comes from the resources every other asset is read from, never
// from beside the executable: a checkout's build folder holds none.
TEST_F(GamePanelDisplayTest, TheWindowCarriesTheProgramsPicture)
{
    const fs::path checkout = ZIBU_SOURCE_DIR;
    const fs::path elsewhere = testenv::Home() / "elsewhere";
    fs::create_directories(elsewhere / "build");
    ExecutablePath = Utf8ToWide((elsewhere / "build/zibu").string());
    const fs::path working = fs::current_path();
    struct Case {
        const char* name;
        fs::path root;     // ResourceRoot
        fs::path working;  // the working folder
    } cases[] = {
        {"started in the checkout: the paths stay relative", fs::path(), checkout},
        {"started elsewhere: the chosen folder", checkout, elsewhere},
    };
    testenv::XProbe probe;
    ASSERT_TRUE(probe.Connected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the case before is gone.
        ASSERT_TRUE(PumpUntil([&] { return probe.FindWindow(GamePanel::Title()) == 0; }));
        ResourceRoot = c.root;
        fs::current_path(c.working);
        GamePanel panel(0, *platform::Get().webView, testenv::Home() / "Documents/zibu/GamePanelData", port);
        fs::current_path(working);
        ResourceRoot.clear();
        ASSERT_TRUE(panel.HasWindow());
        panel.ToggleVisible();
        unsigned long window = 0;
        std::vector<testenv::XProbe::IconEntry> entries;
        // GTK sets the icon once the window is mapped.
        PumpUntil([&] {
            window = probe.FindWindow(GamePanel::Title());
            if (window != 0) entries = probe.NetWmIcon(window);
            return !entries.empty();
        });
        ASSERT_NE(window, 0u);
        ASSERT_FALSE(entries.empty()) << "the window manager's generic icon";
        // The largest entry is the picture at the largest size GDK hands
        // over: the round face on a transparent ground, clear corners, an
        // opaque centre.
        const auto& icon = *std::max_element(entries.begin(), entries.end(),
                                             [](const auto& a, const auto& b) { return a.width < b.width; });
        ASSERT_EQ(icon.argb.size(), size_t(icon.width) * size_t(icon.height));
        EXPECT_EQ(icon.width, 256);
        EXPECT_EQ(icon.height, 256);
        EXPECT_EQ(icon.argb[0] >> 24, 0u);
        EXPECT_EQ(icon.argb[size_t(icon.height / 2) * icon.width + icon.width / 2] >> 24, 255u);
    }
    ExecutablePath.clear();
}

}  // namespace
