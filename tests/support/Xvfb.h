// Display fixtures for tests that open real windows: a private Xvfb server per
// test process (so parallel tests never cover each other's windows), a tiny
// EWMH window manager, and an X connection of the test's own that reads what
// the program did to its windows. Main thread of the test, except where said.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace testenv {

// An Xvfb server that lives as long as the object; Start sets DISPLAY to it.
class XvfbServer {
public:
    struct Options {
        std::string screen = "1280x1024x24";
        // Without GLX no OpenGL window can be made: the "no usable OpenGL" case.
        bool glx = true;
    };
    // The started server, or null with the reason in `error`.
    static std::unique_ptr<XvfbServer> Start(const Options& options, std::string& error);
    static std::unique_ptr<XvfbServer> Start(std::string& error) { return Start(Options{}, error); }
    ~XvfbServer();

    const std::string& DisplayName() const { return m_display; }

private:
    XvfbServer() = default;
    int m_pid = -1;
    std::string m_display;
};

// A minimal window manager on its own connection and thread: it maps and
// configures windows as asked, keeps _NET_WM_STATE as clients ask for it and
// drops it when a window is withdrawn, as EWMH window managers do. Start it
// before the program initializes GLFW, which looks for a window manager once.
class FakeWindowManager {
public:
    static std::unique_ptr<FakeWindowManager> Start(std::string& error);
    ~FakeWindowManager();
    // _NET_WM_STATE requests handled so far. Any thread.
    int StateRequests() const;

private:
    struct Impl;
    explicit FakeWindowManager(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const XRect&) const = default;
};

// The test's own connection to $DISPLAY.
class XProbe {
public:
    XProbe();
    ~XProbe();
    bool Connected() const { return m_display != nullptr; }

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool mapped = false;
    };

    // The first top-level window titled `title`, 0 when there is none.
    unsigned long FindWindow(const std::string& title);
    // The window's UTF-8 title (_NET_WM_NAME), empty when it has none.
    std::string Utf8Title(unsigned long window);
    // Top-level windows that are mapped.
    std::vector<unsigned long> MappedWindows();
    Geometry GetGeometry(unsigned long window);
    // The atom names in the window's _NET_WM_STATE.
    std::vector<std::string> NetWmState(unsigned long window);
    bool HasNetWmState(unsigned long window, const std::string& state);
    // The entries of the window's _NET_WM_ICON, each with its pixels as
    // 0xAARRGGBB, rows from the top.
    struct IconEntry {
        int width = 0;
        int height = 0;
        std::vector<uint32_t> argb;
    };
    std::vector<IconEntry> NetWmIcon(unsigned long window);
    // The pixel as the window holds it: 0xAARRGGBB on a 32-bit window.
    uint32_t Pixel(unsigned long window, int x, int y);
    int Depth(unsigned long window);
    // The rectangles of the window's input shape.
    std::vector<XRect> InputShape(unsigned long window);
    // What the close button of a window frame sends (WM_DELETE_WINDOW).
    void SendCloseRequest(unsigned long window);
    // Moves the window as a window manager or the user would.
    void MoveWindow(unsigned long window, int x, int y);

private:
    _XDisplay* m_display = nullptr;
};

}  // namespace testenv
