// WebKitGTK 4.1 behind the web-view interface.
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
