// Process entry: installs the Linux platform services and runs the program.
#include "app/ZibuMain.h"
#include "platform/MainThread.h"
#include "platform/linux/LinuxExitSignals.h"
#include "platform/linux/LinuxProcessMemory.h"
#include "platform/linux/LinuxServices.h"

int main()
{
    // Before any thread: the allocator's settings and the environment that
    // the web processes inherit.
    platform::LimitProcessMemory();
    platform::SetMainThread();
    // First, so that a signal at any later point ends the program cleanly.
    platform::InstallExitSignals();
    platform::InstallServices(platform::MakeLinuxServices());
    return ZibuMain();
}
