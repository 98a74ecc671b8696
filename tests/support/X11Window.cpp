/*
 * Finds a viewable window by its title and acts on it over an X connection opened for that one
 * call. Each public function goes through WithWindow, which opens the display named by DISPLAY,
 * searches the whole window tree depth first from the root, runs the action and syncs before
 * closing. A missing display or window makes the function return false without running the action.
 */
#include "tests/support/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <memory>
#include <string>

namespace x11window {

namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME, which
// toolkits fill with compound text for titles beyond Latin-1.
bool ReadTitle(Display* display, Window window, std::string& title)
{
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so titles up to 16384 bytes are read whole; only a
    // UTF8_STRING reply with 8-bit items counts, and anything else falls back to WM_NAME.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        bool ok = type == utf8 && format == 8;
        if (ok) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (ok) return true;
    }
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || !name) return false;
    title = name;
    XFree(name);
    return true;
}

// A child matches when its title is equal and it is viewable; otherwise its own subtree is
// searched before the next sibling, so the first match in that depth-first order wins, and 0 means
// none.
Window FindByTitle(Display* display, Window parent, const std::string& title)
{
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        std::string name;
        if (ReadTitle(display, children[i], name) && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (!found) found = FindByTitle(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

bool WithWindow(const std::string& title, const std::function<void(Display*, Window)>& action)
{
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) return false;
    Window window = FindByTitle(display.get(), DefaultRootWindow(display.get()), title);
    if (!window) return false;
    action(display.get(), window);
    // XSync makes the server handle the action's requests before the connection closes on return.
    XSync(display.get(), False);
    return true;
}

}  // namespace

bool Exists(const std::string& title)
{
    return WithWindow(title, [](Display*, Window) {});
}

bool RequestClose(const std::string& title)
{
    // WM_PROTOCOLS carrying WM_DELETE_WINDOW; with an empty event mask XSendEvent delivers it to
    // the client that created the window.
    return WithWindow(title, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
    });
}

bool Resize(const std::string& title, int width, int height)
{
    return WithWindow(title, [&](Display* display, Window window) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    });
}

}  // namespace x11window
