#include "platform/linux/LinuxToasts.h"

#include <libnotify/notify.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "base/Log.h"

namespace platform {

namespace {

// libnotify keeps a process-wide list of its notifications without a lock of
// its own: every call into it, and the last unref of a notification (which
// edits that list), happens under this one mutex.
std::mutex& LibnotifyMutex()
{
    static std::mutex mutex;
    return mutex;
}

gboolean ReleaseNotification(gpointer notification)
{
    std::lock_guard lock(LibnotifyMutex());
    g_object_unref(notification);
    return G_SOURCE_REMOVE;
}

ToastDismissal DismissalOf(int closedReason)
{
    // The reasons a freedesktop notification server gives: 1 expired, 2 dismissed by
    // the user, 3 closed by a call.
    switch (closedReason) {
    case 1: return ToastDismissal::TimedOut;
    case 3: return ToastDismissal::ApplicationHidden;
    default: return ToastDismissal::UserCanceled;
    }
}

}  // namespace

void LinuxToasts::NotificationUnref::operator()(_NotifyNotification* notification) const
{
    g_object_unref(notification);
}

LinuxToasts::Entry::~Entry()
{
    // The notification must not call back into a handler that is gone.
    if (notification)
        g_signal_handlers_disconnect_matched(notification.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&LinuxToasts::OnClosed), nullptr);
    handler.reset();
}

LinuxToasts::~LinuxToasts()
{
    std::map<_NotifyNotification*, std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(m_entriesMutex);
        entries.swap(m_entries);
    }
    std::lock_guard lock(LibnotifyMutex());
    entries.clear();
    if (m_initialized) notify_uninit();
}

bool LinuxToasts::Initialize(const std::string& appName, const std::string& appUserModelId)
{
    // The user model id names the program to Windows' notification centre;
    // freedesktop notifications know the program by its name alone.
    (void)appUserModelId;
    std::lock_guard lock(LibnotifyMutex());
    m_initialized = notify_init(appName.c_str());
    if (!m_initialized) Log(LogError, "[Toasts]Cannot initialize notifications");
    return m_initialized;
}

bool LinuxToasts::Show(const ToastContent& content, std::unique_ptr<ToastHandler> handler)
{
    std::lock_guard showLock(LibnotifyMutex());
    if (!m_initialized) return false;  // the handler goes with this frame

    // The body is read as markup by most notification servers.
    char* escaped = g_markup_escape_text(content.text.c_str(), -1);
    std::string image = content.image.string();
    auto entry = std::make_unique<Entry>();
    entry->notification.reset(notify_notification_new(content.title.c_str(), escaped, image.c_str()));
    g_free(escaped);
    entry->handler = std::move(handler);
    _NotifyNotification* notification = entry->notification.get();
    notify_notification_add_action(notification, "default", "打开", &LinuxToasts::OnAction, this, nullptr);
    g_signal_connect(notification, "closed", G_CALLBACK(&LinuxToasts::OnClosed), this);

    // Registered before showing: the click may be delivered on the main loop
    // before this call returns.
    {
        std::lock_guard lock(m_entriesMutex);
        m_entries[notification] = std::move(entry);
    }
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        Log(LogWarn, "[Toasts]Cannot show a notification: %s", error ? error->message : "unknown error");
        if (error) g_error_free(error);
        if (auto failed = TakeEntry(notification)) {
            try {
                failed->handler->toastFailed();
            } catch (...) {
                Log(LogError, "[Toasts]A toast handler failed");
            }
        }
        return false;
    }
    return true;
}

std::unique_ptr<LinuxToasts::Entry> LinuxToasts::TakeEntry(_NotifyNotification* notification)
{
    std::lock_guard lock(m_entriesMutex);
    auto it = m_entries.find(notification);
    if (it == m_entries.end()) return nullptr;
    auto entry = std::move(it->second);
    m_entries.erase(it);
    return entry;
}

void LinuxToasts::OnAction(_NotifyNotification* notification, char* action, void* self)
{
    auto* toasts = static_cast<LinuxToasts*>(self);
    if (!action || std::strcmp(action, "default") != 0) return;
    ToastHandler* handler = nullptr;
    {
        std::lock_guard lock(toasts->m_entriesMutex);
        auto it = toasts->m_entries.find(notification);
        if (it != toasts->m_entries.end()) handler = it->second->handler.get();
    }
    // Entries leave the map only on this thread (closed signal) or after a
    // failed show, which never delivers a click; so the handler is alive.
    if (!handler) return;
    try {
        handler->toastActivated();
    } catch (const std::exception& e) {
        Log(LogError, "[Toasts]A toast click failed: %s", e.what());
    } catch (...) {
        Log(LogError, "[Toasts]A toast click failed");
    }
}

void LinuxToasts::OnClosed(_NotifyNotification* notification, void* self)
{
    auto* toasts = static_cast<LinuxToasts*>(self);
    auto entry = toasts->TakeEntry(notification);
    if (!entry) return;
    try {
        entry->handler->toastDismissed(DismissalOf(notify_notification_get_closed_reason(notification)));
    } catch (...) {
        Log(LogError, "[Toasts]A toast handler failed");
    }
    // The last reference goes after this emission, on the next idle pass and
    // under the libnotify lock, so that it never races a show on another thread.
    g_object_ref(notification);
    g_idle_add(&ReleaseNotification, notification);
}

}  // namespace platform
