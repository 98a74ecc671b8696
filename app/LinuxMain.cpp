// Process entry: installs the Linux platform services and runs the program.
#include "app/ZibuMain.h"
#include "platform/MainThread.h"
#include "platform/linux/LinuxExitSignals.h"
#include "platform/linux/LinuxServices.h"

int main()
{
    platform::SetMainThread();
    // First, so that a signal at any later point ends the program cleanly.
    platform::InstallExitSignals();
    platform::InstallServices(platform::MakeLinuxServices());
    return ZibuMain();
}
