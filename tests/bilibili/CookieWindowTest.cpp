// The cookie window over a fake web view: its window, page and data folder,
// the capture script after each successful load, the rules for the page's
// messages, and the reload and show requests from another thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/Log.h"
#include "bilibili/CookieWindow.h"
#include "bilibili/PlatformAccounts.h"
#include "platform/MainThread.h"
#include "platform/fake/FakeWebView.h"
#include "state/DataManager.h"
#include "tests/support/TestEnv.h"

namespace {

// The fixture sets up a fake web view runtime. Its environment and controller are delivered by
// hand, which stands in for the asynchronous creation the window waits for.
class CookieWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::ResetFakes();
        folder = testenv::UseDataFolder();
        OpenLogFile();
        setenv("ZIBU_ENDPOINT_SPACE", "https://space.example:8443", 1);
    }
    void TearDown() override
    {
        // The window is destroyed first, while the log file is still open and the endpoint
        // variable is still set.
        window.reset();
        setenv("ZIBU_ENDPOINT_SPACE", "https://127.0.0.1:9", 1);
        CloseLogFile();
    }
    // The window with its web view up.
    void Open()
    {
        // Construction only requests an environment. The web view exists only once the environment
        // and then the controller are delivered, in that order.
        window = std::make_unique<CookieWindow>(&runtime, folder / "CookieWindowData");
        runtime.DeliverEnvironment(environment);
        environment->DeliverController(controller);
        ASSERT_TRUE(window->HasWebView());
    }
    size_t Count(const std::string& call) const
    {
        // This counts exact matches among the call strings recorded by the fake controller.
        return std::count(controller->calls.begin(), controller->calls.end(), call);
    }
    std::string LogText() { return testenv::ReadFile(folder / "zibu.log"); }

    std::filesystem::path folder;
    platform::FakeManualWebViewRuntime runtime;
    std::shared_ptr<platform::FakeWebViewEnvironment> environment =
        std::make_shared<platform::FakeWebViewEnvironment>();
    std::shared_ptr<platform::FakeWebViewController> controller = std::make_shared<platform::FakeWebViewController>();
    std::unique_ptr<CookieWindow> window;
};

}  // namespace

TEST_F(CookieWindowTest, LoadsTheSpacePageHiddenAndCapturesAfterEachSuccessfulLoad)
{
    Open();
    ASSERT_EQ(runtime.windowOptions.size(), 1u);
    EXPECT_EQ(runtime.windowOptions[0].title, "CookieWindow");
    EXPECT_EQ(runtime.windowOptions[0].width, 800);
    EXPECT_EQ(runtime.windowOptions[0].height, 600);
    EXPECT_TRUE(runtime.windowOptions[0].topMost);
    EXPECT_THAT(runtime.environmentFolders, ::testing::ElementsAre(folder / "CookieWindowData"));
    EXPECT_FALSE(runtime.lastWindow->visible);
    EXPECT_EQ(Count("Navigate https://space.example:8443/" + SpaceAccount() + "/dynamic"), 1u);
    // The controller is made visible once even though the window itself stays hidden.
    EXPECT_EQ(Count("SetVisible 1"), 1u);

    const std::string capture = std::string("ExecuteScript ") + CookieWindow::CaptureScript();
    // The script posts two messages, and the window tells them apart by their first character: 'C'
    // for the cookie text, 'U' for the user agent.
    EXPECT_EQ(capture, "ExecuteScript window.chrome.webview.postMessage('C'+window.document.cookie);"
                       "window.chrome.webview.postMessage('U'+window.navigator.userAgent);");
    // A failed navigation runs no capture. Each successful one runs it once, giving two here.
    controller->CompleteNavigation(false);
    EXPECT_EQ(Count(capture), 0u);
    controller->CompleteNavigation(true);
    controller->CompleteNavigation(true);
    EXPECT_EQ(Count(capture), 2u);
}

