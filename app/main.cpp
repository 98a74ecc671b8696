// Process entry: installs the Linux platform services and runs the program.
#include "app/Main.h"
#include "platform/MainThread.h"
#include "platform/linux/LinuxServices.h"

int main()
{
    platform::SetMainThread();
    platform::InstallServices(platform::MakeLinuxServices());
    return ZibuMain();
}
