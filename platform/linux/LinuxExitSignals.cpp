#include "platform/linux/LinuxExitSignals.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/Log.h"
#include "platform/ExitRequest.h"

namespace platform {

namespace {

constexpr int ExitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, read by GLib's main context. Never closed: a signal
// may come at any time until the process ends.
int g_wakePipe[2] = {-1, -1};

void OnExitSignal(int)
{
    int savedErrno = errno;
    RequestProgramExit();
    if (g_wakePipe[1] >= 0) {
        char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] ssize_t ignored = ::write(g_wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

gboolean DrainWakePipe(gint fd, GIOCondition, gpointer)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool InstallExitSignals()
{
    if (g_wakePipe[0] < 0) {
        if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            Log(LogError, "[Signals]Cannot create the wake-up pipe: %s", std::strerror(errno));
            g_wakePipe[0] = g_wakePipe[1] = -1;
        } else {
            g_unix_fd_add(g_wakePipe[0], G_IO_IN, DrainWakePipe, nullptr);
        }
    }
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : ExitSignals) sigaddset(&action.sa_mask, signal);
    // Other threads' blocking calls go on; the main loop reads the request
    // after its bounded wait in any case.
    action.sa_flags = SA_RESTART;
    for (int signal : ExitSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            Log(LogError, "[Signals]Cannot handle signal %d: %s", signal, std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace platform
