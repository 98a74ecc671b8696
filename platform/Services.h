// The table of operating-system services. main installs the Linux set before
// any thread or singleton exists; the test main installs the fakes. Subsystems
// reach the operating system only through this table.
#pragma once

#include <memory>

namespace platform {

class CrashHandler;
class DataProtection;
class Dialogs;
class EventLoop;
class Folders;
class InstanceLock;
class PeerOwner;
class Toasts;
class Trash;
class Tray;
class UriLauncher;
class WebViewRuntime;
class WindowSystem;

struct Services {
    std::unique_ptr<CrashHandler> crashHandler;
    std::unique_ptr<DataProtection> dataProtection;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<EventLoop> eventLoop;
    std::unique_ptr<Folders> folders;
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<PeerOwner> peerOwner;
    std::unique_ptr<Toasts> toasts;
    std::unique_ptr<Trash> trash;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<UriLauncher> uriLauncher;
    std::unique_ptr<WebViewRuntime> webView;
    std::unique_ptr<WindowSystem> windowSystem;

    Services();
    ~Services();
    Services(Services&&) noexcept;
    Services& operator=(Services&&) noexcept;
};

// Replaces the installed table. Call before any thread uses it.
void InstallServices(Services services);
// The installed table; asserts that one was installed.
Services& Get();
bool HasServices();

}  // namespace platform
