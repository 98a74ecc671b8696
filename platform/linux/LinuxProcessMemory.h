// How the main process uses the C allocator. The program runs all day, so a
// large buffer that start-up frees (a decoded texture, a file read whole)
// goes back to the system instead of staying in the heap.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Buffers of at least this size are mapped on their own and unmapped when
// freed.
constexpr int MmapThresholdBytes = 1 << 20;

// Main thread, once, before any other thread exists (main): the allocator's
// thresholds, and the web views' settings, which the web processes inherit.
void LimitProcessMemory();

// The names of the environment variables that LimitProcessMemory added (a
// value the user had set is not among them). They are meant for our own web
// processes only: what the program starts or opens for the user runs
// without them. Any thread, once LimitProcessMemory has run.
const std::vector<std::string>& OwnEnvironmentVariables();

}  // namespace platform
