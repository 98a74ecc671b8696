// Desktop notifications ("toasts") with a click action. Any thread may call
// Initialize and Show; their calls are serialized. The layer owns every
// handler handed to Show and releases it when the toast is closed, when the
// layer goes away, or at once when the toast cannot be shown.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace platform {

enum class ToastDismissal { UserCanceled, ApplicationHidden, TimedOut };

// What a toast does when the user acts on it. The Linux backend calls it on
// the main thread, from the main loop's event pumping.
class ToastHandler {
public:
    virtual ~ToastHandler() = default;
    // The toast itself was clicked.
    virtual void toastActivated() = 0;
    // An action button of the toast was chosen.
    virtual void toastActivated(int actionIndex) = 0;
    virtual void toastDismissed(ToastDismissal reason) = 0;
    virtual void toastFailed() = 0;
};

struct ToastContent {
    std::string title;            // UTF-8, shown as plain text
    std::string text;             // UTF-8, shown as plain text
    std::filesystem::path image;  // absolute path of a square image
};

class Toasts {
public:
    virtual ~Toasts() = default;
    // Sets the name and id the toasts are shown under. False when the
    // notification service cannot be used; no toast is shown then.
    virtual bool Initialize(const std::string& appName, const std::string& appUserModelId) = 0;
    // Shows a toast without waiting for the user. False when it could not be
    // shown (not initialized, or refused); the handler is released then.
    virtual bool Show(const ToastContent& content, std::unique_ptr<ToastHandler> handler) = 0;
};

}  // namespace platform
