/*
 * Runs a private X server and two clients of it for display tests. XvfbServer forks Xvfb, learns
 * its display number through -displayfd and points DISPLAY at it, so the window manager, the probe
 * and the program under test that connect afterwards all reach that server. FakeWindowManager
 * takes the substructure redirect on the root, advertises EWMH support and serves map, configure
 * and _NET_WM_STATE requests on a thread of its own, stopped through an eventfd. XProbe is a
 * separate Xlib connection the test uses to find windows, read their titles, states, icons, pixels
 * and shapes, and send them close and move requests.
 */
#include "tests/support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace testenv {

// ---------------------------------------------------------------- XvfbServer

std::unique_ptr<XvfbServer> XvfbServer::Start(const Options& options, std::string& error)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return nullptr;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Clears close-on-exec on the write end only, so Xvfb inherits just that descriptor and
        // writes its display number to it.
        fcntl(fds[1], F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        std::string fd = std::to_string(fds[1]);
        // With -displayfd Xvfb picks a free display number itself, so parallel test processes
        // never ask for the same one; -nolisten tcp keeps it to local connections.
        std::vector<const char*> args = {"Xvfb", "-displayfd",           fd.c_str(),  "-screen",
                                         "0",    options.screen.c_str(), "-nolisten", "tcp"};
        if (!options.glx) {
            args.push_back("-extension");
            args.push_back("GLX");
        }
        args.push_back(nullptr);
        execvp("Xvfb", const_cast<char* const*>(args.data()));
        // Reached only when execvp fails; _exit leaves the forked copy without running the
        // parent's atexit handlers or destructors.
        _exit(127);
    }
    // The parent drops its copy of the write end, so read sees end of file when Xvfb exits without
    // writing a number.
    close(fds[1]);

    // Made before the wait so every failure below returns through its destructor, which stops the
    // child.
    std::unique_ptr<XvfbServer> server(new XvfbServer());
    server->m_pid = pid;
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    // Reads until a newline ends the number, with 20 seconds in all; each poll waits only for the
    // time that is left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout, a poll error or end of file leaves the loop with an unfinished number, which
        // counts as failure below.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        error = "Xvfb did not start (is it installed?)";
        return nullptr;  // the destructor stops the process
    }
    // Example: Xvfb writes "12\n"; the newline is dropped and the display name becomes ":12".
    number.pop_back();
    server->m_display = ":" + number;
    setenv("DISPLAY", server->m_display.c_str(), 1);
    return server;
}

XvfbServer::~XvfbServer()
{
    if (m_pid <= 0) return;
    // SIGTERM first, then up to 100 checks 20 ms apart, about two seconds; waitpid also reaps the
    // child so no zombie is left.
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        usleep(20000);
    }
    // Still running after the grace period: SIGKILL, then a blocking wait to reap it.
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

// ---------------------------------------------------------- FakeWindowManager

// XCB rather than Xlib: its errors arrive as events, so a window that is gone
// before a request reaches the server cannot end the test process.
struct FakeWindowManager::Impl {
    // Used by Start before the thread exists, then only by Loop, then by the destructor after the
    // join.
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    // The input-only window that _NET_SUPPORTING_WM_CHECK names on the root and on itself.
    xcb_window_t check = 0;
    // Filled in Start before the thread runs; Handle reads it with operator[], which would insert
    // 0 for a name never interned, so every name Handle uses is interned in Start.
    std::map<std::string, xcb_atom_t> atoms;
    // eventfd the destructor writes to wake Loop and end it.
    int stopFd = -1;
    std::thread thread;
    // Atomic because the loop thread increments it while the test thread reads it.
    std::atomic<int> stateRequests{0};

    // Returns the cached atom, or interns the name with a round trip and caches the result; a
    // failed request caches XCB_ATOM_NONE and is not asked again.
    xcb_atom_t Atom(const std::string& name)
    {
        auto it = atoms.find(name);
        if (it != atoms.end()) return it->second;
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        atoms[name] = atom;
        return atom;
    }

