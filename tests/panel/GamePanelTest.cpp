// The panel window over the fake web view: how it is made, what its web view
// is told, and that showing and hiding work with and without a window.
#include "panel/GamePanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fake/FakeServices.h"
#include "platform/fake/FakeWebView.h"

namespace {

using platform::FakeManualWebViewRuntime;
using platform::FakeWebViewController;
using platform::FakeWebViewEnvironment;
using platform::Rect;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds back the web view until a test asks for it. The manual runtime keeps the environment and
// the controller until `DeliverWebView`, so each test can check the panel both before and after
// its web view exists. The controller records every call it receives as text in `calls`.
struct GamePanelTest : ::testing::Test {
    FakeManualWebViewRuntime runtime;
    std::shared_ptr<FakeWebViewEnvironment> environment = std::make_shared<FakeWebViewEnvironment>();
    std::shared_ptr<FakeWebViewController> controller = std::make_shared<FakeWebViewController>();

    // Delivers the environment first and then the controller. The checks below show that this is
    // when the panel sets up the controller and loads the page.
    void DeliverWebView()
    {
        runtime.DeliverEnvironment(environment);
        environment->DeliverController(controller);
    }
};

TEST_F(GamePanelTest, MakesAHiddenTopMostWindowAndLoadsThePageWhenTheWebViewArrives)
{
    // The panel has to be built before anything is delivered, because the runtime records the
    // window options and the data folder as soon as the constructor asks for them.
    GamePanel panel(0x1234, runtime, "/data/GamePanelData", 8053);
    ASSERT_EQ(runtime.windowOptions.size(), 1u);
    EXPECT_EQ(runtime.windowOptions[0].title, "设置面板 - 2.2.5");
    EXPECT_EQ(runtime.windowOptions[0].width, 800);
    EXPECT_EQ(runtime.windowOptions[0].height, 1300);
    EXPECT_TRUE(runtime.windowOptions[0].topMost);
    ASSERT_TRUE(panel.HasWindow());
    EXPECT_FALSE(panel.IsVisible());
    EXPECT_THAT(runtime.environmentFolders, ElementsAre("/data/GamePanelData"));
    EXPECT_FALSE(panel.HasWebView());

    // The client rectangle is set before delivery so that the first `SetBounds` fills exactly this
    // area (790 by 1260) rather than the 800 by 1300 requested for the window.
    runtime.lastWindow->clientRect = Rect{0, 0, 790, 1260};
    DeliverWebView();
    EXPECT_TRUE(panel.HasWebView());
    EXPECT_EQ(panel.Controller(), controller.get());
    // Nothing listens to the page's messages: no handler is added.
    EXPECT_THAT(controller->calls,
                ElementsAre("SetScriptEnabled 1", "SetDefaultScriptDialogsEnabled 1", "SetWebMessageEnabled 1",
                            "SetBounds 0 0 790 1260", "Navigate http://localhost:8053/index.html", "SetVisible 1"));
    EXPECT_FALSE(panel.IsVisible());

    // The page fills the window after every resize; it is never loaded again.
    controller->calls.clear();
    // A resize turns into one `SetBounds` and nothing else. Toggling and showing afterwards add no
    // second `Navigate` or `SetVisible`, which is why the list still holds that single call.
    runtime.lastWindow->Resize(Rect{0, 0, 600, 700});
    EXPECT_THAT(controller->calls, ElementsAre("SetBounds 0 0 600 700"));
    panel.ToggleVisible();
    panel.ToggleVisible();
    panel.Show();
    EXPECT_THAT(controller->calls, ElementsAre("SetBounds 0 0 600 700"));
}

TEST_F(GamePanelTest, ToggleTwiceReturnsToTheFirstStateAndShowShows)
{
    GamePanel panel(0, runtime, "/data/GamePanelData", 8053);
    DeliverWebView();
    // Runs the same sequence from a hidden start and from a visible start. The last toggle in each
    // pass hides the panel, because the two `Show` calls left it visible, so the second pass has
    // to reach its visible start through `Show`.
    for (bool startVisible : {false, true}) {
        SCOPED_TRACE(startVisible);
        if (startVisible) panel.Show();
        ASSERT_EQ(panel.IsVisible(), startVisible);
        panel.ToggleVisible();
        EXPECT_EQ(panel.IsVisible(), !startVisible);
        panel.ToggleVisible();
        EXPECT_EQ(panel.IsVisible(), startVisible);
        panel.Show();
        EXPECT_TRUE(panel.IsVisible());
        panel.Show();
        EXPECT_TRUE(panel.IsVisible());
        panel.ToggleVisible();
    }
}

// Two calls to `CloseWebView` record a single "Close". A later resize adds no `SetBounds`, so the
// panel no longer drives a closed controller.
TEST_F(GamePanelTest, ShutdownClosesTheWebViewOnceAndTheWindowStaysUsable)
{
    GamePanel panel(0, runtime, "/data/GamePanelData", 8053);
    DeliverWebView();
    controller->calls.clear();
    panel.CloseWebView();
    panel.CloseWebView();
    EXPECT_THAT(controller->calls, ElementsAre("Close"));
    EXPECT_FALSE(panel.HasWebView());
    panel.ToggleVisible();
    EXPECT_TRUE(panel.IsVisible());
    runtime.lastWindow->Resize(Rect{0, 0, 300, 300});
    EXPECT_THAT(controller->calls, ElementsAre("Close"));
}

// The web view never comes (no environment, or no controller): the window
// still shows and hides, empty, and shutdown closes nothing.
TEST_F(GamePanelTest, WithoutAWebViewTheWindowShowsEmptyAndShutdownClosesNothing)
{
    // Covers both ways the web view can fail to arrive: a null environment, or a real environment
    // that hands over a null controller. Each pass uses its own runtime so that no window or
    // delivery leaks from one pass into the next.
    for (bool environmentArrives : {false, true}) {
        SCOPED_TRACE(environmentArrives);
        FakeManualWebViewRuntime freshRuntime;
        auto freshEnvironment = std::make_shared<FakeWebViewEnvironment>();
        GamePanel panel(0, freshRuntime, "/data/GamePanelData", 8053);
        if (environmentArrives) {
            freshRuntime.DeliverEnvironment(freshEnvironment);
            freshEnvironment->DeliverController(nullptr);
        } else {
            freshRuntime.DeliverEnvironment(nullptr);
        }
        EXPECT_FALSE(panel.HasWebView());
        EXPECT_EQ(panel.Controller(), nullptr);
        freshRuntime.lastWindow->Resize(Rect{0, 0, 10, 10});
        panel.ToggleVisible();
        EXPECT_TRUE(panel.IsVisible());
        panel.ToggleVisible();
        EXPECT_FALSE(panel.IsVisible());
        panel.CloseWebView();
    }
}

// No display: the runtime makes no window. The panel exists, asks for no web
// view and every call does nothing.
TEST_F(GamePanelTest, WithoutAWindowEveryCallDoesNothing)
{
    // The plain fake runtime makes no window. The panel must then ask for no environment at all,
    // and show, toggle and close must each do nothing.
    platform::FakeWebViewRuntime noWindows;
    GamePanel panel(0, noWindows, "/data/GamePanelData", 8053);
    EXPECT_FALSE(panel.HasWindow());
    EXPECT_THAT(noWindows.environmentFolders, IsEmpty());
    panel.ToggleVisible();
    panel.Show();
    EXPECT_FALSE(panel.IsVisible());
    EXPECT_FALSE(panel.HasWebView());
    panel.CloseWebView();
}

// A server that could not listen leaves the port to whoever holds it (another
// user's copy, with that user's data): nothing is loaded from it, and the
// window tells why instead.
TEST_F(GamePanelTest, AServerThatCouldNotListenGetsTheLocalPageNotThePort)
{
    // Each case pairs a listen error number with a phrase that the page has to contain. With error
    // 0 the page still has to give the general message with the address and port.
    struct Case {
        const char* name;
        int error;
        const char* says;
    } cases[] = {
        {"port taken", EADDRINUSE, "另一个程序占用了端口 8053"},
        {"no permission", EACCES, "没有使用端口 8053 的权限"},
        {"address gone", EADDRNOTAVAIL, "本机地址 127.0.0.1 不可用"},
        {"other error", EMFILE, "Too many open files"},
        {"unknown", 0, "设置面板无法在 127.0.0.1:8053 上启动。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeManualWebViewRuntime failedRuntime;
        auto failedEnvironment = std::make_shared<FakeWebViewEnvironment>();
        auto failedController = std::make_shared<FakeWebViewController>();
        // The fifth argument is the server's listen error. The panel gets a working web view, so
        // the only thing this test can observe is what it loads into it.
        GamePanel panel(0, failedRuntime, "/data/GamePanelData", 8053, c.error);
        failedRuntime.DeliverEnvironment(failedEnvironment);
        failedEnvironment->DeliverController(failedController);

        std::string page;
        for (const std::string& call : failedController->calls) {
            // `rfind(prefix, 0)` only matches at position 0, so it is a prefix test. A plain
            // `Navigate` to the port must never appear.
            EXPECT_EQ(call.rfind("Navigate ", 0), std::string::npos) << call;
            // 17 is the length of "NavigateToString " including its space, so `page` receives the
            // HTML that was passed.
            if (call.rfind("NavigateToString ", 0) == 0) page = call.substr(17);
        }
        EXPECT_EQ(page, GamePanel::UnavailablePage(8053, c.error));
        EXPECT_NE(page.find("设置面板无法启动"), std::string::npos);
        EXPECT_NE(page.find(c.says), std::string::npos) << page;
        // The page has to work without any script, so a script tag in it fails the test.
        EXPECT_EQ(page.find("<script"), std::string::npos);
    }
}

TEST(GamePanelUrl, PageComesFromLocalhostOnTheServersPort)
{
    EXPECT_EQ(GamePanel::PageUrl(8053), "http://localhost:8053/index.html");
    EXPECT_EQ(GamePanel::PageUrl(41234), "http://localhost:41234/index.html");
}

}  // namespace
