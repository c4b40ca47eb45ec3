#include "core/maths/ReusedBlocks.hpp"

#include <new>

namespace mrv {

namespace {

// Per thread: fits on different threads run at once and never share a block.
struct BlockCache {
    unsigned scopes = 0;
    void* data = nullptr;
    std::size_t size = 0;

    void drop() noexcept {
        ::operator delete(data);
        data = nullptr;
        size = 0;
    }
};

thread_local BlockCache cache;

}  // namespace

BlockReuseScope::BlockReuseScope() { ++cache.scopes; }

BlockReuseScope::~BlockReuseScope() {
    if (--cache.scopes == 0) cache.drop();
}

ReusedBlock::ReusedBlock(std::size_t bytes) {
    if (cache.data != nullptr && cache.size >= bytes) {
        data_ = cache.data;
        size_ = cache.size;
        cache.data = nullptr;
        cache.size = 0;
        return;
    }
    // A kept block too small for this one goes first, so that never two are held for one use.
    cache.drop();
    data_ = ::operator new(bytes);
    size_ = bytes;
}

ReusedBlock::~ReusedBlock() {
    if (cache.scopes == 0 || size_ < cache.size) {
        ::operator delete(data_);
        return;
    }
    cache.drop();
    cache.data = data_;
    cache.size = size_;
}

}  // namespace mrv
