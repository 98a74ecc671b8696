#include "bilibili/CookieWindow.h"

#include <exception>
#include <utility>

#include "base/Log.h"
#include "bilibili/Endpoints.h"
#include "bilibili/PlatformAccounts.h"
#include "bilibili/PlatformClient.h"
#include "platform/MainThread.h"
#include "platform/WebViewHost.h"
#include "state/DataManager.h"

namespace {

// Whether `source` is a document of the space host: its address followed by
// the end, "/", "?" or "#" (so "https://space.example.evil" is not one).
bool IsSpacePage(const std::string& source)
{
    auto space = GetEndpoint(EndpointRole::Space);
    if (!space) return false;
    std::string origin = space->Address();
    if (source.compare(0, origin.size(), origin) != 0) return false;
    if (source.size() == origin.size()) return true;
    char next = source[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::string CookieWindow::PageUrl()
{
    auto space = GetEndpoint(EndpointRole::Space);
    if (!space) return {};
    return space->Address() + "/" + SpaceAccount() + "/dynamic";
}

const char* CookieWindow::CaptureScript()
{
    return "window.chrome.webview.postMessage('C'+window.document.cookie);"
           "window.chrome.webview.postMessage('U'+window.navigator.userAgent);";
}

CookieWindow::CookieWindow(platform::WebViewRuntime* runtime, std::filesystem::path userDataFolder)
    : m_runtime(runtime), m_userDataFolder(std::move(userDataFolder)), m_self(std::make_shared<CookieWindow*>(this))
{
    platform::AssertMainThread();
    if (!runtime) return;
    try {
        m_window = runtime->CreateWindow(platform::WebWindowOptions{"CookieWindow", 800, 600, true});
        if (!m_window) {
            Log(LogError, "Failed to create window");
            return;
        }
        Log(LogDebug, "[CookieWindow]Window: %p", static_cast<void*>(m_window.get()));
        m_window->Hide();
        StartWebView();
    } catch (const std::exception& e) {
        Log(LogError, "[CookieWindow]Failed to create the web view: %s", e.what());
    }
}

// A web view in the window, with its data under the data folder; it loads
// the page as soon as it comes.
void CookieWindow::StartWebView()
{
    platform::AssertMainThread();
    m_released = false;
    m_host = std::make_unique<platform::WebViewHost>(*m_runtime, m_window.get());
    std::weak_ptr<CookieWindow*> weak = m_self;
    m_host->Start(m_userDataFolder, [weak](platform::WebViewController& controller) {
        if (auto self = weak.lock()) (*self)->OnControllerCreated(controller);
    });
}

CookieWindow::~CookieWindow()
{
    platform::AssertMainThread();
    m_self.reset();
    m_host.reset();
    m_window.reset();
}

void CookieWindow::OnControllerCreated(platform::WebViewController& controller)
{
    platform::AssertMainThread();
    controller.SetScriptEnabled(true);
    controller.SetDefaultScriptDialogsEnabled(true);
    controller.SetWebMessageEnabled(true);
    if (m_window) controller.SetBounds(m_window->ClientRect());
    std::weak_ptr<CookieWindow*> weak = m_self;
    controller.AddWebMessageReceived([weak](const platform::WebMessage& message) {
        if (auto self = weak.lock()) (*self)->OnWebMessage(message);
    });
    controller.AddNavigationCompleted([weak](bool isSuccess) {
        if (auto self = weak.lock()) (*self)->OnNavigationCompleted(isSuccess);
    });
    std::string url = PageUrl();
    if (!url.empty()) controller.Navigate(url);
    // The web view is shown inside the window; the window stays hidden.
    controller.SetVisible(true);
    m_hasWebView = true;
}

bool CookieWindow::HasWebView() const
{
    return m_hasWebView.load();
}

bool CookieWindow::IsVisible() const
{
    platform::AssertMainThread();
    return m_window && m_window->IsVisible();
}

void CookieWindow::CloseWebView()
{
    platform::AssertMainThread();
    m_hasWebView = false;
    m_released = false;
    if (m_host) m_host->Close();
    if (m_window) m_window->Hide();
}

void CookieWindow::PostReload(bool show)
{
    platform::RunOnMainThread([weak = std::weak_ptr<CookieWindow*>(m_self), show] {
        auto self = weak.lock();
        if (!self) return;
        CookieWindow& window = **self;
        // A new web view loads the page when it comes.
        if (window.m_released) {
            window.StartWebView();
        } else if (window.m_host) {
            window.m_host->Reload();
        }
        if (show && window.m_window) window.m_window->Show();
    });
}

// The page's process and the network process of the window's data folder
// hold tens of megabytes for a page nobody sees: once a load is over and its
// capture is in, the web view goes with its environment until the next
// reload (the cookies stay in the data folder). Later, since it runs inside
// a callback of the page's process; not while the user looks at the page (a
// captcha), nor while a load asked for since is under way.
void CookieWindow::PostReleaseWhileHidden()
{
    platform::RunOnMainThread([weak = std::weak_ptr<CookieWindow*>(m_self)] {
        auto self = weak.lock();
        if (!self) return;
        CookieWindow& window = **self;
        if (!window.m_host || !window.m_host->HasWebView() || window.IsVisible() || window.m_host->IsLoading()) return;
        window.m_host->Close();
        window.m_host.reset();
        window.m_released = true;
        Log(LogDebug, "[CookieWindow]Web view released while hidden");
    });
}

void CookieWindow::Show()
{
    if (!m_window) return;
    PostReload(true);
}

void CookieWindow::TryUpdateCookies()
{
    if (!HasWebView()) {
        LogInfo("[CookieWindow]Webview is null");
        return;
    }
    LogInfo("[CookieWindow]Try update cookies");
    PostReload(false);
}

std::string CookieWindow::GetCapturedCookies()
{
    std::lock_guard lock(m_mutex);
    return m_capturedCookies;
}

std::string CookieWindow::GetUserAgent()
{
    std::lock_guard lock(m_mutex);
    return m_userAgent;
}

void CookieWindow::OnNavigationCompleted(bool isSuccess)
{
    platform::AssertMainThread();
    if (!m_host) return;
    if (isSuccess) m_host->ExecuteScript(CaptureScript());
    else PostReleaseWhileHidden();
}

void CookieWindow::OnWebMessage(const platform::WebMessage& message)
{
    platform::AssertMainThread();
    // The user agent is the capture's last message, on whichever page the
    // view ended up (an error page when the host cannot be reached).
    if (message.isMainFrame && !message.text.empty() && message.text[0] == 'U') PostReleaseWhileHidden();
    // Only the space page itself may hand us cookies: not a frame inside it,
    // not another site the view was led to.
    if (!message.isMainFrame || !IsSpacePage(message.source)) {
        Log(LogWarn, "[CookieWindow]Message refused: not from the top document of the space page");
        return;
    }
    if (message.text.empty()) return;
    char kind = message.text[0];
    if (kind != 'C' && kind != 'U') return;
    std::string rest = message.text.substr(1);
    // Both texts go into request headers, where a line break or NUL would end
    // the header and start another.
    if (!IsSafeHeaderValue(rest)) {
        Log(LogWarn, "[CookieWindow]Refused a %s holding a line break or NUL",
            kind == 'C' ? "cookie text" : "user agent");
        return;
    }
    if (kind == 'C') {
        {
            std::lock_guard lock(m_mutex);
            m_capturedCookies = rest;
        }
        LogInfo("[CookieWindow]New cookie received");
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_userAgent = rest;
    }
    DataManager::GetInstance()->SetString("user-agent", rest);
}
