// The WebKitGTK web view for real, under Xvfb, against pages served by a small
// HTTP server of the test on 127.0.0.1. Every wait pumps the main loop and
// gives up at a deadline.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/WebView.h"
#include "platform/linux/LinuxServices.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/X11Window.h"
#include "tests/support/Xvfb.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Display tests may run side by side on one X server: the process id keeps
// each test's window apart from the others'.
const std::string kWindowTitle = "Zibu web view test " + std::to_string(getpid());

using testenv::PumpUntil;

// Keeps pumping for a while, so that anything still on its way arrives.
void PumpFor(std::chrono::milliseconds duration)
{
    // A condition that never holds makes PumpUntil run to its deadline, so this always pumps for
    // the whole duration; its false result is dropped because reaching the deadline is the point.
    PumpUntil([] { return false; }, duration);
}

// The page posts two messages as soon as it runs, a string and an object, so waiting for two
// messages shows that the page's own script ran; its title is read back by
// ExecuteScriptRunsInThePage.
const char* kPage = R"(<!doctype html><html><head><title>Zibu test page</title></head><body>
<script>
window.chrome.webview.postMessage('hello from ' + location.pathname);
window.chrome.webview.postMessage({n: 1});
</script></body></html>)";

// The frame comes from another origin (localhost against 127.0.0.1) and
// tries every way to post; only the top document may reach the program.
const char* kFramedPage = R"(<!doctype html><html><body>
<iframe id="f"></iframe>
<script>
var frame = document.getElementById('f');
frame.onload = function () { window.chrome.webview.postMessage('frame loaded'); };
frame.src = 'http://localhost:' + location.port + '/frame';
</script></body></html>)";

// Each attempt sits in its own try, so a throw from one (a missing object, a cross-origin access)
// does not stop the next; FramesOfOtherOriginsCannotPost expects that none of them arrives.
const char* kFramePage = R"(<!doctype html><html><body><script>
try { window.chrome.webview.postMessage('Cfrom the frame'); } catch (e) {}
try { window.webkit.messageHandlers.zibuWebview.postMessage('Cfrom the frame'); } catch (e) {}
try { parent.chrome.webview.postMessage('Cfrom the frame'); } catch (e) {}
try { parent.document.dispatchEvent(new Event('x')); } catch (e) {}
</script></body></html>)";

// Served by both /cookie-set and /cookie-show; only the first adds a Set-Cookie header, so the
// message shows whether the cookie jar already held the cookie.
const char* kCookiePage = R"(<!doctype html><html><body>
<script>window.chrome.webview.postMessage('cookie=' + document.cookie);</script></body></html>)";

struct LinuxWebViewTest : ::testing::Test {
    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    // Atomic because the request handlers run on the server's thread while the tests read these
    // counts on the main thread.
    std::atomic<int> pageHits{0};
    std::atomic<int> frameHits{0};

    // Destroyed last, after every window on it.
    std::unique_ptr<testenv::XvfbServer> xvfb;
    std::unique_ptr<platform::WebWindow> window;
    std::shared_ptr<platform::WebViewEnvironment> environment;
    std::shared_ptr<platform::WebViewController> controller;
    // Filled by the controller's handlers as the main loop delivers events, in arrival order;
    // messages and sources get one entry per message each, so equal indices belong to the same
    // message.
    std::vector<bool> completions;
    std::vector<std::string> messages;
    std::vector<std::string> sources;

