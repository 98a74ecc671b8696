/*
 * Builds the panel's window and web view and runs them on the main thread, where every method but
 * the destructor, the static ones and Controller asserts it is called. The constructor makes the
 * window hidden and starts a WebViewHost. Once the host hands back a controller,
 * OnControllerCreated loads either the local server's page or the HTML from UnavailablePage. Later
 * calls only show, hide or close, each doing nothing when no window or host was made.
 */
#include "panel/GamePanel.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "base/AppPaths.h"
#include "base/Log.h"
#include "platform/MainThread.h"

GamePanel::GamePanel(uintptr_t parentWindow, platform::WebViewRuntime& runtime, std::filesystem::path userDataFolder,
                     int port, std::optional<int> listenError)
    : m_parentWindow(parentWindow), m_userDataFolder(std::move(userDataFolder)), m_port(port),
      m_listenError(listenError)
{
    platform::AssertMainThread();
    // There is no module instance on this platform; the runtime stands in
    // for what the window is made from.
    Log(LogDebug, "[GamePanel]Parent: %p, Instance: %p", reinterpret_cast<void*>(m_parentWindow),
        static_cast<void*>(&runtime));
    CreatePanelWindow(runtime);
}

// The web view goes before the window it lives in.
GamePanel::~GamePanel()
{
    m_host.reset();
    m_window.reset();
}

std::string GamePanel::PageUrl(int port)
{
    return "http://localhost:" + std::to_string(port) + "/index.html";
}

namespace {
// The program's picture, from the resources every other asset is read from.
std::filesystem::path ProgramIcon()
{
    return ResourcePath("resources/imgs/Icon.png");
}
}  // namespace

std::string GamePanel::Title()
{
    return std::string("设置面板 - ") + ZIBU_VERSION;
}

namespace {

// Replaces the four characters that could end a text node or a double-quoted attribute, so "a<b"
// becomes "a&lt;b"; a single quote passes unchanged, so the result belongs in element text or
// double-quoted attributes only.
std::string EscapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace

std::string GamePanel::UnavailablePage(int port, int listenError)
{
    const std::string portText = std::to_string(port);
    const std::string address = "127.0.0.1:" + portText;
    std::string reason;
    // The default advice; only the port-in-use case words its own.
    std::string advice = "请处理后重新启动 Zibu。";
    switch (listenError) {
    case EADDRINUSE:
        reason = "另一个程序占用了端口 " + portText + "，设置面板无法在 " + address + " 上启动。";
        advice = "请关闭占用该端口的程序（例如另一个用户会话中运行的 Zibu）后重新启动 Zibu。";
        break;
    case EACCES: reason = "没有使用端口 " + portText + " 的权限，设置面板无法启动。"; break;
    case EADDRNOTAVAIL: reason = "本机地址 127.0.0.1 不可用，设置面板无法启动。"; break;
    // Zero means the errno is not known, so no system text is added.
    case 0: reason = "设置面板无法在 " + address + " 上启动。"; break;
    // The system's text is escaped as it goes into the page as HTML; the other pieces are fixed
    // text and the port number.
    default: reason = "设置面板无法在 " + address + " 上启动：" + EscapeHtml(std::strerror(listenError)) + "。"; break;
    }
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(Title()) +
           "</title><style>body{font-family:sans-serif;margin:48px;color:#333}h1{font-size:20px}</style></head>"
           "<body><h1>设置面板无法启动</h1><p>" +
           reason + "</p><p>" + advice + "</p></body></html>";
}

void GamePanel::CreatePanelWindow(platform::WebViewRuntime& runtime)
{
    platform::AssertMainThread();
    try {
        platform::WebWindowOptions options;
        options.title = Title();
        options.width = 800;
        options.height = 1300;
        options.topMost = true;
        options.icon = ProgramIcon();
        m_window = runtime.CreateWindow(options);
        if (!m_window) {
            Log(LogLevelInfo, "Failed to create window");
            return;
        }
        Log(LogDebug, "[GamePanel]Window: %p", static_cast<void*>(m_window.get()));
        m_window->Hide();

        // A failed start leaves a window without a page; nothing else
        // depends on the web view.
        m_host = std::make_unique<platform::WebViewHost>(runtime, m_window.get());
        // The callback captures this; m_host, which keeps it, is destroyed before the panel's
        // other members.
        m_host->Start(m_userDataFolder,
                      [this](platform::WebViewController& controller) { OnControllerCreated(controller); });
    } catch (const std::exception& e) {
        Log(LogError, "Failed to create WebView: %s", e.what());
    }
}

// The page loads once, now, while the window is still hidden; what it posts
// is not listened to.
void GamePanel::OnControllerCreated(platform::WebViewController& controller)
{
    platform::AssertMainThread();
    controller.SetScriptEnabled(true);
    controller.SetDefaultScriptDialogsEnabled(true);
    controller.SetWebMessageEnabled(true);
    // The view takes the window's client rectangle so that it fills the window; without a window
    // its bounds are left unset here.
    if (m_window) controller.SetBounds(m_window->ClientRect());
    if (m_listenError) {
        controller.NavigateToString(UnavailablePage(m_port, *m_listenError));
    } else {
        controller.Navigate(PageUrl(m_port));
    }
    // The view itself is made visible now, so a later Show of the window shows the page at once.
    controller.SetVisible(true);
}

void GamePanel::ToggleVisible()
{
    platform::AssertMainThread();
    if (!m_window) return;
    if (m_window->IsVisible()) {
        m_window->Hide();
    } else {
        m_window->Show();
    }
}

void GamePanel::Show()
{
    platform::AssertMainThread();
    if (m_window) m_window->Show();
}

bool GamePanel::IsVisible() const
{
    platform::AssertMainThread();
    return m_window && m_window->IsVisible();
}

platform::WebViewController* GamePanel::Controller() const
{
    // Null until the host exists, and whatever the host returns after that.
    return m_host ? m_host->Controller() : nullptr;
}

void GamePanel::CloseWebView()
{
    platform::AssertMainThread();
    if (m_host) m_host->Close();
}
