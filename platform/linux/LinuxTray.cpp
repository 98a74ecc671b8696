#include "platform/linux/LinuxTray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <exception>
#include <string>

#include "base/Log.h"
#include "platform/MainThread.h"

namespace platform {

namespace {

constexpr const char* WatcherName = "org.kde.StatusNotifierWatcher";
const std::string IndicatorId = "zibu";

// HACK: when no StatusNotifier host takes the icon (none on the bus, or a
// registration answered with an error), the indicator library shows it as a
// GtkStatusIcon and first looks the icon folder up in the icon theme's search
// path. Its loop ends at the folder, or else only at the first word past the
// end of the list that is not zero: it reads beyond the list, which crashes a
// sanitizer build when zeros run up to unmapped memory. With the folder on
// the path already the loop ends at it; the library would have added it there
// itself.
void AddToIconThemePath(const std::string& folder)
{
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** path = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &path, &count);
    bool present = false;
    for (gint i = 0; i < count && !present; ++i) present = g_strcmp0(path[i], folder.c_str()) == 0;
    g_strfreev(path);
    if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

// The C callbacks reach the tray through the shared token, so a callback
// that arrives after Remove finds nothing.
struct LinuxTray::Glue {
    static void ItemActivated(GtkMenuItem* item, gpointer data)
    {
        auto* tray = static_cast<LinuxTray*>(data);
        int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "zibu-id"));
        tray->Deliver(TrayEvent::Command, static_cast<uintptr_t>(id));
    }
    static void SecondaryActivated(GtkMenuItem*, gpointer data)
    {
        static_cast<LinuxTray*>(data)->Deliver(TrayEvent::Activate, 0);
    }
    static void ConnectionChanged(AppIndicator*, gboolean connected, gpointer data)
    {
        auto* tray = static_cast<LinuxTray*>(data);
        bool was = tray->m_registered;
        tray->m_registered = connected;
        // A new menu registers the item again; say it once.
        if (connected && !was) {
            Log(LogLevelInfo, "[Tray]The tray host took the icon");
            tray->m_loggedNoHost = false;
        }
    }
    static gboolean Timer(gpointer data)
    {
        try {
            static_cast<LinuxTray*>(data)->CheckRegistration();
        } catch (...) {
            Log(LogError, "[Tray]Unexpected error while registering the icon");
        }
        return G_SOURCE_CONTINUE;
    }
    static void Appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
    {
        static_cast<LinuxTray*>(data)->WatcherAppeared();
    }
    static void Vanished(GDBusConnection*, const gchar*, gpointer data)
    {
        static_cast<LinuxTray*>(data)->WatcherVanished();
    }
};

void LinuxTray::IndicatorUnref::operator()(_AppIndicator* indicator) const
{
    g_object_unref(indicator);
}

// A menu belongs to its own popup window, which GTK keeps until the menu is
// destroyed: the indicator dropping its reference frees nothing.
void LinuxTray::MenuDestroy::operator()(_GtkWidget* menu) const
{
    gtk_widget_destroy(menu);
    g_object_unref(menu);
}

LinuxTray::LinuxTray(bool hasDisplay, Options options) : m_hasDisplay(hasDisplay), m_options(options) {}

LinuxTray::~LinuxTray()
{
    Remove();
}

bool LinuxTray::Add(const TrayIcon& icon, Callback callback)
{
    AssertMainThread();
    Remove();
    if (!m_hasDisplay) {
        Log(LogLevelInfo, "[Tray]No display; running without a tray icon");
        return false;
    }
    // The indicator takes the session bus asynchronously; having it up first
    // keeps the indicator from racing its own connection.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Log(LogLevelInfo, "[Tray]No session bus (%s); running without a tray icon",
            error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return false;
    }
    m_icon = icon;
    m_callback = std::move(callback);
    m_self = std::make_shared<LinuxTray*>(this);
    m_registered = false;
    m_loggedNoHost = false;
    m_retries = 0;
    m_indicatorsMade = 0;

    CreateIndicator();
    m_watchId = g_bus_watch_name_on_connection(bus, WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Glue::Appeared,
                                               Glue::Vanished, this, nullptr);
    g_object_unref(bus);
    m_timerId = g_timeout_add(static_cast<guint>(m_options.registrationWait.count()), Glue::Timer, this);
    return true;
}

void LinuxTray::CreateIndicator()
{
    std::string folder = m_icon.image.parent_path().string();
    std::string name = m_icon.image.stem().string();
    // An indicator made again takes a new id: the old one may still be
    // exported under its path while its unanswered registration is pending.
    ++m_indicatorsMade;
    std::string id = m_indicatorsMade == 1 ? IndicatorId : IndicatorId + std::to_string(m_indicatorsMade);
    AddToIconThemePath(folder);
    m_indicator.reset(app_indicator_new_with_path(id.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                  folder.c_str()));
    app_indicator_set_title(m_indicator.get(), m_icon.tip.c_str());
    g_signal_connect(m_indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(Glue::ConnectionChanged),
                     this);
    // The indicator registers once it has a menu.
    ApplyMenu();
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
}