    std::vector<xcb_atom_t> States(xcb_window_t window)
    {
        std::vector<xcb_atom_t> states;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, atoms["_NET_WM_STATE"], XCB_ATOM_ATOM, 0, 64), nullptr);
        if (reply && reply->format == 32) {
            auto* values = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
            // The value length is in bytes, four for each 32-bit atom; at most 64 atoms are read.
            int count = xcb_get_property_value_length(reply) / 4;
            states.assign(values, values + count);
        }
        free(reply);
        return states;
    }

    void Handle(xcb_generic_event_t* event)
    {
        // The top bit marks events delivered through SendEvent; masking it treats those like
        // server-made ones, which the _NET_WM_STATE client messages sent to the root are.
        switch (event->response_type & ~0x80) {
        // With the redirect held, a client's map request only reaches this manager; mapping the
        // window as asked is what makes it appear.
        case XCB_MAP_REQUEST:
            xcb_map_window(connection, reinterpret_cast<xcb_map_request_event_t*>(event)->window);
            break;
        // The values must follow the bit order of value_mask, x first and stack mode last, as the
        // checks do. Example: a mask of WIDTH|HEIGHT gives values {width, height} with n of 2.
        case XCB_CONFIGURE_REQUEST: {
            auto* e = reinterpret_cast<xcb_configure_request_event_t*>(event);
            uint32_t values[7];
            int n = 0;
            if (e->value_mask & XCB_CONFIG_WINDOW_X) values[n++] = static_cast<uint32_t>(e->x);
            if (e->value_mask & XCB_CONFIG_WINDOW_Y) values[n++] = static_cast<uint32_t>(e->y);
            if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = e->width;
            if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = e->height;
            if (e->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = e->border_width;
            if (e->value_mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = e->sibling;
            if (e->value_mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = e->stack_mode;
            xcb_configure_window(connection, e->window, e->value_mask, values);
            break;
        }
        // Only the root has the substructure mask, so e->event is the root when a top-level window
        // is unmapped.
        case XCB_UNMAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            // Withdrawn: the states are forgotten.
            if (e->event == root) xcb_delete_property(connection, e->window, atoms["_NET_WM_STATE"]);
            break;
        }
        // EWMH layout: data32[0] is the action (0 remove, 1 add, 2 toggle) and data32[1] and
        // data32[2] are up to two states, either of which may be None.
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (e->type != atoms["_NET_WM_STATE"] || e->format != 32) break;
            std::vector<xcb_atom_t> states = States(e->window);
            uint32_t action = e->data.data32[0];
            for (int i = 1; i <= 2; ++i) {
                xcb_atom_t state = e->data.data32[i];
                if (state == XCB_ATOM_NONE) continue;
                auto it = std::find(states.begin(), states.end(), state);
                bool has = it != states.end();
                // Add always wants the state, toggle wants it only when absent, and any other
                // action wants it gone. Example: toggling ABOVE on a window that has it gives has
                // true and want false, so it is erased.
                bool want = action == 1 || (action == 2 && !has);
                if (has && !want) states.erase(it);
                if (!has && want) states.push_back(state);
            }
            // The whole list is written back even when unchanged, replacing the property that
            // clients and XProbe read.
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, e->window, atoms["_NET_WM_STATE"], XCB_ATOM_ATOM, 32,
                                static_cast<uint32_t>(states.size()), states.data());
            // Counts every _NET_WM_STATE message of format 32, including ones that changed
            // nothing.
            ++stateRequests;
            break;
        }
        default: break;  // errors included: the window was gone
        }
    }

    // Drains the queued events, flushes what Handle sent, then sleeps in poll until the server
    // sends more or stopFd is written; a broken connection or the stop signal ends the thread, and
    // a failed poll is retried.
    void Loop()
    {
        int fd = xcb_get_file_descriptor(connection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                Handle(event);
                free(event);
            }
            // Requests from Handle wait in XCB's buffer until flushed; without this a client
            // waiting for its map would never see it.
            xcb_flush(connection);
            if (xcb_connection_has_error(connection)) return;
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
        }
    }
};

