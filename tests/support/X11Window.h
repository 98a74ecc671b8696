// Plays the window manager for the display tests: finds a top-level window by
// its title and sends it what a window manager would. Kept apart from the
// tests because Xlib's macros clash with GoogleTest and cpp-httplib.
#pragma once

#include <string>

namespace x11window {

// Whether a mapped top-level window with this title exists.
bool Exists(const std::string& title);
// Sends WM_DELETE_WINDOW, as a click on the close box does.
bool RequestClose(const std::string& title);
bool Resize(const std::string& title, int width, int height);

}  // namespace x11window
