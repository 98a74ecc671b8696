/*
 * Fills one Services value with a Linux implementation of each platform service and returns it, so
 * the caller owns every one of them. The event loop is built first because its answer on whether a
 * display is present decides how the dialogs, tray and web view are built. The loop itself is
 * moved into the result last.
 */
#include "platform/linux/LinuxServices.h"

#include "platform/CrashHandler.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/UriLauncher.h"
#include "platform/WebView.h"
#include "platform/linux/LinuxCrashHandler.h"
#include "platform/linux/LinuxDataProtection.h"
#include "platform/linux/LinuxDialogs.h"
#include "platform/linux/LinuxEventLoop.h"
#include "platform/linux/LinuxFolders.h"
#include "platform/linux/LinuxInstanceLock.h"
#include "platform/linux/LinuxPeerOwner.h"
#include "platform/linux/LinuxToasts.h"
#include "platform/linux/LinuxTrash.h"
#include "platform/linux/LinuxTray.h"
#include "platform/linux/LinuxUriLauncher.h"
#include "platform/linux/LinuxWebView.h"
#include "platform/linux/LinuxWindowSystem.h"

namespace platform {

Services MakeLinuxServices()
{
    Services services;
    auto eventLoop = std::make_unique<LinuxEventLoop>();
    // Asked once: the dialogs, tray and web view are each built with this same answer.
    bool hasDisplay = eventLoop->HasDisplay();
    services.crashHandler = std::make_unique<LinuxCrashHandler>();
    services.dialogs = std::make_unique<LinuxDialogs>(hasDisplay);
    services.folders = std::make_unique<LinuxFolders>();
    services.instanceLock = std::make_unique<LinuxInstanceLock>();
    services.peerOwner = std::make_unique<LinuxPeerOwner>();
    services.uriLauncher = std::make_unique<LinuxUriLauncher>();
    services.toasts = std::make_unique<LinuxToasts>();
    services.trash = std::make_unique<LinuxTrash>();
    services.tray = std::make_unique<LinuxTray>(hasDisplay);
    services.dataProtection = std::make_unique<LinuxDataProtection>(
        LinuxDataProtection::KeyStore::SecretServiceThenFile, LinuxDataProtection::DefaultKeyFile());
    services.webView = std::make_unique<LinuxWebViewRuntime>(hasDisplay);
    services.windowSystem = std::make_unique<LinuxWindowSystem>();
    // Moved only after HasDisplay has been read through it, since the move leaves the local
    // pointer empty.
    services.eventLoop = std::move(eventLoop);
    return services;
}

}  // namespace platform
