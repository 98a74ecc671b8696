#include "platform/linux/LinuxWindowSystem.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GL/glx.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <glib.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/Log.h"

namespace platform {

namespace {

// EWMH actions of a _NET_WM_STATE client message.
constexpr long StateRemove = 0;
constexpr long StateAdd = 1;
// Source indication: a normal application.
constexpr long SourceApplication = 1;

// Catches the X errors of a few requests instead of letting Xlib's default
// handler end the process (a window manager's check window may be gone).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        XSync(m_display, False);
        s_failed = false;
        m_previous = XSetErrorHandler(&ErrorTrap::Handler);
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    bool Failed()
    {
        XSync(m_display, False);
        return s_failed;
    }

private:
    static int Handler(Display*, XErrorEvent*)
    {
        s_failed = true;
        return 0;
    }
    static inline bool s_failed = false;
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// The single window value of a property, 0 when missing or unreadable.
Window ReadWindowProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1) result = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return result;
}

}  // namespace

struct LinuxWindowSystem::X11 {
    Display* display = nullptr;
    Window window = 0;
    Window root = 0;
    Atom netWmState = None;
    Atom skipTaskbar = None;
    Atom above = None;
    Atom supportingWmCheck = None;
};

std::vector<ShapeRect> InputMaskRectangles(const InputMask& mask, int windowWidth, int windowHeight)
{
    std::vector<ShapeRect> rects;
    if (mask.width <= 0 || mask.height <= 0 || windowWidth <= 0 || windowHeight <= 0) return rects;
    if (mask.cells.size() < static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)) return rects;

    auto scale = [](int cell, int cells, int pixels) {
        return static_cast<int>(static_cast<int64_t>(cell) * pixels / cells);
    };
    using Runs = std::vector<std::pair<int, int>>;  // [x0, x1) in pixels
    Runs bandRuns;
    int bandTop = 0;
    int bandBottom = 0;
    auto flush = [&] {
        for (auto [x0, x1] : bandRuns) rects.push_back({x0, bandTop, x1 - x0, bandBottom - bandTop});
        bandRuns.clear();
    };

    for (int row = 0; row < mask.height; ++row) {
        int y0 = scale(row, mask.height, windowHeight);
        int y1 = scale(row + 1, mask.height, windowHeight);
        if (y1 <= y0) continue;
        Runs runs;
        const uint8_t* cells = mask.cells.data() + static_cast<size_t>(row) * mask.width;
        for (int c = 0; c < mask.width;) {
            if (!cells[c]) {
                ++c;
                continue;
            }
            int start = c;
            while (c < mask.width && cells[c]) ++c;
            int x0 = scale(start, mask.width, windowWidth);
            int x1 = scale(c, mask.width, windowWidth);
            if (x1 > x0) runs.emplace_back(x0, x1);
        }
        if (runs == bandRuns && y0 == bandBottom && !bandRuns.empty()) {
            bandBottom = y1;
            continue;
        }
        flush();
        bandRuns = std::move(runs);
        bandTop = y0;
        bandBottom = y1;
    }
    flush();
    return rects;
}

LinuxWindowSystem::LinuxWindowSystem() = default;
LinuxWindowSystem::~LinuxWindowSystem() = default;

bool LinuxWindowSystem::HasAlphaChannel(GLFWwindow* window)
{
    Display* display = glfwGetX11Display();
    Window handle = window ? glfwGetX11Window(window) : 0;
    if (!display || !handle) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, handle, &attributes)) return false;
    // Only the ARGB visuals have 32 planes.
    return attributes.depth == 32;
}

bool LinuxWindowSystem::HasMultisampledAlphaVisual(int samples)
{
    Display* display = glfwGetX11Display();
    if (!display) return false;
    const int attributes[] = {GLX_X_RENDERABLE,
                              True,
                              GLX_DRAWABLE_TYPE,
                              GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_DOUBLEBUFFER,
                              True,
                              GLX_ALPHA_SIZE,
                              8,
                              GLX_DEPTH_SIZE,
                              16,
                              GLX_SAMPLE_BUFFERS,
                              samples > 0 ? 1 : 0,
                              GLX_SAMPLES,
                              samples,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs) return false;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        if (XVisualInfo* visual = glXGetVisualFromFBConfig(display, configs[i])) {
            // As for a made window: only the ARGB visuals have 32 planes.
            found = visual->depth == 32;
            XFree(visual);
        }
    }
    XFree(configs);
    return found;
}

