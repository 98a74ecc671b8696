// The embedded web view: a page shown inside a window of ours, scripts run in
// it, and text messages posted by the page through
// window.chrome.webview.postMessage. Main thread only; completions and events
// are delivered later on the main loop, never inside the call that asked.
// Linux: WebKitGTK 4.1 in a GTK window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A text the page posted, with where it came from: the address of the
// document that posted it and whether that document is the top one of the
// view (not a frame inside it).
struct WebMessage {
    std::string text;
    std::string source;
    bool isMainFrame = true;
};

struct WebWindowOptions {
    std::string title;
    int width = 800;
    int height = 600;
    bool topMost = false;
    std::filesystem::path icon = {};  // a picture for window lists; empty: none of its own
};

// A top-level window that hosts one web view. Closing it from the window
// manager hides it; it is destroyed with the object.
class WebWindow {
public:
    virtual ~WebWindow() = default;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
    virtual Rect ClientRect() const = 0;
    // Called after the window's client area changed size.
    virtual void SetResizeHandler(std::function<void(const Rect&)> handler) = 0;
};

class WebViewController {
public:
    virtual ~WebViewController() = default;
    virtual void SetScriptEnabled(bool enabled) = 0;
    virtual void SetDefaultScriptDialogsEnabled(bool enabled) = 0;
    virtual void SetWebMessageEnabled(bool enabled) = 0;
    // The web view's place inside its window's client area.
    virtual void SetBounds(const Rect& bounds) = 0;
    virtual void Navigate(const std::string& url) = 0;
    // Shows `html` (UTF-8) as a page of its own, with no address to load
    // anything more from.
    virtual void NavigateToString(const std::string& html) = 0;
    virtual void SetVisible(bool visible) = 0;
    // Runs after every navigation with whether it succeeded.
    virtual void AddNavigationCompleted(std::function<void(bool isSuccess)> handler) = 0;
    // Runs `script` in the page; no result is reported.
    virtual void ExecuteScript(const std::string& script) = 0;
    // Runs once for every message the page posts.
    virtual void AddWebMessageReceived(std::function<void(const WebMessage& message)> handler) = 0;
    virtual void Reload() = 0;
    // Whether a load is under way: one asked for that has not completed
    // yet, or one the page started.
    virtual bool IsLoading() const = 0;
    virtual void Close() = 0;
};

class WebViewEnvironment {
public:
    virtual ~WebViewEnvironment() = default;
    // Creates a web view in `window`; `done` receives it later on the main
    // loop, or null on failure.
    virtual void CreateController(WebWindow& window, std::function<void(std::shared_ptr<WebViewController>)> done) = 0;
};

class WebViewRuntime {
public:
    virtual ~WebViewRuntime() = default;
    // The runtime's version text, or nothing when no runtime is usable.
    virtual std::optional<std::string> GetAvailableBrowserVersion() = 0;
    // A hidden host window; null when windows cannot be made (no display).
    virtual std::unique_ptr<WebWindow> CreateWindow(const WebWindowOptions& options) = 0;
    // An environment whose pages keep their data under `userDataFolder`;
    // `done` receives it later on the main loop, or null on failure.
    virtual void CreateEnvironment(const std::filesystem::path& userDataFolder,
                                   std::function<void(std::shared_ptr<WebViewEnvironment>)> done) = 0;
};

}  // namespace platform
