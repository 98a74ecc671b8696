// Toasts over libnotify (freedesktop notifications): the body is escaped for
// the notification markup, a click arrives as the "default" action through the
// GLib main context, which the main loop pumps. Does not: action buttons,
// replacing or withdrawing a shown toast.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/Toasts.h"

struct _NotifyNotification;

namespace platform {

class LinuxToasts final : public Toasts {
public:
    LinuxToasts() = default;
    ~LinuxToasts() override;
    LinuxToasts(const LinuxToasts&) = delete;
    LinuxToasts& operator=(const LinuxToasts&) = delete;

    bool Initialize(const std::string& appName, const std::string& appUserModelId) override;
    bool Show(const ToastContent& content, std::unique_ptr<ToastHandler> handler) override;

private:
    struct NotificationUnref {
        void operator()(_NotifyNotification* notification) const;
    };
    using NotificationPtr = std::unique_ptr<_NotifyNotification, NotificationUnref>;
    // One shown toast: released together, handler first.
    struct Entry {
        NotificationPtr notification;
        std::unique_ptr<ToastHandler> handler;
        ~Entry();
    };

    static void OnAction(_NotifyNotification* notification, char* action, void* self);
    static void OnClosed(_NotifyNotification* notification, void* self);
    std::unique_ptr<Entry> TakeEntry(_NotifyNotification* notification);

    bool m_initialized = false;
    std::mutex m_entriesMutex;
    std::map<_NotifyNotification*, std::unique_ptr<Entry>> m_entries;
};

}  // namespace platform