void LinuxWindowSystem::Attach(GLFWwindow* window)
{
    Detach();
    Display* display = glfwGetX11Display();
    Window handle = window ? glfwGetX11Window(window) : 0;
    if (!display || !handle) {
        Log(LogError, "[WindowSystem]The pet window has no X11 window");
        return;
    }
    m_window = window;
    m_x = std::make_unique<X11>();
    m_x->display = display;
    m_x->window = handle;
    m_x->root = DefaultRootWindow(display);
    m_x->netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    m_x->skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    m_x->above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    m_x->supportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Input shapes came with SHAPE 1.1.
    m_hasShape = XShapeQueryExtension(display, &eventBase, &errorBase) && XShapeQueryVersion(display, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 1));
    if (!m_hasShape) Log(LogWarn, "[WindowSystem]No input shapes on this display: the whole window takes the mouse");
    m_shapeState = ShapeState::Unknown;
    m_shapeRects.clear();

    int refresh = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) refresh = mode->refreshRate;
    }
    m_pacer.SetRefreshRate(refresh);
    m_pacer.Reset();
}

void LinuxWindowSystem::Detach()
{
    m_window = nullptr;
    m_x.reset();
    m_hasShape = false;
    m_shapeState = ShapeState::Unknown;
    m_shapeRects.clear();
}

uintptr_t LinuxWindowSystem::NativeHandle() const
{
    return m_x ? static_cast<uintptr_t>(m_x->window) : 0;
}

bool LinuxWindowSystem::IsMapped() const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_x->display, m_x->window, &attributes)) return false;
    return attributes.map_state != IsUnmapped;
}

bool LinuxWindowSystem::HasWindowManager() const
{
    // EWMH: the root names a check window that names itself; a stale id left
    // by a window manager that died fails the second test.
    Window check = ReadWindowProperty(m_x->display, m_x->root, m_x->supportingWmCheck);
    if (!check) return false;
    ErrorTrap trap(m_x->display);
    Window self = ReadWindowProperty(m_x->display, check, m_x->supportingWmCheck);
    return !trap.Failed() && self == check;
}

void LinuxWindowSystem::ApplyStates()
{
    if (!m_x) return;
    Display* display = m_x->display;
    bool floating = glfwGetWindowAttrib(m_window, GLFW_FLOATING) == GLFW_TRUE;

    if (IsMapped() && HasWindowManager()) {
        // The window manager owns the states of a mapped window: ask it.
        auto send = [&](long action, Atom state) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = m_x->window;
            event.xclient.message_type = m_x->netWmState;
            event.xclient.format = 32;
            event.xclient.data.l[0] = action;
            event.xclient.data.l[1] = static_cast<long>(state);
            event.xclient.data.l[2] = 0;
            event.xclient.data.l[3] = SourceApplication;
            XSendEvent(display, m_x->root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
        };
        send(m_skipTaskbar ? StateAdd : StateRemove, m_x->skipTaskbar);
        if (floating) send(StateAdd, m_x->above);
        XFlush(display);
        return;
    }

    // Withdrawn, or nobody manages the window: the property is ours to write,
    // and a window manager reads it when it maps the window.
    std::vector<Atom> states;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, m_x->window, m_x->netWmState, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            Atom atom = static_cast<Atom>(atoms[i]);
            if (atom != m_x->skipTaskbar && atom != m_x->above) states.push_back(atom);
        }
    }
    if (data) XFree(data);
    if (m_skipTaskbar) states.push_back(m_x->skipTaskbar);
    if (floating) states.push_back(m_x->above);
    XChangeProperty(display, m_x->window, m_x->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    XFlush(display);
}

void LinuxWindowSystem::SetTaskbarButton(bool shown)
{
    m_skipTaskbar = !shown;
    ApplyStates();
}

