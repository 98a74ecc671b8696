// Holds the web view of one window: asks the runtime for an environment, then
// for a controller on the window, and keeps both. Until both have arrived (or
// when either never does), every later request does nothing, so a window
// without a web view stays usable. Main thread only, except HasWebView.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/WebView.h"

namespace platform {

class WebViewHost {
public:
    // `window` may be null (no display): nothing ever starts then. The
    // runtime and the window must outlive the host.
    WebViewHost(WebViewRuntime& runtime, WebWindow* window);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Creates the environment with its data under `userDataFolder`, then the
    // controller on the window; `onController` runs once, on the main loop,
    // with the controller when it arrives. From then on the window's size
    // changes set the controller's bounds. Call once.
    void Start(const std::filesystem::path& userDataFolder,
               std::function<void(WebViewController& controller)> onController);

    // Whether a controller is held. Any thread.
    bool HasWebView() const { return m_state->hasWebView.load(); }
    // The held controller, or null.
    WebViewController* Controller() const;

    // Each does nothing without a controller.
    void SetBounds(const Rect& bounds);
    void Navigate(const std::string& url);
    void ExecuteScript(const std::string& script);
    void Reload();
    // Whether the controller has a load under way; false without one.
    bool IsLoading() const;
    // Closes the controller and lets it go; later requests do nothing, and a
    // controller still on its way is closed when it arrives.
    void Close();

private:
    // Shared with the pending completions, which must not touch a host that
    // is gone.
    struct State {
        WebViewRuntime* runtime = nullptr;
        WebWindow* window = nullptr;
        std::shared_ptr<WebViewEnvironment> environment;
        std::shared_ptr<WebViewController> controller;
        std::atomic<bool> hasWebView{false};
        bool started = false;
        bool closed = false;
    };
    static void OnEnvironmentCreated(const std::weak_ptr<State>& weak, std::shared_ptr<WebViewEnvironment> environment,
                                     std::function<void(WebViewController&)> onController);
    static void OnControllerCreated(const std::weak_ptr<State>& weak, std::shared_ptr<WebViewController> controller,
                                    const std::function<void(WebViewController&)>& onController);

    std::shared_ptr<State> m_state;
};

}  // namespace platform
