// The framework's allocator: aligned blocks at several alignments, the word
// before each block, and a failed raw allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pet/LAppAllocator.h"

namespace {

// Records what the aligned calls ask of the raw allocator.
class RecordingAllocator : public LAppAllocator {
public:
    // The size is recorded before the failure check, so `requested` shows every call that reached
    // the raw allocator, including failed ones.
    void* Allocate(Csm::csmSizeInt size) override
    {
        requested.push_back(size);
        if (fail) return nullptr;
        void* raw = LAppAllocator::Allocate(size);
        raws.push_back(raw);
        return raw;
    }
    void Deallocate(void* memory) override
    {
        freed.push_back(memory);
        LAppAllocator::Deallocate(memory);
    }

    // When set, Allocate returns null without reaching the base allocator.
    bool fail = false;
    std::vector<Csm::csmSizeInt> requested;
    std::vector<void*> raws;
    std::vector<void*> freed;
};

class AlignedAllocation : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AlignedAllocation, IsAlignedAfterItsRawWordAndFreesTheRawBlock)
{
    const uint32_t alignment = GetParam();
    // Each size gets a fresh allocator, so `raws`, `requested` and `freed` each hold only this
    // allocation.
    for (Csm::csmSizeInt size : {Csm::csmSizeInt{1}, Csm::csmSizeInt{100}, Csm::csmSizeInt{4096}}) {
        RecordingAllocator allocator;
        void* block = allocator.AllocateAligned(size, alignment);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(allocator.raws.size(), 1u);
        // The request covers the size, one 8-byte word and up to alignment - 1 bytes of padding:
        // size 100 at alignment 16 asks for 100 + 16 + 7 = 123 bytes.
        EXPECT_EQ(allocator.requested[0], size + alignment + 7);

        const auto address = reinterpret_cast<uintptr_t>(block);
        const auto raw = reinterpret_cast<uintptr_t>(allocator.raws[0]);
        EXPECT_EQ(address % alignment, 0u);
        // The gap from the raw start is the stored word plus padding; at alignment 1 it is exactly
        // 8.
        EXPECT_GE(address - raw, 8u);
        EXPECT_LE(address - raw, 8u + alignment - 1);
        // The whole block is usable and ends within the raw one.
        EXPECT_LE(address + size, raw + allocator.requested[0]);
        // Filling the whole block and then reading the word before it shows that word lies outside
        // the block.
        std::memset(block, 0xAB, size);
        // The word just before the block holds the raw pointer that DeallocateAligned hands back
        // to Deallocate.
        EXPECT_EQ(static_cast<void**>(block)[-1], allocator.raws[0]);

        allocator.DeallocateAligned(block);
        ASSERT_EQ(allocator.freed.size(), 1u);
        EXPECT_EQ(allocator.freed[0], allocator.raws[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Alignments, AlignedAllocation, ::testing::Values(1u, 4u, 8u, 16u, 64u, 256u, 4096u));

TEST(LAppAllocator, AlignedGivesNullWhenTheRawAllocationFailsOrTheSizeOverflows)
{
    RecordingAllocator failing;
    failing.fail = true;
    EXPECT_EQ(failing.AllocateAligned(64, 16), nullptr);

    RecordingAllocator overflowing;
    // max - 8 plus 16 + 7 would wrap, so AllocateAligned must give null before asking Allocate for
    // anything.
    EXPECT_EQ(overflowing.AllocateAligned(std::numeric_limits<Csm::csmSizeInt>::max() - 8, 16), nullptr);
    EXPECT_TRUE(overflowing.requested.empty());

    // Freeing nothing is allowed, as free(nullptr) is.
    overflowing.DeallocateAligned(nullptr);
    // A null block never reaches Deallocate.
    EXPECT_TRUE(overflowing.freed.empty());
}

}  // namespace
