// The hidden window that captures the platform's cookies and the browser's
// user agent: a web view on a user space page that, after every successful
// load, posts both back; shown for the user to solve a captcha. Created,
// destroyed and driven on the main thread; Show, TryUpdateCookies, HasWebView
// and the two getters may be called from any thread (they only post work to
// the main thread or read under the window's lock). While hidden, the web view
// goes with its environment once a load and its capture are over, which ends
// the page's process and the network process of its data folder; the next
// reload makes them again. Built on platform::WebViewHost.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WebView.h"

namespace platform {
class WebViewHost;
}

class CookieWindow {
public:
    // The page: the space host, "/" + the fixed account + "/dynamic"; empty
    // when the space host setting is unusable.
    static std::string PageUrl();
    // The capture script run after each successful load.
    static const char* CaptureScript();

    // Main thread only. Makes the hidden window and starts its web view with
    // its data under `userDataFolder`. Without a runtime or a window (no
    // display) the object exists, nothing is ever captured and every call
    // does nothing.
    CookieWindow(platform::WebViewRuntime* runtime, std::filesystem::path userDataFolder);
    ~CookieWindow();
    CookieWindow(const CookieWindow&) = delete;
    CookieWindow& operator=(const CookieWindow&) = delete;

    // Any thread. Reloads the page and shows the window in its normal state.
    void Show();
    // Any thread. Reloads the page, so that fresh cookies are captured.
    void TryUpdateCookies();
    // Any thread. Whether the window captures: its web view came, and has
    // not been closed (a web view let go while hidden comes back on reload).
    bool HasWebView() const;
    std::string GetCapturedCookies();
    std::string GetUserAgent();

    // ---- Main thread only ----
    // A message of the page: taken only from the top document of the space
    // host; a text holding CR, LF or NUL is refused.
    void OnWebMessage(const platform::WebMessage& message);
    // Runs the capture script after a successful load.
    void OnNavigationCompleted(bool isSuccess);
    bool IsVisible() const;
    // Closes the web view at shutdown; the window stays, hidden and empty.
    void CloseWebView();

private:
    void StartWebView();
    void OnControllerCreated(platform::WebViewController& controller);
    void PostReload(bool show);
    void PostReleaseWhileHidden();

    platform::WebViewRuntime* m_runtime = nullptr;
    std::filesystem::path m_userDataFolder;
    std::unique_ptr<platform::WebWindow> m_window;
    // Declared after the window, so that it goes first.
    std::unique_ptr<platform::WebViewHost> m_host;
    // The web view was let go while hidden; a reload makes a new one.
    bool m_released = false;
    std::atomic<bool> m_hasWebView{false};
    std::mutex m_mutex;  // guards the captured texts
    std::string m_userAgent;
    std::string m_capturedCookies;
    // Lets work posted to the main thread find out that the window is gone.
    std::shared_ptr<CookieWindow*> m_self;
};