void LinuxWindowSystem::Show()
{
    if (!m_window) return;
    // A window manager forgets the states of a withdrawn window: write them
    // before mapping, and ask for them again once it is mapped.
    ApplyStates();
    glfwShowWindow(m_window);
    ApplyStates();
    m_pacer.Reset();
}

void LinuxWindowSystem::Hide()
{
    if (!m_window) return;
    glfwHideWindow(m_window);
}

void LinuxWindowSystem::SetInputMask(const InputMask& mask, int windowWidth, int windowHeight)
{
    if (!m_x || !m_hasShape) return;
    std::vector<ShapeRect> rects = InputMaskRectangles(mask, windowWidth, windowHeight);
    if (m_shapeState == ShapeState::Rects && rects == m_shapeRects) return;
    std::vector<XRectangle> xrects;
    xrects.reserve(rects.size());
    for (const ShapeRect& r : rects) {
        xrects.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                          static_cast<unsigned short>(r.height)});
    }
    XShapeCombineRectangles(m_x->display, m_x->window, ShapeInput, 0, 0, xrects.data(), static_cast<int>(xrects.size()),
                            ShapeSet, YXBanded);
    XFlush(m_x->display);
    m_shapeRects = std::move(rects);
    m_shapeState = ShapeState::Rects;
}

void LinuxWindowSystem::ClearInputMask()
{
    if (!m_x || !m_hasShape || m_shapeState == ShapeState::Whole) return;
    // No mask: the input shape is the window's own rectangle again.
    XShapeCombineMask(m_x->display, m_x->window, ShapeInput, 0, 0, None, ShapeSet);
    XFlush(m_x->display);
    m_shapeRects.clear();
    m_shapeState = ShapeState::Whole;
}

void LinuxWindowSystem::WaitEvents(double timeoutSeconds)
{
    Display* display = glfwGetX11Display();
    // Events that Xlib has read already would never wake the wait below.
    if (display && XEventsQueued(display, QueuedAfterFlush) > 0) return;
    int timeoutMs = static_cast<int>(std::clamp(timeoutSeconds, 0.0, 60.0) * 1000.0);

    std::vector<pollfd> fds;
    if (display) fds.push_back({ConnectionNumber(display), POLLIN, 0});
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) {
        // Another thread iterates GLib's context: wait for the pet window only.
        poll(fds.data(), fds.size(), timeoutMs);
        return;
    }
    // One GLib iteration by hand, with the X connection added to its poll.
    // Sources attached and destroyed around the wait would not do: removing
    // a polled descriptor wakes the context, so the next wait would return at
    // once, and the hidden loop would spin.
    gint maxPriority = G_MAXINT;
    if (g_main_context_prepare(context, &maxPriority)) timeoutMs = 0;
    std::vector<GPollFD> glibFds(16);
    gint glibTimeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, maxPriority, &glibTimeout, glibFds.data(),
                                         static_cast<gint>(glibFds.size()))) > static_cast<gint>(glibFds.size()))
        glibFds.resize(static_cast<size_t>(count));
    glibFds.resize(static_cast<size_t>(count));
    if (glibTimeout >= 0) timeoutMs = std::min(timeoutMs, glibTimeout);
    for (const GPollFD& fd : glibFds) fds.push_back({fd.fd, static_cast<short>(fd.events), 0});

    poll(fds.data(), fds.size(), timeoutMs);

    size_t first = display ? 1 : 0;
    for (size_t i = 0; i < glibFds.size(); ++i) glibFds[i].revents = static_cast<gushort>(fds[first + i].revents);
    if (g_main_context_check(context, maxPriority, glibFds.data(), count)) g_main_context_dispatch(context);
    g_main_context_release(context);
}

void LinuxWindowSystem::Wake()
{
    // GLFW wakes its own waits through a pipe of its own, which the wait above
    // cannot see; GLib's wakeup is among the descriptors it polls.
    glfwPostEmptyEvent();
    g_main_context_wakeup(g_main_context_default());
}

void LinuxWindowSystem::PaceFrame(int swapInterval)
{
    m_pacer.AfterSwap(swapInterval);
}

}  // namespace platform
