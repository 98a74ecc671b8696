/*
 * Shows the program's toasts through the platform toast service and turns a click into an action.
 * When no platform services exist, TheToasts yields null and both SetUpToasts and ShowToast return
 * at once. A click on a "TASK_COMPLETE" toast runs the panel action that the shell stored with
 * SetToastPanelAction, then publishes the same string as an event. Any other non-empty action is
 * handed to the URI launcher.
 */
#include "bilibili/Toast.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "base/AppPaths.h"
#include "base/EventSink.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "base/Version.h"
#include "platform/Services.h"
#include "platform/UriLauncher.h"

namespace {

// Used both as the handler's action string and as the name of the event published after the panel
// action.
constexpr char TaskCompleteAction[] = "TASK_COMPLETE";

std::mutex g_panelActionMutex;
std::function<void()> g_panelAction;

// Null when no platform services exist; each caller then does nothing.
platform::Toasts* TheToasts()
{
    return platform::HasServices() ? platform::Get().toasts.get() : nullptr;
}

}  // namespace

WinToastEventHandler::WinToastEventHandler(std::string action) : m_action(std::move(action)) {}

void WinToastEventHandler::toastActivated()
{
    LogInfo("[WinToastEventHandler]ToastActivated");
    if (m_action.empty()) return;
    if (m_action == TaskCompleteAction) {
        // The action is copied under the mutex and run after the lock is released. The action may
        // then call SetToastPanelAction without deadlocking on the non-recursive mutex, and a
        // concurrent reset cannot destroy it while it runs.
        std::function<void()> showPanel;
        {
            std::lock_guard lock(g_panelActionMutex);
            showPanel = g_panelAction;
        }
        if (showPanel) showPanel();
        PublishEvent(TaskCompleteAction);
        return;
    }
    // Anything else is a link: the launcher opens http(s) only, never
    // through a shell, and logs what it refuses.
    platform::Get().uriLauncher->OpenUri(m_action);
}

void SetToastPanelAction(std::function<void()> action)
{
    std::lock_guard lock(g_panelActionMutex);
    g_panelAction = std::move(action);
}

void SetUpToasts()
{
    platform::Toasts* toasts = TheToasts();
    if (!toasts) return;
    // company.product.sub-product.version
    toasts->Initialize("Zibu", "KivGroup.ZibuProject.Zibu." ZIBU_VERSION);
}

void ShowToast(const std::wstring& title, const std::wstring& text, std::unique_ptr<WinToastEventHandler> handler)
{
    platform::Toasts* toasts = TheToasts();
    if (!toasts) return;
    platform::ToastContent content;
    try {
        content.title = WideToUtf8(title);
        content.text = WideToUtf8(text);
        // Any of these steps may throw. The handler is then dropped with no toast, and the failure
        // is logged.
        content.image = std::filesystem::absolute(ResourcePath("resources/imgs/Avatar.png"));
    } catch (const std::exception& e) {
        Log(LogError, "[Toast]Cannot build the toast: %s", e.what());
        return;
    }
    toasts->Show(content, std::move(handler));
}