    // The X server is started before the Linux services are installed and their event loop is
    // asked for a display.
    void SetUp() override
    {
        std::string error;
        xvfb = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(xvfb) << error;
        platform::InstallServices(platform::MakeLinuxServices());
        ASSERT_TRUE(platform::Get().eventLoop->HasDisplay()) << "the private X server did not answer";
        testenv::UseDataFolder();

        // Request handlers run on the server's thread, so they touch only the atomic hit counts
        // and constant page text.
        server.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
            ++pageHits;
            res.set_content(kPage, "text/html");
        });
        server.Get("/framed",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content(kFramedPage, "text/html"); });
        server.Get("/frame", [this](const httplib::Request&, httplib::Response& res) {
            ++frameHits;
            res.set_content(kFramePage, "text/html");
        });
        // The reply carries a real HTML body, so only the 404 status marks this navigation as a
        // failure.
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<!doctype html><p>not here</p>", "text/html");
        });
        server.Get("/cookie-set", [](const httplib::Request&, httplib::Response& res) {
            // Path=/ lets /cookie-show on the same host and port see the cookie, and Max-Age keeps
            // it stored beyond the session, so it can outlast the closed web view.
            res.set_header("Set-Cookie", "token=abc; Max-Age=3600; Path=/");
            res.set_content(kCookiePage, "text/html");
        });
        server.Get("/cookie-show",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content(kCookiePage, "text/html"); });
        // One request per connection: a kept-alive connection of WebKit's
        // network process would hold stop() for the keep-alive time-out.
        server.set_keep_alive_max_count(1);
        // The port is picked by the system, so parallel runs do not collide; a failed bind gives
        // no positive port and the assert stops the test.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        // listen_after_bind blocks until stop(), so it runs on its own thread, which TearDown
        // joins.
        serverThread = std::thread([this] { server.listen_after_bind(); });
        // stop() does nothing to a server whose loop has not started yet, and
        // the join in TearDown would then wait forever.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every millisecond for up to 10 seconds.
        while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(server.is_running());
    }

    void TearDown() override
    {
        // The web view goes before the server, then stop() makes listen_after_bind return so that
        // the join can end.
        CloseWebView();
        server.stop();
        if (serverThread.joinable()) serverThread.join();
    }

    // Closes the controller before dropping the references, then releases them in reverse order of
    // creation. Calling it again is harmless because Close runs only on a held controller and
    // resetting an empty pointer does nothing; TearDown relies on this after tests that close the
    // view themselves.
    void CloseWebView()
    {
        if (controller) controller->Close();
        controller.reset();
        environment.reset();
        window.reset();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    // A window with a web view in it, as the program's windows set one up.
    void OpenWebView(const std::filesystem::path& dataFolder)
    {
        // The window starts hidden (WindowOpensAtItsSizeAndReportsResizes checks this); tests that
        // need it on screen call Show themselves.
        window = platform::Get().webView->CreateWindow({kWindowTitle, 800, 600, false});
        ASSERT_TRUE(window);
        // The environment and then the controller arrive through callbacks run from the main loop,
        // so each one is awaited by pumping. The flag tells a null delivery apart from no delivery
        // yet, and the following ASSERT_TRUE rejects the null one.
        bool environmentArrived = false;
        platform::Get().webView->CreateEnvironment(dataFolder, [&](std::shared_ptr<platform::WebViewEnvironment> e) {
            environmentArrived = true;
            environment = std::move(e);
        });
        ASSERT_TRUE(PumpUntil([&] { return environmentArrived; }));
        ASSERT_TRUE(environment);
        bool controllerArrived = false;
        environment->CreateController(*window, [&](std::shared_ptr<platform::WebViewController> c) {
            controllerArrived = true;
            controller = std::move(c);
        });
        ASSERT_TRUE(PumpUntil([&] { return controllerArrived; }));
        ASSERT_TRUE(controller);
        // Scripts, dialogs and messages are turned on before any navigation; tests that want other
        // settings change them after OpenWebView and before they navigate.
        controller->SetScriptEnabled(true);
        controller->SetDefaultScriptDialogsEnabled(true);
        controller->SetWebMessageEnabled(true);
        // At first the view fills the window's whole client area.
        controller->SetBounds(window->ClientRect());
        controller->AddNavigationCompleted([this](bool isSuccess) { completions.push_back(isSuccess); });
        controller->AddWebMessageReceived([this](const platform::WebMessage& message) {
            messages.push_back(message.text);
            sources.push_back(message.source);
            // Every message must come from the top document, so a post from the frame that got
            // through would fail here as well as in the message list.
            EXPECT_TRUE(message.isMainFrame);
        });
        controller->SetVisible(true);
    }

    void OpenWebView() { OpenWebView(testenv::Home() / "Documents/zibu/TestData"); }

    bool WaitForCompletions(size_t count)
    {
        // At least count, so extra arrivals do not fail the wait; tests compare the exact lists
        // afterwards.
        return PumpUntil([&] { return completions.size() >= count; });
    }
    bool WaitForMessages(size_t count)
    {
        return PumpUntil([&] { return messages.size() >= count; });
    }
};

