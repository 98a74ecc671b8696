// The tray icon over Ayatana AppIndicator (StatusNotifierItem) with a GTK
// menu exported over D-Bus. Main thread only, after GTK is up. An indicator
// has no click of its own: the host opens the menu at a click, and the
// middle click (secondary activation) stands for the primary activation.
// Does not: tooltips (hosts show the title instead), a menu popped by the
// program at the cursor.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/Tray.h"

struct _AppIndicator;
struct _GtkWidget;

namespace platform {

class LinuxTray final : public Tray {
public:
    struct Options {
        // How long a new indicator may take to be taken by the host before it
        // is made again.
        std::chrono::milliseconds registrationWait{3000};
        // Indicators made again, at most, each time a host appears.
        int maxRetries = 5;
    };

    LinuxTray(bool hasDisplay, Options options);
    explicit LinuxTray(bool hasDisplay) : LinuxTray(hasDisplay, Options{}) {}
    ~LinuxTray() override;
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // False when there is no display or no session bus; with a bus but no
    // host the icon waits for one, and one line says so.
    bool Add(const TrayIcon& icon, Callback callback) override;
    void SetMenu(const std::vector<TrayMenuItem>& items) override;
    void Remove() override;

    // Whether a tray host has taken the current indicator.
    bool Registered() const { return m_registered; }
    // Indicators made since Add (the first one included).
    int IndicatorsMade() const { return m_indicatorsMade; }

private:
    struct IndicatorUnref {
        void operator()(_AppIndicator* indicator) const;
    };
    struct MenuDestroy {
        void operator()(_GtkWidget* menu) const;
    };
    struct Glue;

    void CreateIndicator();
    void ApplyMenu();
    void DropIndicator();
    void CheckRegistration();
    void WatcherAppeared();
    void WatcherVanished();
    void Deliver(TrayEvent event, uintptr_t id);

    bool m_hasDisplay;
    Options m_options;
    // Registration checks since the host appeared or the indicator was made.
    int m_ticksSinceChange = 0;
    TrayIcon m_icon;
    Callback m_callback;
    std::vector<TrayMenuItem> m_items;
    std::unique_ptr<_AppIndicator, IndicatorUnref> m_indicator;
    // The indicator's current menu, destroyed when it is replaced or dropped.
    std::unique_ptr<_GtkWidget, MenuDestroy> m_menu;
    // Lets callbacks queued on the main thread find out that the tray is gone.
    std::shared_ptr<LinuxTray*> m_self;
    unsigned m_watchId = 0;
    unsigned m_timerId = 0;
    bool m_watcherPresent = false;
    bool m_registered = false;
    bool m_loggedNoHost = false;
    int m_retries = 0;
    int m_indicatorsMade = 0;
};

}  // namespace platform
