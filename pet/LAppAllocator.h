// The memory allocator handed to the model framework at start-up: every
// allocation of the framework goes through it. Any thread (the C runtime's
// heap locks for itself). Built on malloc and free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cubism/ICubismAllocator.h"

class LAppAllocator : public Csm::ICubismAllocator {
public:
    ~LAppAllocator() override = default;

    void* Allocate(Csm::csmSizeInt size) override;
    void Deallocate(void* memory) override;
    // The block is preceded by one pointer-sized word holding the address of
    // the raw block, which DeallocateAligned frees. Null when the raw
    // allocation fails or the size overflows.
    void* AllocateAligned(Csm::csmSizeInt size, Csm::csmUint32 alignment) override;
    void DeallocateAligned(void* alignedMemory) override;
};