TEST_F(CookieWindowTest, MessagesAreTakenFromTheTopSpacePageOnly)
{
    Open();
    const std::string page = "https://space.example:8443/1/dynamic";
    const std::string agent = "Mozilla/5.0 (X11)";
    // Each case holds a message with its text, source URL and top-frame flag, plus the cookies and
    // agent expected after it.
    struct Case {
        const char* what;
        platform::WebMessage message;
        std::string cookies;  // captured after it
        std::string agent;
    } cases[] = {
        {"cookies", {"CSESSDATA=a; DedeUserID=42", page, true}, "SESSDATA=a; DedeUserID=42", ""},
        {"user agent", {"U" + agent, page, true}, "SESSDATA=a; DedeUserID=42", agent},
        {"the space root", {"Cb=2", "https://space.example:8443", true}, "b=2", agent},
        {"a query on the space host", {"Cc=3", "https://space.example:8443?x", true}, "c=3", agent},
        {"another origin", {"Cevil=1", "https://evil.example/1/dynamic", true}, "c=3", agent},
        {"a look-alike host", {"Cevil=1", "https://space.example:8443.evil.example/", true}, "c=3", agent},
        {"another port", {"Cevil=1", "https://space.example:9443/1", true}, "c=3", agent},
        {"plain http", {"Cevil=1", "http://space.example:8443/1", true}, "c=3", agent},
        {"no source", {"Cevil=1", "", true}, "c=3", agent},
        {"a sub-frame of the space page", {"Cevil=1", page, false}, "c=3", agent},
        {"CR LF in the cookies", {"Ca=1\r\nX-Evil: 1", page, true}, "c=3", agent},
        {"CR in the agent", {"UA\rB", page, true}, "c=3", agent},
        {"LF in the agent", {"UA\nB", page, true}, "c=3", agent},
        {"NUL in the cookies", {std::string("Ca=1\0b", 6), page, true}, "c=3", agent},
        {"another first character", {"Xa=1", page, true}, "c=3", agent},
        {"an empty message", {"", page, true}, "c=3", agent},
        {"an empty cookie text", {"C", page, true}, "", agent},
    };
    // The cases run in order and the state carries over, so a refused message leaves the previous
    // values. After the query case, every refusal keeps "c=3". The leading 'C' is stripped, so
    // "CSESSDATA=a; DedeUserID=42" yields "SESSDATA=a; DedeUserID=42", and a bare "C" yields an
    // empty cookie text.
    for (const Case& c : cases) {
        controller->PostWebMessage(c.message);
        EXPECT_EQ(window->GetCapturedCookies(), c.cookies) << c.what;
        EXPECT_EQ(window->GetUserAgent(), c.agent) << c.what;
    }
    // The user agent is stored for the buff requests; the cookies are not.
    EXPECT_EQ(DataManager::GetInstance()->GetString("user-agent", ""), agent);
    // The log must show the acceptance and both kinds of refusal, but never a cookie value.
    std::string log = LogText();
    EXPECT_NE(log.find("[INFO][CookieWindow]New cookie received"), std::string::npos);
    EXPECT_NE(log.find("[WARN][CookieWindow]Message refused"), std::string::npos);
    EXPECT_NE(log.find("[WARN][CookieWindow]Refused a cookie text holding a line break or NUL"), std::string::npos);
    EXPECT_EQ(log.find("SESSDATA=a"), std::string::npos) << "no cookie value in the log";
}

TEST_F(CookieWindowTest, ReloadAndShowAskedFromAnotherThreadRunOnTheMainThread)
{
    // Before the web view: nothing to reload.
    window = std::make_unique<CookieWindow>(&runtime, folder / "CookieWindowData");
    // Before any environment arrives, there is no web view, so a reload only logs.
    window->TryUpdateCookies();
    EXPECT_NE(LogText().find("[INFO][CookieWindow]Webview is null"), std::string::npos);
    window.reset();
    runtime.DeliverEnvironment(nullptr);  // the first window's, now gone

    Open();
    // Calls from another thread are only queued. Nothing reloads or shows until the main thread is
    // pumped; then both run, and Show also reloads, which gives two reloads.
    std::thread watcher([&] {
        window->TryUpdateCookies();
        window->Show();
    });
    watcher.join();
    EXPECT_FALSE(runtime.lastWindow->visible);
    EXPECT_EQ(Count("Reload"), 0u);
    platform::PumpMainThread();
    EXPECT_EQ(Count("Reload"), 2u);
    EXPECT_TRUE(window->IsVisible());
    EXPECT_NE(LogText().find("[INFO][CookieWindow]Try update cookies"), std::string::npos);

    // The close box hides it; Show brings it back with a fresh load.
    runtime.lastWindow->Hide();
    window->Show();
    platform::PumpMainThread();
    EXPECT_TRUE(window->IsVisible());
    EXPECT_EQ(Count("Reload"), 3u);

    // A request still queued when the window goes does nothing.
    window->Show();
    window.reset();
    platform::PumpMainThread();
    EXPECT_EQ(Count("Reload"), 3u);
}

