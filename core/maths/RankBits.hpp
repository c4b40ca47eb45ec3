// A bit per element with the number of set bits before each 64-bit word: the rank of any
// position (the set bits before it) is one lookup and one popcount.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrv {

namespace detail {

// The build has no -mpopcnt (the library runs on any x86-64), where the builtin is a call.
inline std::uint32_t popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<std::uint32_t>(__builtin_popcountll(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::uint32_t>((x * 0x0101010101010101ULL) >> 56);
#endif
}

}  // namespace detail

struct RankBlock {
    std::uint64_t bits = 0;    // bit j % 64: element j's
    std::uint32_t before = 0;  // set bits in all earlier words
};

// Fills every block's `before` from the bits of the blocks ahead of it (fewer than 2^32 set).
inline void countBitsBefore(RankBlock* blocks, std::size_t count) {
    std::uint32_t ones = 0;
    for (std::size_t k = 0; k < count; ++k) {
        blocks[k].before = ones;
        ones += detail::popcount64(blocks[k].bits);
    }
}

// The set bits before position j.
inline std::uint32_t bitsBefore(const RankBlock* blocks, std::uint64_t j) {
    const RankBlock& block = blocks[j / 64];
    return block.before + detail::popcount64(block.bits & ((std::uint64_t{1} << (j % 64)) - 1));
}

}  // namespace mrv