// A TCP port on 127.0.0.1 that refuses connections: bound, never listening.
struct RefusingPort {
    int fd = -1;
    int port = 0;
    RefusingPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port 0 lets the system pick a free port, and getsockname reads it back.
        // Without listen(), connections to it are refused. If the bind fails, port stays 0, and
        // the test's ASSERT_GT stops it.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(fd); }
};

TEST_F(LinuxWebViewTest, RuntimeReportsWebKitVersion)
{
    auto version = platform::Get().webView->GetAvailableBrowserVersion();
    ASSERT_TRUE(version);
    // MatchesRegex must match the whole text, so a version with any other shape or an added suffix
    // fails.
    EXPECT_THAT(*version, ::testing::MatchesRegex("2\\.[0-9]+\\.[0-9]+"));
}

TEST_F(LinuxWebViewTest, EnvironmentArrivesLaterWithItsDataFolder)
{
    auto folder = testenv::Home() / "Documents/zibu/GamePanelData";
    bool arrived = false;
    std::shared_ptr<platform::WebViewEnvironment> delivered;
    platform::Get().webView->CreateEnvironment(folder, [&](std::shared_ptr<platform::WebViewEnvironment> e) {
        arrived = true;
        delivered = std::move(e);
    });
    // Checked before any pumping, which shows the completion is deferred to the main loop.
    EXPECT_FALSE(arrived) << "the completion must not run inside the call";
    ASSERT_TRUE(PumpUntil([&] { return arrived; }));
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(LinuxWebViewTest, EnvironmentOnAFileInsteadOfAFolderFails)
{
    auto notAFolder = testenv::Home() / "Documents/zibu/plain-file";
    // A regular file where a parent folder should be makes the data folder impossible to create;
    // the completion must still run, with null.
    testenv::WriteFile(notAFolder, "x");
    bool arrived = false;
    std::shared_ptr<platform::WebViewEnvironment> delivered = nullptr;
    platform::Get().webView->CreateEnvironment(notAFolder / "Data",
                                               [&](std::shared_ptr<platform::WebViewEnvironment> e) {
                                                   arrived = true;
                                                   delivered = std::move(e);
                                               });
    ASSERT_TRUE(PumpUntil([&] { return arrived; }));
    EXPECT_FALSE(delivered);
}

TEST_F(LinuxWebViewTest, PageLoadsAndItsMessagesArriveAsText)
{
    OpenWebView();
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    ASSERT_TRUE(WaitForMessages(2));
    EXPECT_THAT(completions, ElementsAre(true));
    // A value that is not a string arrives as its JSON text.
    EXPECT_THAT(messages, ElementsAre("hello from /page", R"({"n":1})"));
    // Each names the document that posted it.
    EXPECT_THAT(sources, ElementsAre(Url("/page"), Url("/page")));
}

TEST_F(LinuxWebViewTest, ExecuteScriptRunsInThePage)
{
    OpenWebView();
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    ASSERT_TRUE(WaitForMessages(2));
    // Sent only after both page messages are in, so the reply is the third message, at index 2.
    controller->ExecuteScript("window.chrome.webview.postMessage('title:' + document.title);");
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(messages[2], "title:Zibu test page");
}

TEST_F(LinuxWebViewTest, FramesOfOtherOriginsCannotPost)
{
    OpenWebView();
    controller->Navigate(Url("/framed"));
    // 'frame loaded' is posted from the frame's onload, after the frame's script has run, so every
    // attempt by the frame had its chance before this wait ends.
    ASSERT_TRUE(WaitForMessages(1));
    // One hit shows the frame page really was served, so the missing frame messages are not the
    // result of a frame that never loaded.
    EXPECT_EQ(frameHits.load(), 1);
    EXPECT_THAT(messages, ElementsAre("frame loaded"));
}

TEST_F(LinuxWebViewTest, ReloadLoadsThePageAgain)
{
    OpenWebView();
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    ASSERT_TRUE(WaitForMessages(2));
    controller->Reload();
    ASSERT_TRUE(WaitForCompletions(2));
    ASSERT_TRUE(WaitForMessages(4));
    EXPECT_THAT(completions, ElementsAre(true, true));
    // Two hits show that the reload went to the server again instead of reusing the first reply.
    EXPECT_EQ(pageHits.load(), 2);
    EXPECT_EQ(messages[2], "hello from /page");
}

TEST_F(LinuxWebViewTest, NavigationToAClosedPortFailsOnce)
{
    RefusingPort closed;
    ASSERT_GT(closed.port, 0);
    OpenWebView();
    controller->Navigate("http://127.0.0.1:" + std::to_string(closed.port) + "/");
    ASSERT_TRUE(WaitForCompletions(1));
    // The error page WebKit shows in its place is no navigation of ours.
    PumpFor(std::chrono::milliseconds(1500));
    EXPECT_THAT(completions, ElementsAre(false));
    EXPECT_THAT(messages, IsEmpty());

    // The view is still usable afterwards.
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(2));
    EXPECT_THAT(completions, ElementsAre(false, true));
}

