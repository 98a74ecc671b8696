#include "pet/LAppAllocator.h"

#include <cstdlib>
#include <limits>

void* LAppAllocator::Allocate(Csm::csmSizeInt size)
{
    return std::malloc(size);
}

void LAppAllocator::Deallocate(void* memory)
{
    std::free(memory);
}

void* LAppAllocator::AllocateAligned(Csm::csmSizeInt size, Csm::csmUint32 alignment)
{
    // An alignment of 0 would divide by zero below; 1 asks for no alignment.
    if (alignment == 0) alignment = 1;
    // alignment - 1 bytes to round up, plus the word that remembers the raw
    // block; computed in 64 bits so a large alignment cannot wrap around.
    const uint64_t offset = static_cast<uint64_t>(alignment) - 1 + sizeof(void*);
    if (size > std::numeric_limits<Csm::csmSizeInt>::max() - offset) return nullptr;
    void* raw = Allocate(size + offset);
    if (!raw) return nullptr;

    uintptr_t aligned = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    if (aligned % alignment != 0) aligned += alignment - aligned % alignment;
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void LAppAllocator::DeallocateAligned(void* alignedMemory)
{
    if (!alignedMemory) return;
    Deallocate(static_cast<void**>(alignedMemory)[-1]);
}
