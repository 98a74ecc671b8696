#include "platform/linux/LinuxEventLoop.h"

#include <gtk/gtk.h>

namespace platform {

LinuxEventLoop::LinuxEventLoop()
{
    // gtk_init_check fails cleanly when there is no display; the program then
    // runs without dialogs and web views.
    m_hasDisplay = gtk_init_check(nullptr, nullptr);
}

void LinuxEventLoop::Pump()
{
    // Bounded, so a flood of events cannot hold the main loop forever.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace platform