TEST_F(LinuxWebViewTest, HttpErrorStatusCountsAsFailedNavigation)
{
    OpenWebView();
    controller->Navigate(Url("/missing"));
    ASSERT_TRUE(WaitForCompletions(1));
    // The 404 page still renders, yet the navigation is reported as failed.
    EXPECT_THAT(completions, ElementsAre(false));
}

TEST_F(LinuxWebViewTest, DisabledPageScriptsStillLetExecuteScriptRun)
{
    OpenWebView();
    // Turned off after OpenWebView had turned scripts on, and before the page loads.
    controller->SetScriptEnabled(false);
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    controller->ExecuteScript("window.chrome.webview.postMessage('from the host');");
    ASSERT_TRUE(WaitForMessages(1));
    // Had the page's own script run, its messages would have come first.
    EXPECT_THAT(messages, ElementsAre("from the host"));
}

TEST_F(LinuxWebViewTest, WithoutDefaultDialogsAlertAndConfirmReturnAtOnce)
{
    OpenWebView();
    controller->SetDefaultScriptDialogsEnabled(false);
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    ASSERT_TRUE(WaitForMessages(2));
    // Without default dialogs, alert must not block and confirm returns false at once, so the
    // message can arrive at all.
    controller->ExecuteScript("alert('a'); window.chrome.webview.postMessage('confirm:' + confirm('b'));");
    ASSERT_TRUE(WaitForMessages(3));
    EXPECT_EQ(messages[2], "confirm:false");
}

TEST_F(LinuxWebViewTest, BoundsSetThePageViewport)
{
    OpenWebView();
    window->Show();
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    // The offset moves the view inside the window; the page sees only the size.
    controller->SetBounds({10, 20, 300, 200});
    std::string size;
    // The new size reaches the page later, so each round clears the messages, asks the page for
    // its size, waits up to 5 seconds for the reply and retries until it reads 300x200 or the
    // outer deadline passes.
    ASSERT_TRUE(PumpUntil([&] {
        messages.clear();
        controller->ExecuteScript("window.chrome.webview.postMessage(innerWidth + 'x' + innerHeight);");
        PumpUntil([&] { return !messages.empty(); }, std::chrono::seconds(5));
        size = messages.empty() ? "" : messages.back();
        return size == "300x200";
    })) << "last viewport "
        << size;
}

