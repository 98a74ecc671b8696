// Test doubles for the web view: a window, a controller and an environment
// that record what they are asked, and a runtime whose completions wait until
// the test delivers them. Linked by the tests only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebView.h"

namespace platform {

class FakeWebWindow final : public WebWindow {
public:
    void Show() override { visible = true; }
    void Hide() override { visible = false; }
    bool IsVisible() const override { return visible; }
    Rect ClientRect() const override { return clientRect; }
    void SetResizeHandler(std::function<void(const Rect&)> handler) override { resizeHandler = std::move(handler); }
    // Plays the window manager resizing the window.
    void Resize(const Rect& rect);

    bool visible = false;
    Rect clientRect{0, 0, 800, 600};
    std::function<void(const Rect&)> resizeHandler;
};

// Every call lands in `calls` as one line, e.g. "Navigate http://x/",
// "SetBounds 0 0 800 600", "Reload", "Close".
class FakeWebViewController final : public WebViewController {
public:
    void SetScriptEnabled(bool enabled) override;
    void SetDefaultScriptDialogsEnabled(bool enabled) override;
    void SetWebMessageEnabled(bool enabled) override;
    void SetBounds(const Rect& bounds) override;
    void Navigate(const std::string& url) override;
    // Recorded as "NavigateToString " and the markup.
    void NavigateToString(const std::string& html) override;
    void SetVisible(bool visible) override;
    void AddNavigationCompleted(std::function<void(bool isSuccess)> handler) override;
    void ExecuteScript(const std::string& script) override;
    void AddWebMessageReceived(std::function<void(const WebMessage& message)> handler) override;
    void Reload() override;
    bool IsLoading() const override { return loading; }
    void Close() override;

    // Play the page: a navigation ends, the page posts a message.
    void CompleteNavigation(bool isSuccess);
    // A text from the top document at `source`, or a message as given.
    void PostWebMessage(const std::string& text);
    void PostWebMessage(const WebMessage& message);

    std::vector<std::string> calls;
    std::vector<std::function<void(bool)>> navigationHandlers;
    std::vector<std::function<void(const WebMessage&)>> messageHandlers;
    // The address of the page the fake shows: the source of posted texts.
    std::string source;
    // What IsLoading answers.
    bool loading = false;
};

class FakeWebViewEnvironment final : public WebViewEnvironment {
public:
    void CreateController(WebWindow& window, std::function<void(std::shared_ptr<WebViewController>)> done) override;
    // Hands `controller` (may be null) to the oldest waiting request.
    void DeliverController(std::shared_ptr<WebViewController> controller);

    std::vector<WebWindow*> windows;
    std::vector<std::function<void(std::shared_ptr<WebViewController>)>> pending;
};

class FakeManualWebViewRuntime final : public WebViewRuntime {
public:
    std::optional<std::string> GetAvailableBrowserVersion() override { return version; }
    std::unique_ptr<WebWindow> CreateWindow(const WebWindowOptions&) override;
    void CreateEnvironment(const std::filesystem::path& userDataFolder,
                           std::function<void(std::shared_ptr<WebViewEnvironment>)> done) override;
    // Hands `environment` (may be null) to the oldest waiting request.
    void DeliverEnvironment(std::shared_ptr<WebViewEnvironment> environment);

    std::optional<std::string> version = std::string("2.40.0");
    std::vector<std::filesystem::path> environmentFolders;
    std::vector<std::function<void(std::shared_ptr<WebViewEnvironment>)>> pending;
    // What each window was asked to be, and the last one made (owned by the
    // caller).
    std::vector<WebWindowOptions> windowOptions;
    FakeWebWindow* lastWindow = nullptr;
};

}  // namespace platform
