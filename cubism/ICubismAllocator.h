// The memory allocator the application hands to CubismFramework::StartUp.
// Every framework object (models, motions, effects, the renderer) is allocated
// through it. Called on whatever thread creates or deletes such an object.
#pragma once

#include "cubism/CubismTypes.h"

namespace Csm {

class ICubismAllocator {
public:
    virtual ~ICubismAllocator() = default;
    virtual void* Allocate(const csmSizeInt size) = 0;
    virtual void Deallocate(void* memory) = 0;
    // `alignment` is a power of two.
    virtual void* AllocateAligned(const csmSizeInt size, const csmUint32 alignment) = 0;
    virtual void DeallocateAligned(void* alignedMemory) = 0;
};

} // namespace Csm
