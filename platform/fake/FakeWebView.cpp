/*
 * Implements the web view fakes. The controller turns each call into one text line in `calls` and
 * keeps the added handlers, which the test fires with CompleteNavigation and PostWebMessage. The
 * environment and the manual runtime queue each request's callback, and the test answers the
 * oldest with DeliverController or DeliverEnvironment.
 */
#include "platform/fake/FakeWebView.h"

#include <utility>

namespace platform {

void FakeWebWindow::Resize(const Rect& rect)
{
    // The rect is stored before the handler runs, so a handler that reads ClientRect sees the new
    // size.
    clientRect = rect;
    if (resizeHandler) resizeHandler(rect);
}

void FakeWebViewController::SetScriptEnabled(bool enabled)
{
    calls.push_back(std::string("SetScriptEnabled ") + (enabled ? "1" : "0"));
}

void FakeWebViewController::SetDefaultScriptDialogsEnabled(bool enabled)
{
    calls.push_back(std::string("SetDefaultScriptDialogsEnabled ") + (enabled ? "1" : "0"));
}

void FakeWebViewController::SetWebMessageEnabled(bool enabled)
{
    calls.push_back(std::string("SetWebMessageEnabled ") + (enabled ? "1" : "0"));
}

void FakeWebViewController::SetBounds(const Rect& b)
{
    // Example: a rect at 0,0 of 800 by 600 is recorded as "SetBounds 0 0 800 600".
    calls.push_back("SetBounds " + std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) +
                    " " + std::to_string(b.height));
}

void FakeWebViewController::Navigate(const std::string& url)
{
    calls.push_back("Navigate " + url);
}

void FakeWebViewController::NavigateToString(const std::string& html)
{
    calls.push_back("NavigateToString " + html);
}

void FakeWebViewController::SetVisible(bool visible)
{
    calls.push_back(std::string("SetVisible ") + (visible ? "1" : "0"));
}

void FakeWebViewController::AddNavigationCompleted(std::function<void(bool isSuccess)> handler)
{
    calls.push_back("AddNavigationCompleted");
    navigationHandlers.push_back(std::move(handler));
}

void FakeWebViewController::ExecuteScript(const std::string& script)
{
    calls.push_back("ExecuteScript " + script);
}

void FakeWebViewController::AddWebMessageReceived(std::function<void(const WebMessage& message)> handler)
{
    calls.push_back("AddWebMessageReceived");
    messageHandlers.push_back(std::move(handler));
}

void FakeWebViewController::Reload()
{
    calls.push_back("Reload");
}

void FakeWebViewController::Close()
{
    calls.push_back("Close");
}

void FakeWebViewController::CompleteNavigation(bool isSuccess)
{
    // Iterates a copy, so a handler that adds another does not invalidate the loop; the new one is
    // first called on the next completion.
    auto handlers = navigationHandlers;
    for (auto& handler : handlers) handler(isSuccess);
}

void FakeWebViewController::PostWebMessage(const std::string& text)
{
    // Builds the message from `source` and passes it to the WebMessage overload.
    PostWebMessage(WebMessage{text, source, true});
}

void FakeWebViewController::PostWebMessage(const WebMessage& message)
{
    // A copy for the same reason as in CompleteNavigation.
    auto handlers = messageHandlers;
    for (auto& handler : handlers) handler(message);
}

void FakeWebViewEnvironment::CreateController(WebWindow& window,
                                              std::function<void(std::shared_ptr<WebViewController>)> done)
{
    windows.push_back(&window);
    pending.push_back(std::move(done));
}

void FakeWebViewEnvironment::DeliverController(std::shared_ptr<WebViewController> controller)
{
    // With no waiting request the controller is dropped.
    if (pending.empty()) return;
    auto done = std::move(pending.front());
    // Removed before the callback runs, so the callback may queue a new request.
    pending.erase(pending.begin());
    done(std::move(controller));
}

std::unique_ptr<WebWindow> FakeManualWebViewRuntime::CreateWindow(const WebWindowOptions& options)
{
    windowOptions.push_back(options);
    auto window = std::make_unique<FakeWebWindow>();
    // The runtime keeps only this raw pointer; the window belongs to the caller.
    lastWindow = window.get();
    return window;
}

void FakeManualWebViewRuntime::CreateEnvironment(const std::filesystem::path& userDataFolder,
                                                 std::function<void(std::shared_ptr<WebViewEnvironment>)> done)
{
    environmentFolders.push_back(userDataFolder);
    pending.push_back(std::move(done));
}

void FakeManualWebViewRuntime::DeliverEnvironment(std::shared_ptr<WebViewEnvironment> environment)
{
    // Same first-in, first-out order as DeliverController, and a no-op when nothing waits.
    if (pending.empty()) return;
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(environment));
}

}  // namespace platform