FakeWindowManager::FakeWindowManager(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<FakeWindowManager> FakeWindowManager::Start(std::string& error)
{
    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    // Connects to DISPLAY, so XvfbServer::Start has to run first; screenNumber is the screen named
    // there, whose root is picked below.
    impl->connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(impl->connection)) {
        xcb_disconnect(impl->connection);
        error = "cannot connect to the display";
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    impl->root = it.data->root;

    // The server lets only one client select substructure redirect on a window, so a checked
    // request that fails means another window manager already holds it.
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t* e = xcb_request_check(
            impl->connection,
            xcb_change_window_attributes_checked(impl->connection, impl->root, XCB_CW_EVENT_MASK, &mask))) {
        free(e);
        xcb_disconnect(impl->connection);
        error = "another window manager runs";
        return nullptr;
    }
    // Interned before the thread starts so Handle's lookups find them in the cache.
    for (const char* name : {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                             "_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED"})
        impl->Atom(name);
    // The root names the check window and the check window names itself, the pair EWMH clients
    // look for to see that a window manager runs.
    impl->check = xcb_generate_id(impl->connection);
    xcb_create_window(impl->connection, XCB_COPY_FROM_PARENT, impl->check, impl->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_atom_t checkAtom = impl->atoms["_NET_SUPPORTING_WM_CHECK"];
    xcb_change_property(impl->connection, XCB_PROP_MODE_REPLACE, impl->root, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                        &impl->check);
    xcb_change_property(impl->connection, XCB_PROP_MODE_REPLACE, impl->check, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                        &impl->check);
    // The atoms this manager claims to support; the count of 4 in the call below must match this
    // array.
    xcb_atom_t supported[] = {impl->atoms["_NET_WM_STATE"], impl->atoms["_NET_WM_STATE_SKIP_TASKBAR"],
                              impl->atoms["_NET_WM_STATE_ABOVE"], checkAtom};
    xcb_change_property(impl->connection, XCB_PROP_MODE_REPLACE, impl->root, impl->atoms["_NET_SUPPORTED"],
                        XCB_ATOM_ATOM, 32, 4, supported);
    // One round trip: everything above is in place before a client looks.
    free(xcb_get_input_focus_reply(impl->connection, xcb_get_input_focus(impl->connection), nullptr));

    impl->stopFd = eventfd(0, EFD_CLOEXEC);
    // The thread gets the raw Impl while the unique_ptr moves into the FakeWindowManager; the
    // object stays at the same address, and the destructor joins the thread before Impl is freed.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->Loop(); });
    return std::unique_ptr<FakeWindowManager>(new FakeWindowManager(std::move(impl)));
}

FakeWindowManager::~FakeWindowManager()
{
    // Writing 1 makes the eventfd readable, which ends Loop's poll; the thread is joined before
    // the fd and the connection it uses are closed.
    uint64_t one = 1;
    if (write(m_impl->stopFd, &one, sizeof one) < 0) {
    }
    m_impl->thread.join();
    close(m_impl->stopFd);
    xcb_disconnect(m_impl->connection);
}

int FakeWindowManager::StateRequests() const
{
    return m_impl->stateRequests;
}

// -------------------------------------------------------------------- XProbe

namespace {

// The handler installed before IgnoreVanishedWindows, to which every error other than BadWindow is
// passed.
XErrorHandler g_nextErrorHandler = nullptr;

// A window can go between the probe's query of the tree and its read of the
// window's properties (a program that replaces its window by a box): the read
// then finds nothing, instead of Xlib's default handler ending the test.
int IgnoreVanishedWindows(Display* display, XErrorEvent* error)
{
    // BadWindow is dropped, so the Xlib call that raised it comes back with nothing found.
    if (error->error_code == BadWindow) return 0;
    return g_nextErrorHandler ? g_nextErrorHandler(display, error) : 0;
}

}  // namespace

// m_display is null when no display could be opened; Connected reports that, and the other methods
// expect a connected probe.
XProbe::XProbe() : m_display(XOpenDisplay(nullptr))
{
    // Xlib's error handler is per process, so it is installed once for however many probes are
    // made.
    static std::once_flag installed;
    std::call_once(installed, [] { g_nextErrorHandler = XSetErrorHandler(IgnoreVanishedWindows); });
}

XProbe::~XProbe()
{
    if (m_display) XCloseDisplay(m_display);
}

// Each call checks every child of `under` before descending into any, and descends while depth is
// above 0: started from the root with 3, windows up to four levels down are checked. Map state is
// not looked at.
unsigned long XProbe::FindWindow(const std::string& title)
{
    // A reparenting window manager puts each top-level window into a frame
    // of its own: the search goes down into the frames.
    std::function<unsigned long(Window, int)> search = [&](Window under, int depth) -> unsigned long {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        unsigned long found = 0;
        if (!XQueryTree(m_display, under, &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(m_display, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
            // Toolkits give a title that is not Latin-1 in _NET_WM_NAME only.
            if (!found && Utf8Title(children[i]) == title) found = children[i];
        }
        for (unsigned int i = 0; i < count && !found && depth > 0; ++i) found = search(children[i], depth - 1);
        if (children) XFree(children);
        return found;
    };
    return search(DefaultRootWindow(m_display), 3);
}

// Reads up to 1024 32-bit units, 4096 bytes, of _NET_WM_NAME; a missing property or a vanished
// window gives an empty string.
std::string XProbe::Utf8Title(unsigned long window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(m_display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Only direct children of the root, so under a reparenting manager these are the frames;
// XQueryTree lists them in stacking order, bottom first.
std::vector<unsigned long> XProbe::MappedWindows()
{
    std::vector<unsigned long> mapped;
    Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return mapped;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state != IsUnmapped)
            mapped.push_back(children[i]);
    }
    if (children) XFree(children);
    return mapped;
}

XProbe::Geometry XProbe::GetGeometry(unsigned long window)
{
    Geometry geometry;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes)) return geometry;
    Window child = 0;
    // The window's origin translated to root coordinates, so x and y are its place on the screen
    // even inside a frame.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &geometry.x, &geometry.y, &child);
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    // When the attributes can't be read, the default Geometry returns: all zero and unmapped.
    geometry.mapped = attributes.map_state != IsUnmapped;
    return geometry;
}

// Reads up to 64 atoms and names each with a round trip; an atom whose name can't be fetched is
// skipped.
std::vector<std::string> XProbe::NetWmState(unsigned long window)
{
    std::vector<std::string> names;
    Atom property = XInternAtom(m_display, "_NET_WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        // Xlib returns format-32 items as unsigned long, eight bytes on 64-bit systems, so they
        // are read as longs and not as 32-bit values.
        auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(m_display, static_cast<Atom>(atoms[i]));
            if (name) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data) XFree(data);
    return names;
}

std::vector<XProbe::IconEntry> XProbe::NetWmIcon(unsigned long window)
{
    std::vector<IconEntry> entries;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length of 1 << 24 units asks for up to 64 MiB, in effect the whole property.
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_ICON", False), 0, 1L << 24, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items over as longs: width, height, then the rows.
        auto* items = reinterpret_cast<unsigned long*>(data);
        unsigned long at = 0;
        // Entries follow one another: two size items, then width times height pixels; a tail too
        // short for the sizes ends the parse.
        while (at + 2 <= count) {
            IconEntry entry{static_cast<int>(items[at]), static_cast<int>(items[at + 1]), {}};
            unsigned long pixels = static_cast<unsigned long>(entry.width) * static_cast<unsigned long>(entry.height);
            at += 2;
            // An entry with more pixels than items left ends the parse, keeping the whole entries
            // before it. Example: with count 6, a 2x2 entry at 0 needs 4 pixels after at 2, and 4
            // is not above 4, so it is taken and at becomes 6.
            if (pixels > count - at) break;
            for (unsigned long i = 0; i < pixels; ++i) entry.argb.push_back(static_cast<uint32_t>(items[at + i]));
            at += pixels;
            entries.push_back(std::move(entry));
        }
    }
    if (data) XFree(data);
    return entries;
}

