// The cookie window for real: WebKitGTK under a private Xvfb loads the space
// page from the fake platform on 127.0.0.1 (over HTTPS, its certificate from
// the fake's own CA), whose cookie the server sets; the capture script posts
// it back with the user agent after every load. Every wait pumps the main
// loop and gives up at a deadline.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "base/Log.h"
#include "bilibili/CookieWindow.h"
#include "bilibili/PlatformAccounts.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"
#include "platform/Services.h"
#include "platform/linux/LinuxServices.h"
#include "state/DataManager.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestEnv.h"
#include "tests/support/X11Window.h"
#include "tests/support/Xvfb.h"

namespace {

using testenv::PumpUntil;

// The processes of one kind ("WebKitWebProces", "WebKitNetworkPr") that
// WebKit started for this test process.
int WebKitProcesses(const std::string& kind)
{
    int count = 0;
    std::string all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        all.append(std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>());
        all += ' ';
    }
    std::istringstream pids(all);
    std::string pid;
    while (pids >> pid) {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(kind, 0) == 0) ++count;
    }
    return count;
}

const char* SpacePage = R"(<!doctype html><html><head><title>space</title></head><body>space page</body></html>)";

struct CookieWindowDisplayTest : ::testing::Test {
    std::unique_ptr<testenv::XvfbServer> xvfb;
    std::unique_ptr<FakePlatform> fake;
    std::atomic<int> loads{0};

    void SetUp() override
    {
        std::string error;
        xvfb = testenv::XvfbServer::Start(error);
        ASSERT_TRUE(xvfb) << error;
        platform::InstallServices(platform::MakeLinuxServices());
        ASSERT_TRUE(platform::Get().eventLoop->HasDisplay()) << "the private X server did not answer";
        testenv::UseDataFolder();
        fake = std::make_unique<FakePlatform>();
        fake->Script("/" + SpaceAccount() + "/dynamic", [this](const FakePlatform::Request&) {
            int n = ++loads;
            FakePlatform::Reply reply = FakePlatform::Status(200, SpacePage, "text/html");
            reply.headers.emplace("Set-Cookie", "buvid3=load" + std::to_string(n) + "; Path=/");
            return reply;
        });
    }
    void TearDown() override { fake.reset(); }
};

TEST_F(CookieWindowDisplayTest, CapturesTheServersCookieAndTheAgentAfterEveryLoad)
{
    auto folder = testenv::Home() / "Documents/zibu/CookieWindowData";
    CookieWindow window(platform::Get().webView.get(), folder);
    EXPECT_FALSE(window.IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return window.GetCapturedCookies() == "buvid3=load1"; }))
        << "captured: '" << window.GetCapturedCookies() << "', loads: " << loads.load();
    ASSERT_TRUE(PumpUntil([&] { return !window.GetUserAgent().empty(); }));
    EXPECT_NE(window.GetUserAgent().find("Mozilla/5.0"), std::string::npos) << window.GetUserAgent();
    EXPECT_EQ(DataManager::GetInstance()->GetString("user-agent", ""), window.GetUserAgent());
    EXPECT_FALSE(window.IsVisible()) << "loaded while hidden";
    EXPECT_FALSE(x11window::Exists("CookieWindow"));
    // The page loaded once, with the capture after it; then its process and
    // the network process of its data folder went.
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(PumpUntil([] { return WebKitProcesses("WebKitWebProces") + WebKitProcesses("WebKitNetworkPr") == 0; }))
        << WebKitProcesses("WebKitWebProces") << " web and " << WebKitProcesses("WebKitNetworkPr")
        << " network processes left";

    // A reload asked from the watcher thread captures the new cookie.
    std::thread([&] { window.TryUpdateCookies(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return window.GetCapturedCookies() == "buvid3=load2"; }))
        << window.GetCapturedCookies();
    EXPECT_TRUE(PumpUntil([] { return WebKitProcesses("WebKitWebProces") + WebKitProcesses("WebKitNetworkPr") == 0; }));

    // Shown for the captcha: up with a fresh load; the close box hides it.
    std::thread([&] { window.Show(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return window.GetCapturedCookies() == "buvid3=load3"; }));
    EXPECT_TRUE(window.IsVisible());
    EXPECT_EQ(WebKitProcesses("WebKitWebProces"), 1) << "the page stays while the user sees it";
    ASSERT_TRUE(PumpUntil([&] { return x11window::Exists("CookieWindow"); }));
    ASSERT_TRUE(x11window::RequestClose("CookieWindow"));
    ASSERT_TRUE(PumpUntil([&] { return !window.IsVisible(); }));

    // Its cookies live in its own data folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "Cookies.sqlite"));
    window.CloseWebView();
    EXPECT_FALSE(window.HasWebView());
}

}  // namespace
