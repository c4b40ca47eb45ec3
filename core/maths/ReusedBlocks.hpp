// Large scratch blocks handed from one user to the next within a scope, instead of back to the
// allocator. glibc serves a block above its mmap threshold (at most 32 MiB) with fresh pages from
// the kernel every time and returns them on free, so a structure of a few hundred MiB built once
// per feature and node, as the absolute-error splitter's wavelet tree is over a million samples,
// pays for faulting in and zeroing every page of it on each build: a fifth of such a fit.
// Outside a scope every block is an ordinary allocation, freed when released.
#pragma once

#include <cstddef>

namespace mrv {

// While one lives on this thread, a released block is kept (one, the largest) for the next
// acquisition it can serve; the last scope to end frees it. Scopes nest.
class BlockReuseScope {
public:
    BlockReuseScope();
    ~BlockReuseScope();
    BlockReuseScope(const BlockReuseScope&) = delete;
    BlockReuseScope& operator=(const BlockReuseScope&) = delete;
};

// At least `bytes` bytes of uninitialised memory, aligned as operator new aligns, owned until
// destruction.
class ReusedBlock {
public:
    explicit ReusedBlock(std::size_t bytes);
    ~ReusedBlock();
    ReusedBlock(const ReusedBlock&) = delete;
    ReusedBlock& operator=(const ReusedBlock&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* data_;
    std::size_t size_;
};

}  // namespace mrv