TEST_F(LinuxWebViewTest, WindowOpensAtItsSizeAndReportsResizes)
{
    OpenWebView();
    EXPECT_FALSE(window->IsVisible());
    auto before = window->ClientRect();
    EXPECT_EQ(before.width, 800);
    EXPECT_EQ(before.height, 600);

    std::vector<std::pair<int, int>> sizes;
    window->SetResizeHandler([&](const platform::Rect& r) { sizes.emplace_back(r.width, r.height); });
    window->Show();
    // The X window is found by its title, which is why the title carries the process id.
    ASSERT_TRUE(PumpUntil([&] { return window->IsVisible() && x11window::Exists(kWindowTitle); }));
    // Resized from outside through X, as a window manager would, so the resize handler has to
    // learn of it through the event loop.
    ASSERT_TRUE(x11window::Resize(kWindowTitle, 500, 400));
    ASSERT_TRUE(PumpUntil([&] { return !sizes.empty() && sizes.back() == std::make_pair(500, 400); }));
    auto after = window->ClientRect();
    EXPECT_EQ(after.width, 500);
    EXPECT_EQ(after.height, 400);
}

TEST_F(LinuxWebViewTest, CloseBoxHidesTheWindowAndKeepsThePage)
{
    OpenWebView();
    controller->Navigate(Url("/page"));
    ASSERT_TRUE(WaitForCompletions(1));
    window->Show();
    ASSERT_TRUE(PumpUntil([&] { return x11window::Exists(kWindowTitle); }));
    // Asks for a close as the window's close box would; the window must only hide, so the same
    // controller can be used after Show.
    ASSERT_TRUE(x11window::RequestClose(kWindowTitle));
    ASSERT_TRUE(PumpUntil([&] { return !window->IsVisible(); }));

    window->Show();
    EXPECT_TRUE(window->IsVisible());
    controller->ExecuteScript("window.chrome.webview.postMessage('still ' + location.pathname);");
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty() && messages.back() == "still /page"; }));
    // A single hit shows the page was not loaded again when the window was hidden and shown.
    EXPECT_EQ(pageHits.load(), 1);
}

// Once closed, or once its window is gone, a controller takes every call and
// does nothing: no request reaches the server, no handler runs.
TEST_F(LinuxWebViewTest, ClosedOrOrphanedControllerIgnoresCalls)
{
    // Each case opens a fresh view and ends with CloseWebView; the lists and counts are not
    // cleared between cases, and since both cases expect them empty that is enough.
    for (bool closeController : {true, false}) {
        SCOPED_TRACE(closeController ? "closed" : "window destroyed");
        OpenWebView();
        if (closeController) controller->Close();
        else window.reset();
        controller->SetBounds({0, 0, 100, 100});
        controller->SetVisible(true);
        controller->Navigate(Url("/page"));
        controller->ExecuteScript("window.chrome.webview.postMessage('x');");
        controller->Reload();
        // A second Close must be as harmless as the other calls.
        controller->Close();
        PumpFor(std::chrono::milliseconds(1000));
        EXPECT_EQ(pageHits.load(), 0);
        EXPECT_THAT(completions, IsEmpty());
        EXPECT_THAT(messages, IsEmpty());
        CloseWebView();
    }
}

TEST_F(LinuxWebViewTest, CookiesStayInTheirOwnDataFolder)
{
    auto folder = testenv::Home() / "Documents/zibu/CookieWindowData";
    OpenWebView(folder);
    controller->Navigate(Url("/cookie-set"));
    ASSERT_TRUE(WaitForMessages(1));
    // document.cookie shows name and value only, without the Max-Age and Path attributes.
    EXPECT_EQ(messages[0], "cookie=token=abc");
    CloseWebView();

    // The same folder later (the next run of the program) still has it...
    messages.clear();
    OpenWebView(folder);
    controller->Navigate(Url("/cookie-show"));
    ASSERT_TRUE(WaitForMessages(1));
    EXPECT_EQ(messages[0], "cookie=token=abc");
    CloseWebView();

    // ...and another folder does not.
    messages.clear();
    OpenWebView(testenv::Home() / "Documents/zibu/GamePanelData");
    controller->Navigate(Url("/cookie-show"));
    ASSERT_TRUE(WaitForMessages(1));
    // The other folder has its own, empty cookie jar.
    EXPECT_EQ(messages[0], "cookie=");
}

}  // namespace
