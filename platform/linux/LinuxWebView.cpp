#include "platform/linux/LinuxWebView.h"

#include <webkit2/webkit2.h>

#include "platform/MainThread.h"

namespace platform {

std::optional<std::string> LinuxWebViewRuntime::GetAvailableBrowserVersion()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

std::unique_ptr<WebWindow> LinuxWebViewRuntime::CreateWindow(const WebWindowOptions&)
{
    return nullptr;  // TODO(webview): GTK host window
}

void LinuxWebViewRuntime::CreateEnvironment(const std::filesystem::path&,
                                            std::function<void(std::shared_ptr<WebViewEnvironment>)> done)
{
    RunOnMainThread([done = std::move(done)] { done(nullptr); });  // TODO(webview)
}

}  // namespace platform
