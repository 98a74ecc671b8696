// The notification-area icon and its menu. Main thread only; the callback
// runs on the main thread, from the main loop's event pumping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What reached the icon: a menu row chosen (its id), the icon's primary
// activation, or a request for the menu (a host that lets the program pop
// its menu itself).
enum class TrayEvent { Command = 0, Activate = 1, ContextMenu = 2 };

struct TrayMenuItem {
    int id = 0;
    std::string text;        // UTF-8
    bool enabled = true;     // false: greyed, not selectable
    bool separator = false;  // a separator line; id and text unused
};

struct TrayIcon {
    std::filesystem::path image;  // absolute path of a PNG
    std::string tip;              // UTF-8
};

class Tray {
public:
    using Callback = std::function<void(TrayEvent event, uintptr_t id)>;

    virtual ~Tray() = default;
    // Puts the icon up. False when there is no tray to show it in (logged
    // once); the program goes on without it.
    virtual bool Add(const TrayIcon& icon, Callback callback) = 0;
    // The menu the icon offers from now on, in order from the top.
    virtual void SetMenu(const std::vector<TrayMenuItem>& items) = 0;
    // Takes the icon down; the callback is not called afterwards.
    virtual void Remove() = 0;
};

}  // namespace platform
