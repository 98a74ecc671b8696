/*
 * Keeps the shell's registered link behind a mutex. Each lookup copies the link under the lock and
 * calls its functions only after the lock is released, so a slow shell never blocks a new
 * registration.
 */
#include "panel/PanelShell.h"

#include <mutex>

namespace {

std::mutex g_linkMutex;
PanelShellLink g_link;  // guarded by g_linkMutex

PanelShellLink CurrentLink()
{
    std::lock_guard lock(g_linkMutex);
    return g_link;
}

}  // namespace

void SetPanelShell(PanelShellLink link)
{
    std::lock_guard lock(g_linkMutex);
    g_link = std::move(link);
}

std::shared_ptr<PanelShell> FindPanelShell()
{
    PanelShellLink link = CurrentLink();
    return link.find ? link.find() : nullptr;
}

SnapshotResult TakeShellSnapshot()
{
    PanelShellLink link = CurrentLink();
    return link.snapshot ? link.snapshot() : SnapshotResult::Failed;
}
