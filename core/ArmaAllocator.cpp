#include "core/Arma.hpp"

#include <atomic>
#include <cstdlib>

namespace mrv::memory {
namespace {

// Relaxed is enough: the pointers are set once at module init, before any matrix is made.
std::atomic<AllocateFn> currentAllocate{&std::malloc};
std::atomic<ReleaseFn> currentRelease{&std::free};

}  // namespace

void* allocate(std::size_t bytes) { return currentAllocate.load(std::memory_order_relaxed)(bytes); }

void release(void* pointer) { currentRelease.load(std::memory_order_relaxed)(pointer); }

void setAllocator(AllocateFn allocateFn, ReleaseFn releaseFn) {
    currentAllocate.store(allocateFn ? allocateFn : &std::malloc, std::memory_order_relaxed);
    currentRelease.store(releaseFn ? releaseFn : &std::free, std::memory_order_relaxed);
}

}  // namespace mrv::memory
