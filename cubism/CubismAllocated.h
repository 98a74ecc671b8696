// Base of every framework object: its operator new and delete go through the
// allocator given to CubismFramework::StartUp (malloc and free before it, or
// after Dispose). Each block remembers which allocator made it, so an object
// is always freed by the allocator that allocated it.
#pragma once

#include <cstddef>

namespace Csm {

class CubismAllocated {
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;
    // Placement forms stay available for containers.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
};

} // namespace Csm