void LinuxTray::SetMenu(const std::vector<TrayMenuItem>& items)
{
    AssertMainThread();
    m_items = items;
    if (m_indicator) ApplyMenu();
}

void LinuxTray::ApplyMenu()
{
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : m_items) {
        GtkWidget* row =
            item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (!item.separator) {
            g_object_set_data(G_OBJECT(row), "zibu-id", GINT_TO_POINTER(item.id));
            gtk_widget_set_sensitive(row, item.enabled);
            g_signal_connect(row, "activate", G_CALLBACK(Glue::ItemActivated), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
        gtk_widget_show(row);
    }

    // HACK: an indicator turns a middle click into the activation of one row
    // of its menu that is visible and sensitive. The primary activation is
    // not a row of ours, so it gets a row of its own in the submenu of a
    // hidden row: hosts never show it, the indicator still accepts it.
    GtkWidget* carrier = gtk_menu_item_new_with_label("");
    GtkWidget* carrierMenu = gtk_menu_new();
    GtkWidget* activate = gtk_menu_item_new_with_label("");
    g_signal_connect(activate, "activate", G_CALLBACK(Glue::SecondaryActivated), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(carrierMenu), activate);
    gtk_widget_show(activate);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(carrier), carrierMenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), carrier);
    gtk_widget_hide(carrier);

    // HACK: the indicator tells whether its target is a row of its menu by
    // walking up from the row, and a walk that reaches another menu with no
    // attach widget goes on from null (a GTK critical each time). So the old
    // target goes before the new menu comes, and the new target after it.
    // The indicator then holds no row of the replaced menu, destroyed on
    // return.
    auto replaced = std::move(m_menu);
    m_menu.reset(GTK_WIDGET(g_object_ref(menu)));
    app_indicator_set_secondary_activate_target(m_indicator.get(), nullptr);
    app_indicator_set_menu(m_indicator.get(), GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(m_indicator.get(), activate);
}

void LinuxTray::DropIndicator()
{
    if (!m_indicator) return;
    // A registration still pending holds the library's own reference: the
    // indicator outlives this call, and its answer (or its release) would
    // reach the tray through the handlers connected with it.
    g_signal_handlers_disconnect_by_data(m_indicator.get(), this);
    // A host that takes it late keeps it out of sight.
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    app_indicator_set_secondary_activate_target(m_indicator.get(), nullptr);
    m_indicator.reset();
    m_menu.reset();
}

void LinuxTray::CheckRegistration()
{
    if (!m_indicator || m_registered) return;
    if (!m_watcherPresent) {
        if (!m_loggedNoHost) {
            Log(LogLevelInfo, "[Tray]No tray host answers; running without a tray icon");
            m_loggedNoHost = true;
        }
        return;
    }
    // A host that has just appeared, or an indicator just made, gets one whole
    // wait to register before it counts as missed: under load a registration
    // in flight would otherwise be answered by a second indicator, and the
    // host would show two icons.
    if (m_ticksSinceChange < 1) {
        ++m_ticksSinceChange;
        return;
    }
    // HACK: the indicator library can miss a host that is already there when
    // it starts (its watcher proxy comes up without a name owner) and only
    // registers when the host announces itself again. A new indicator asks
    // again.
    if (m_retries >= m_options.maxRetries) return;
    ++m_retries;
    Log(LogWarn, "[Tray]The tray host did not take the icon; registering it again");
    DropIndicator();
    CreateIndicator();
    m_ticksSinceChange = 0;
}

void LinuxTray::WatcherAppeared()
{
    m_watcherPresent = true;
    m_retries = 0;
    m_ticksSinceChange = 0;
}

void LinuxTray::WatcherVanished()
{
    m_watcherPresent = false;
}

void LinuxTray::Deliver(TrayEvent event, uintptr_t id)
{
    // Run outside the menu's signal emission: a command may rebuild the menu.
    std::weak_ptr<LinuxTray*> self = m_self;
    RunOnMainThread([self, event, id] {
        auto tray = self.lock();
        if (!tray || !(*tray)->m_callback) return;
        try {
            Callback callback = (*tray)->m_callback;
            callback(event, id);
        } catch (const std::exception& e) {
            Log(LogError, "[Tray]A tray command failed: %s", e.what());
        } catch (...) {
            Log(LogError, "[Tray]A tray command failed");
        }
    });
}

void LinuxTray::Remove()
{
    if (m_timerId) g_source_remove(m_timerId);
    m_timerId = 0;
    if (m_watchId) g_bus_unwatch_name(m_watchId);
    m_watchId = 0;
    DropIndicator();
    m_self.reset();
    m_callback = nullptr;
    m_registered = false;
    m_watcherPresent = false;
}

}  // namespace platform
