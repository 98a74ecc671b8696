// A tray host that comes and goes, for runs of the whole program (scripts/
// test-asan): owns the StatusNotifier watcher on the session bus for a while,
// works the item's menu as a user would ("隐藏", then "显示", the middle
// click), then leaves. Usage: zibu_tray_host SECONDS [IGNORED]; IGNORED
// registrations are left unanswered (a host that missed the icon) until it
// leaves, when they are answered with an error.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/StatusNotifierWatcher.h"

using namespace std::chrono_literals;
using testenv::StatusNotifierWatcher;

int main(int argc, char** argv)
{
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (argc < 2 || !address) {
        fprintf(stderr, "usage: zibu_tray_host SECONDS [IGNORED], with DBUS_SESSION_BUS_ADDRESS set\n");
        return 2;
    }
    auto lifetime = std::chrono::seconds(atoi(argv[1]));
    StatusNotifierWatcher::Options options;
    options.ignoreRegistrations = argc > 2 ? atoi(argv[2]) : 0;
    std::string error;
    auto watcher = StatusNotifierWatcher::Start(address, options, error);
    if (!watcher) {
        fprintf(stderr, "zibu_tray_host: %s\n", error.c_str());
        return 2;
    }

    int clicks = 0;
    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        auto items = watcher->Items();
        if (items.empty()) continue;
        // The latest registration is the live one; an item made again
        // registers under a new path.
        const StatusNotifierWatcher::Item& item = items.back();
        for (const char* label : {"隐藏", "显示"}) {
            if (watcher->Click(item, label)) ++clicks;
        }
        if (watcher->SecondaryActivate(item)) ++clicks;
    }
    printf("zibu_tray_host: %d registration call(s), %d click(s)\n", watcher->RegistrationCalls(), clicks);
    return 0;
}
