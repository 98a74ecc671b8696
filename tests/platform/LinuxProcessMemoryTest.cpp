// The main process's allocator settings: a large buffer freed goes back to
// the system, however large a buffer freed before it was.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/LinuxProcessMemory.h"

namespace {

// Keeps the compiler from leaving out an allocation whose memory nothing reads.
void* volatile g_kept = nullptr;

// Frees a mapped buffer of `first` bytes (which lets glibc raise its
// threshold past it), then asks for `second` bytes: exits 0 when that buffer
// was mapped on its own, so that freeing it returns it to the system.
[[noreturn]] void AllocateAfterALargerFree(bool limited, size_t first, size_t second)
{
    if (limited) platform::LimitProcessMemory();
    g_kept = std::malloc(first);
    std::memset(g_kept, 1, first);
    std::free(g_kept);
    size_t mappedBefore = mallinfo2().hblkhd;
    g_kept = std::malloc(second);
    std::memset(g_kept, 1, second);
    bool mapped = mallinfo2().hblkhd >= mappedBefore + second;
    std::free(g_kept);
    _exit(mapped ? 0 : 1);
}

}  // namespace

// Each case in a child process of its own, since the settings are the whole
// process's. The unlimited case shows what the setting is for.
TEST(LinuxProcessMemoryTest, ABufferAboveTheThresholdIsMappedEvenAfterALargerOneWasFreed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr size_t MiB = 1 << 20;
    EXPECT_EXIT(AllocateAfterALargerFree(true, 20 * MiB, 8 * MiB), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(AllocateAfterALargerFree(true, 20 * MiB, 2 * MiB), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(AllocateAfterALargerFree(false, 20 * MiB, 8 * MiB), ::testing::ExitedWithCode(1), "");
}
