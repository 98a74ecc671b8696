/*
 * Keeps the one installed service table in a function-local optional, built on first use;
 * InstallServices replaces it by move, Get asserts that a table exists, and HasServices lets
 * callers check first.
 */
#include "platform/Services.h"

#include <cassert>
#include <optional>

#include "platform/CrashHandler.h"
#include "platform/DataProtection.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/InstanceLock.h"
#include "platform/PeerOwner.h"
#include "platform/Toasts.h"
#include "platform/Trash.h"
#include "platform/Tray.h"
#include "platform/UriLauncher.h"
#include "platform/WebView.h"
#include "platform/WindowSystem.h"

namespace platform {

// Defaulted here, where every service type is complete, as unique_ptr's destructor needs.
Services::Services() = default;
Services::~Services() = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;

namespace {
std::optional<Services>& Table()
{
    static std::optional<Services> table;
    return table;
}
}  // namespace

void InstallServices(Services services)
{
    Table() = std::move(services);
}

Services& Get()
{
    assert(Table().has_value() && "platform::InstallServices must run first");
    return *Table();
}

bool HasServices()
{
    return Table().has_value();
}

}  // namespace platform
