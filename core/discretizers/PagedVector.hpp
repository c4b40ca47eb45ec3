// A sequence that grows at its end in blocks of a fixed size, as std::deque does, so that the
// growth never holds two copies of it; unlike std::deque it finds an element by a shift and a
// mask. The leaf intervals of a grown-out router, about one per sample, are read and written by
// index at every split and every bin. A reader that walks forward can free the blocks behind it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace mrv {

template <typename T, unsigned BlockBits = 6>
class PagedVector {
public:
    static constexpr std::size_t kBlockSize = std::size_t{1} << BlockBits;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Unchecked, like a vector's: i < size(), and its block not released.
    T& operator[](std::size_t i) { return blocks_[i >> BlockBits][i & kMask]; }
    const T& operator[](std::size_t i) const { return blocks_[i >> BlockBits][i & kMask]; }

    void push_back(const T& value) {
        if ((size_ & kMask) == 0) [[unlikely]]
            addBlock();
        (*this)[size_++] = value;
    }

    // Frees every block whose elements all lie before position i: those are never read again.
    void releaseBefore(std::size_t i) {
        const std::size_t end = std::min(i >> BlockBits, blocks_.size());
        for (; released_ < end; ++released_) blocks_[released_].reset();
    }

    // Empty, with every block freed.
    void clear() {
        std::vector<std::unique_ptr<T[]>>().swap(blocks_);
        size_ = 0;
        released_ = 0;
    }

    void swap(PagedVector& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
        std::swap(released_, other.released_);
    }

private:
    static constexpr std::size_t kMask = kBlockSize - 1;
    // Blocks are added only here, one whenever size() reaches a multiple of the block size.
    [[gnu::noinline]] void addBlock() { blocks_.push_back(std::make_unique<T[]>(kBlockSize)); }
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // blocks_[0 .. released_) are freed
};

}  // namespace mrv
