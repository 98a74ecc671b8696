// WebKitGTK 4.1 behind the web-view interface: a GtkWindow hosts the view in a
// GtkLayout (so the view's bounds never set the window's minimum size), each
// environment is a WebKitWebContext whose data, cache and cookies live under
// its user-data folder. A server certificate is checked by the system's trust
// store, or by the CA that ZIBU_CA_FILE names. Main thread only. Not done: script results, messages
// from frames (only the top document posts), an error page for failed loads.
#pragma once

#include "platform/WebView.h"

namespace platform {

class LinuxWebViewRuntime final : public WebViewRuntime {
public:
    explicit LinuxWebViewRuntime(bool hasDisplay) : m_hasDisplay(hasDisplay) {}
    std::optional<std::string> GetAvailableBrowserVersion() override;
    std::unique_ptr<WebWindow> CreateWindow(const WebWindowOptions& options) override;
    void CreateEnvironment(const std::filesystem::path& userDataFolder,
                           std::function<void(std::shared_ptr<WebViewEnvironment>)> done) override;

private:
    bool m_hasDisplay;
};

}  // namespace platform
