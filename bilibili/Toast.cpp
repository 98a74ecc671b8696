#include "bilibili/Toast.h"

#include <filesystem>
#include <stdexcept>

#include "base/AppPaths.h"
#include "app/LAppDelegate.h"
#include "base/Log.h"
#include "base/TextConv.h"
#include "panel/PanelServer.h"
#include "platform/Services.h"
#include "platform/UriLauncher.h"

namespace {

constexpr char TaskCompleteAction[] = "TASK_COMPLETE";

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
        // A click can come after the application object is gone; it must
        // never make a new one.
        if (LAppDelegate::Handle app = LAppDelegate::GetExisting()) app->ShowGamePanel();
        PanelServer::GetInstance().Notify(TaskCompleteAction);
        return;
    }
    // Anything else is a link: the launcher opens http(s) only, never
    // through a shell, and logs what it refuses.
    platform::Get().uriLauncher->OpenUri(m_action);
}

void SetUpToasts()
{
    platform::Toasts* toasts = TheToasts();
    if (!toasts) return;
    // company.product.sub-product.version
    toasts->Initialize("Zibu", "KivGroup.ZibuProject.Zibu.2.2.5");
}

void ShowToast(const std::wstring& title, const std::wstring& text, std::unique_ptr<WinToastEventHandler> handler)
{
    platform::Toasts* toasts = TheToasts();
    if (!toasts) return;
    platform::ToastContent content;
    try {
        content.title = WideToUtf8(title);
        content.text = WideToUtf8(text);
        std::filesystem::path executable(WideToUtf8(ExecutablePath));
        content.image = std::filesystem::absolute(executable.parent_path() / "resources/imgs/Avatar.png");
    } catch (const std::exception& e) {
        Log(LogError, "[Toast]Cannot build the toast: %s", e.what());
        return;
    }
    toasts->Show(content, std::move(handler));
}
