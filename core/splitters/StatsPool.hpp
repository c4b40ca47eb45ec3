// The storage of a splitter's pool of interval statistics: a vector whose new elements are left
// uninitialised. Every entry is written in full right after it is appended (a sweep's two sides,
// a copy of statistics), and clearing it first cost a library call per split of a tree grown out
// to about a leaf per sample.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mrv {

template <typename T>
struct OverwriteAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = OverwriteAllocator<U>;
    };
    OverwriteAllocator() = default;
    template <typename U>
    OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}

    // Default-initialises where std::allocator value-initialises (zeros).
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using StatsPool = std::vector<double, OverwriteAllocator<double>>;

}  // namespace mrv
