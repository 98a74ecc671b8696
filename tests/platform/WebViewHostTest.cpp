// WebViewHost over the fakes: what reaches the controller, and that a window
// whose environment or controller never arrives ignores every later request.
#include "platform/WebViewHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/FakeWebView.h"

namespace {

using platform::FakeManualWebViewRuntime;
using platform::FakeWebViewController;
using platform::FakeWebViewEnvironment;
using platform::FakeWebWindow;
using platform::Rect;
using platform::WebViewController;
using platform::WebViewHost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The manual runtime and environment hold their completions until a test delivers them, so each
// test chooses when, and whether, the environment and controller arrive. readyCalls and readyWith
// record what the host passed to its ready callback.
struct WebViewHostTest : ::testing::Test {
    FakeManualWebViewRuntime runtime;
    FakeWebWindow window;
    std::shared_ptr<FakeWebViewEnvironment> environment = std::make_shared<FakeWebViewEnvironment>();
    std::shared_ptr<FakeWebViewController> controller = std::make_shared<FakeWebViewController>();
    int readyCalls = 0;
    WebViewController* readyWith = nullptr;

    void Start(WebViewHost& host)
    {
        host.Start("/data/GamePanelData", [this](WebViewController& c) {
            ++readyCalls;
            readyWith = &c;
        });
    }

    // Every request a caller can make after start-up.
    static void MakeEveryRequest(WebViewHost& host)
    {
        // Close comes last, so every earlier request still meets a live controller.
        host.SetBounds(Rect{1, 2, 3, 4});
        host.Navigate("http://127.0.0.1:1/");
        host.ExecuteScript("1");
        host.Reload();
        host.Close();
    }
};

TEST_F(WebViewHostTest, ControllerArrivesThroughEnvironmentAndTakesRequests)
{
    WebViewHost host(runtime, &window);
    Start(host);
    // Start only asks the runtime for an environment; there is no controller until the test
    // delivers one.
    ASSERT_THAT(runtime.environmentFolders, ElementsAre("/data/GamePanelData"));
    EXPECT_FALSE(host.HasWebView());

    runtime.DeliverEnvironment(environment);
    // Once the environment arrives, the host asks it for a controller for its window; the ready
    // callback waits for that controller.
    ASSERT_THAT(environment->windows, ElementsAre(&window));
    EXPECT_EQ(readyCalls, 0);

    environment->DeliverController(controller);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(readyWith, controller.get());
    EXPECT_EQ(host.Controller(), controller.get());
    EXPECT_TRUE(host.HasWebView());

    MakeEveryRequest(host);
    EXPECT_THAT(controller->calls,
                ElementsAre("SetBounds 1 2 3 4", "Navigate http://127.0.0.1:1/", "ExecuteScript 1", "Reload", "Close"));
    // After Close the host no longer holds the controller.
    EXPECT_FALSE(host.HasWebView());
    EXPECT_EQ(host.Controller(), nullptr);
}

// The ways a web view can fail to come up; afterwards nothing may reach a
// controller or crash on a missing one.
TEST_F(WebViewHostTest, MissingEnvironmentOrControllerLeavesRequestsWithoutEffect)
{
    enum class Stop { EnvironmentNull, EnvironmentNever, ControllerNull, ControllerNever };
    // The four points where start-up can stop. Each case uses a fresh runtime and environment so
    // that nothing is left over from the previous case; only the fixture's window is shared
    // between cases.
    for (Stop stop : {Stop::EnvironmentNull, Stop::EnvironmentNever, Stop::ControllerNull, Stop::ControllerNever}) {
        SCOPED_TRACE(static_cast<int>(stop));
        FakeManualWebViewRuntime freshRuntime;
        auto freshEnvironment = std::make_shared<FakeWebViewEnvironment>();
        int ready = 0;
        WebViewHost host(freshRuntime, &window);
        host.Start("/data/CookieWindowData", [&](WebViewController&) { ++ready; });
        // EnvironmentNever delivers nothing at all, and ControllerNever delivers only the
        // environment.
        if (stop == Stop::EnvironmentNull) freshRuntime.DeliverEnvironment(nullptr);
        if (stop == Stop::ControllerNull || stop == Stop::ControllerNever)
            freshRuntime.DeliverEnvironment(freshEnvironment);
        if (stop == Stop::ControllerNull) freshEnvironment->DeliverController(nullptr);

        MakeEveryRequest(host);
        // The resize reaches a host without a controller and must change nothing.
        window.Resize(Rect{0, 0, 640, 480});

        EXPECT_EQ(ready, 0);
        EXPECT_FALSE(host.HasWebView());
        EXPECT_EQ(host.Controller(), nullptr);
    }
}

TEST_F(WebViewHostTest, WithoutWindowNothingStarts)
{
    // With no window, Start asks the runtime for nothing.
    WebViewHost host(runtime, nullptr);
    Start(host);
    MakeEveryRequest(host);
    EXPECT_THAT(runtime.environmentFolders, IsEmpty());
    EXPECT_FALSE(host.HasWebView());
}

TEST_F(WebViewHostTest, WindowResizeSetsBoundsOnceControllerIsHeld)
{
    WebViewHost host(runtime, &window);
    Start(host);
    // A resize before the controller is not kept for later, so the controller's only call comes
    // from the later resize.
    window.Resize(Rect{0, 0, 300, 200});  // before the controller: dropped
    runtime.DeliverEnvironment(environment);
    environment->DeliverController(controller);
    window.Resize(Rect{0, 0, 1024, 768});
    EXPECT_THAT(controller->calls, ElementsAre("SetBounds 0 0 1024 768"));
}

TEST_F(WebViewHostTest, ControllerArrivingAfterCloseIsClosedAndNotUsed)
{
    WebViewHost host(runtime, &window);
    Start(host);
    runtime.DeliverEnvironment(environment);
    // Closed between the environment and the controller: the controller that arrives afterwards is
    // closed straight away, the ready callback never runs, and the later Navigate is ignored.
    host.Close();
    environment->DeliverController(controller);
    host.Navigate("http://127.0.0.1:1/");
    EXPECT_EQ(readyCalls, 0);
    EXPECT_FALSE(host.HasWebView());
    EXPECT_THAT(controller->calls, ElementsAre("Close"));
}

TEST_F(WebViewHostTest, CompletionsAfterHostIsGoneTouchNothing)
{
    {
        WebViewHost host(runtime, &window);
        Start(host);
    }
    // The host is gone before its environment arrives, so no controller may be asked for.
    runtime.DeliverEnvironment(environment);  // host gone: no controller asked for
    EXPECT_THAT(environment->windows, IsEmpty());

    FakeWebWindow otherWindow;
    auto otherEnvironment = std::make_shared<FakeWebViewEnvironment>();
    {
        WebViewHost host(runtime, &otherWindow);
        Start(host);
        runtime.DeliverEnvironment(otherEnvironment);
    }
    // A controller delivered after its host is gone is closed and not handed to the ready
    // callback.
    otherEnvironment->DeliverController(controller);
    EXPECT_EQ(readyCalls, 0);
    EXPECT_THAT(controller->calls, ElementsAre("Close"));
    otherWindow.Resize(Rect{0, 0, 10, 10});  // the stale resize handler must not crash
}

}  // namespace
