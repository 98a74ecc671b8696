/*
 * Drives a two-step asynchronous start: Start asks the runtime for an environment, its completion
 * asks for a controller on the window, and that completion stores the controller and runs the
 * caller's callback. Each completion holds only a weak pointer to the shared State, so one that
 * arrives after the host is destroyed does nothing. One that arrives after Close finds closed set
 * and stops the chain or closes the new controller. The forwarding calls each check for a
 * controller first.
 */
#include "platform/WebViewHost.h"

#include <cassert>
#include <utility>

#include "platform/MainThread.h"

namespace platform {

WebViewHost::WebViewHost(WebViewRuntime& runtime, WebWindow* window) : m_state(std::make_shared<State>())
{
    m_state->runtime = &runtime;
    m_state->window = window;
}

WebViewHost::~WebViewHost() = default;

// Main thread only, as every call below except HasWebView.
void WebViewHost::Start(const std::filesystem::path& userDataFolder,
                        std::function<void(WebViewController&)> onController)
{
    AssertMainThread();
    assert(!m_state->started && "a web-view host starts once");
    // A second call in release builds, or a null window, leaves the host without a web view for
    // good.
    if (m_state->started || !m_state->window) return;
    m_state->started = true;
    std::weak_ptr<State> weak = m_state;
    // The resize handler also holds only a weak pointer, and sets bounds only once a controller is
    // held.
    m_state->window->SetResizeHandler([weak](const Rect& clientRect) {
        auto state = weak.lock();
        if (state && state->controller) state->controller->SetBounds(clientRect);
    });
    m_state->runtime->CreateEnvironment(userDataFolder, [weak, onController = std::move(onController)](
                                                            std::shared_ptr<WebViewEnvironment> environment) {
        OnEnvironmentCreated(weak, std::move(environment), onController);
    });
}

void WebViewHost::OnEnvironmentCreated(const std::weak_ptr<State>& weak,
                                       std::shared_ptr<WebViewEnvironment> environment,
                                       std::function<void(WebViewController&)> onController)
{
    auto state = weak.lock();
    // A destroyed host, a Close before arrival or a failed environment ends the chain here; no
    // controller is requested.
    if (!state || state->closed || !environment) return;
    state->environment = std::move(environment);
    state->environment->CreateController(
        *state->window, [weak, onController = std::move(onController)](std::shared_ptr<WebViewController> controller) {
            OnControllerCreated(weak, std::move(controller), onController);
        });
}

void WebViewHost::OnControllerCreated(const std::weak_ptr<State>& weak, std::shared_ptr<WebViewController> controller,
                                      const std::function<void(WebViewController&)>& onController)
{
    auto state = weak.lock();
    // A null controller means creation failed; the host stays without a web view.
    if (!controller) return;
    if (!state || state->closed) {
        // Nobody wants it any more: do not leave a page running.
        controller->Close();
        return;
    }
    state->controller = std::move(controller);
    state->hasWebView = true;
    if (onController) onController(*state->controller);
}

WebViewController* WebViewHost::Controller() const
{
    AssertMainThread();
    return m_state->controller.get();
}

void WebViewHost::SetBounds(const Rect& bounds)
{
    AssertMainThread();
    if (m_state->controller) m_state->controller->SetBounds(bounds);
}

void WebViewHost::Navigate(const std::string& url)
{
    AssertMainThread();
    if (m_state->controller) m_state->controller->Navigate(url);
}

void WebViewHost::ExecuteScript(const std::string& script)
{
    AssertMainThread();
    if (m_state->controller) m_state->controller->ExecuteScript(script);
}

void WebViewHost::Reload()
{
    AssertMainThread();
    if (m_state->controller) m_state->controller->Reload();
}

bool WebViewHost::IsLoading() const
{
    AssertMainThread();
    return m_state->controller && m_state->controller->IsLoading();
}

void WebViewHost::Close()
{
    AssertMainThread();
    // The flags are set before the controller's Close runs, so HasWebView reads false and a
    // controller still on its way is closed when it arrives.
    auto controller = std::move(m_state->controller);
    m_state->controller.reset();
    m_state->hasWebView = false;
    m_state->closed = true;
    if (controller) controller->Close();
}

}  // namespace platform
