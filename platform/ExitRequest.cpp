#include "platform/ExitRequest.h"

#include <atomic>

namespace platform {

namespace {
// A signal handler may only touch a lock-free atomic.
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestProgramExit() noexcept
{
    g_requested.store(true, std::memory_order_relaxed);
}

bool ProgramExitRequested() noexcept
{
    return g_requested.load(std::memory_order_relaxed);
}

void ClearProgramExitRequest() noexcept
{
    g_requested.store(false, std::memory_order_relaxed);
}

}  // namespace platform
