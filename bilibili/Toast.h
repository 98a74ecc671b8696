// Every toast of the program goes through ShowToast; a WinToastEventHandler
// carries what a click does: nothing, open an http(s) link, or show the panel
// and announce "TASK_COMPLETE". Any thread; built on platform::Toasts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Toasts.h"

class WinToastEventHandler final : public platform::ToastHandler {
public:
    // action: empty, "TASK_COMPLETE", or a link to open.
    explicit WinToastEventHandler(std::string action);

    // The toast was clicked: carries out the action, on whatever thread the
    // toast layer calls it.
    void toastActivated() override;
    void toastActivated(int actionIndex) override {}
    void toastDismissed(platform::ToastDismissal reason) override {}
    void toastFailed() override {}

    const std::string& GetAction() const { return m_action; }

private:
    std::string m_action;
};

// What a click on a "TASK_COMPLETE" toast does before the panel hears of it:
// the shell registers showing the panel at start-up (this layer does not know
// the shell). Any thread; the action runs on the toast layer's thread and
// must cope with the shell being gone. Null: nothing.
void SetToastPanelAction(std::function<void()> action);

// Names the program to the notification service ("Zibu"). Run once, before
// the first toast; until then and when it fails, toasts are not shown.
void SetUpToasts();

// Shows a toast with the program's avatar; does not wait for it. The handler
// is owned by the toast layer from here on, also when nothing is shown.
void ShowToast(const std::wstring& title, const std::wstring& text, std::unique_ptr<WinToastEventHandler> handler);
