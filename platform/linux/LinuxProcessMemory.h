// How the main process uses the C allocator. The program runs all day, so a
// large buffer that start-up frees (a decoded texture, a file read whole)
// goes back to the system instead of staying in the heap.
#pragma once

namespace platform {

// Buffers of at least this size are mapped on their own and unmapped when
// freed.
constexpr int MmapThresholdBytes = 1 << 20;

// Main thread, once, before any other thread exists (main): the allocator's
// thresholds, and the web views' settings, which the web processes inherit.
void LimitProcessMemory();

}  // namespace platform