TEST_F(CookieWindowTest, WhileHiddenTheWebViewGoesOnceALoadAndItsCaptureAreOverAndComesBackOnReload)
{
    Open();
    const std::string page = "https://space.example:8443/1/dynamic";
    // The main thread is pumped before counting, so any queued release has run.
    auto closes = [](const platform::FakeWebViewController& c) {
        platform::PumpMainThread();
        return std::count(c.calls.begin(), c.calls.end(), "Close");
    };
    // After a release, the next reload asks for a new environment on the same
    // data folder and a new web view, which loads the page.
    auto nextWebView = [&] {
        platform::PumpMainThread();
        auto next = std::make_shared<platform::FakeWebViewController>();
        auto nextEnvironment = std::make_shared<platform::FakeWebViewEnvironment>();
        // Each new environment must use the same data folder, which keeps the cookies across web
        // views.
        EXPECT_EQ(runtime.environmentFolders.back(), folder / "CookieWindowData");
        runtime.DeliverEnvironment(nextEnvironment);
        nextEnvironment->DeliverController(next);
        EXPECT_EQ(std::count(next->calls.begin(), next->calls.end(), "Navigate " + CookieWindow::PageUrl()), 1);
        // Setting the source lets the next messages pass the check on the top page's origin.
        next->source = page;
        return next;
    };

    // The release waits for three things: the agent message, from the top frame, with no load
    // under way. Only the last message here meets all three, so exactly one Close is recorded.
    controller->source = page;
    controller->CompleteNavigation(true);
    controller->PostWebMessage("Ca=1");
    EXPECT_EQ(closes(*controller), 0) << "the user agent is still to come";
    controller->PostWebMessage(platform::WebMessage{"UMozilla/5.0", page, false});
    EXPECT_EQ(closes(*controller), 0) << "a frame inside the page ends nothing";
    controller->loading = true;
    controller->PostWebMessage("UMozilla/5.0");
    EXPECT_EQ(closes(*controller), 0) << "a load asked for meanwhile is under way";
    controller->loading = false;
    controller->PostWebMessage("UMozilla/5.0");
    EXPECT_EQ(closes(*controller), 1);
    EXPECT_EQ(window->GetUserAgent(), "Mozilla/5.0");
    EXPECT_EQ(window->GetCapturedCookies(), "a=1");
    EXPECT_TRUE(window->HasWebView()) << "the window still captures";
    EXPECT_EQ(runtime.environmentFolders.size(), 1u);

    // The view ended up elsewhere (an error page): nothing is taken, the web
    // view goes all the same.
    window->TryUpdateCookies();
    std::shared_ptr<platform::FakeWebViewController> second = nextWebView();
    EXPECT_EQ(runtime.environmentFolders.size(), 2u);
    second->CompleteNavigation(true);
    // A message from about:blank is refused, so the agent stays "Mozilla/5.0", yet the web view
    // still closes.
    second->PostWebMessage(platform::WebMessage{"UOther", "about:blank", true});
    EXPECT_EQ(closes(*second), 1);
    EXPECT_EQ(window->GetUserAgent(), "Mozilla/5.0");

    // A failed load has no capture to wait for.
    window->TryUpdateCookies();
    std::shared_ptr<platform::FakeWebViewController> third = nextWebView();
    // A failed load closes the web view at once.
    third->CompleteNavigation(false);
    EXPECT_EQ(closes(*third), 1);

    // Shown for a captcha: the page stays with the user.
    window->Show();
    std::shared_ptr<platform::FakeWebViewController> fourth = nextWebView();
    ASSERT_TRUE(window->IsVisible());
    fourth->CompleteNavigation(true);
    fourth->PostWebMessage("Cb=2");
    fourth->PostWebMessage("UMozilla/5.0");
    fourth->CompleteNavigation(false);
    EXPECT_EQ(closes(*fourth), 0);
    EXPECT_EQ(window->GetCapturedCookies(), "b=2");

    // A release still queued when the window goes does nothing; closed at
    // shutdown, the window captures no more.
    runtime.lastWindow->Hide();
    fourth->PostWebMessage("UMozilla/5.0");
    window->CloseWebView();
    EXPECT_FALSE(window->HasWebView());
    window->TryUpdateCookies();
    window.reset();
    EXPECT_EQ(closes(*fourth), 1) << "the shutdown's own close only";
    EXPECT_EQ(runtime.environmentFolders.size(), 4u);
}

TEST_F(CookieWindowTest, WithoutAWindowNothingIsCapturedAndNothingBreaks)
{
    // With a null runtime, every call is a no-op and both captured strings stay empty.
    CookieWindow none(nullptr, folder / "CookieWindowData");
    EXPECT_FALSE(none.HasWebView());
    none.Show();
    none.TryUpdateCookies();
    platform::PumpMainThread();
    EXPECT_EQ(none.GetCapturedCookies(), "");
    EXPECT_EQ(none.GetUserAgent(), "");
}
