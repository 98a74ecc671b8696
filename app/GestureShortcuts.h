// The four gesture shortcuts of the radial menu: slot n (0 up, 1 right,
// 2 down, 3 left) is the store record "shortcut.n.type" / "shortcut.n.param".
// Any thread; the launches go through platform::UriLauncher, never a shell.
#pragma once

#include <string>

namespace platform {
class UriLauncher;
}

// What a release of the menu asks of the shell.
enum class ShortcutAction {
    None,         // no selection, type 4 or any other type
    Opened,       // the parameter was opened or started
    Refused,      // the parameter could not be opened (logged)
    TogglePanel,  // type 3: the panel window is shown or hidden
};

// The shortcut type stored for a slot (default 3: the panel).
int ShortcutType(int slot);

// Runs the shortcut of menu selection `selection` (0 none, 1..4 the slots
// 0..3).
ShortcutAction RunGestureShortcut(int selection, platform::UriLauncher& launcher);

// Opens a shortcut's parameter: an http(s) link in the browser, an existing
// program (as the launcher judges it) started directly, any other existing
// file or folder, and a program the system cannot run after all, with its
// default application. Anything else (empty, relative, missing, another
// scheme) is refused with one log line that names the slot's direction and
// quotes the parameter.
ShortcutAction OpenShortcutTarget(int slot, const std::string& param, platform::UriLauncher& launcher);