bool XProbe::HasNetWmState(unsigned long window, const std::string& state)
{
    auto names = NetWmState(window);
    return std::find(names.begin(), names.end(), state) != names.end();
}

uint32_t XProbe::Pixel(unsigned long window, int x, int y)
{
    // A 1x1 image at (x, y) in ZPixmap form, all planes, read back as one pixel value.
    XImage* image = XGetImage(m_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    // A fixed value returned when no image comes back.
    if (!image) return 0xDEADBEEF;
    auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return pixel;
}

int XProbe::Depth(unsigned long window)
{
    XWindowAttributes attributes{};
    // 0 when the window's attributes can't be read.
    if (!XGetWindowAttributes(m_display, window, &attributes)) return 0;
    return attributes.depth;
}

std::vector<XRect> XProbe::InputShape(unsigned long window)
{
    std::vector<XRect> rects;
    int count = 0, ordering = 0;
    // Rectangles of the SHAPE input region, relative to the window's origin; the list Xlib
    // allocates is freed after copying.
    XRectangle* shape = XShapeGetRectangles(m_display, window, ShapeInput, &count, &ordering);
    for (int i = 0; i < count; ++i) rects.push_back({shape[i].x, shape[i].y, shape[i].width, shape[i].height});
    if (shape) XFree(shape);
    return rects;
}

void XProbe::SendCloseRequest(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // XFlush sends the event without waiting for the server.
    XFlush(m_display);
}

void XProbe::MoveWindow(unsigned long window, int x, int y)
{
    XMoveWindow(m_display, window, x, y);
    // XSync returns once the server has handled the request; while the fake window manager holds
    // the redirect, the move itself happens when that manager replays it.
    XSync(m_display, False);
}

}  // namespace testenv
