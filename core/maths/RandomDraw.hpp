// The only two ways the library turns engine outputs into random choices. Fitted trees must be
// reproducible from random_state, and every later draw depends on how many engine outputs the
// earlier ones consumed, so library distributions and std::shuffle (whose consumption is
// implementation-defined) are never used in their place.
#pragma once

#include <cstdint>
#include <iterator>
#include <ranges>
#include <stdexcept>

#include "core/maths/MersenneTwister64.hpp"

namespace mrv {

// Uniform integer in [0, range) by multiply-and-reject on 64-bit outputs (Lemire): one output
// per attempt, the result is the high half of the 128-bit product range * x, and the rare
// attempts whose low half falls below (2^64 - range) mod range are redrawn.
inline std::uint64_t boundedDraw(Mt19937_64& engine, std::uint64_t range) {
    if (range == 0) {
        throw std::invalid_argument("boundedDraw: range must be at least 1");
    }
    unsigned __int128 product = static_cast<unsigned __int128>(range) * engine();
    auto low = static_cast<std::uint64_t>(product);
    if (low < range) {
        const std::uint64_t threshold = (std::uint64_t{0} - range) % range;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(range) * engine();
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

// Forward Fisher-Yates walk over the whole range: for t = 1 .. n-1, j = boundedDraw(t + 1) and
// positions t and j are exchanged when they differ. Draws exactly n - 1 times (plus
// rejections) for n >= 2 and nothing for n <= 1.
template <std::ranges::random_access_range Range>
    requires std::ranges::sized_range<Range>
void forwardFisherYatesShuffle(Range&& values, Mt19937_64& engine) {
    auto first = std::ranges::begin(values);
    const auto n = static_cast<std::uint64_t>(std::ranges::size(values));
    for (std::uint64_t t = 1; t < n; ++t) {
        const std::uint64_t j = boundedDraw(engine, t + 1);
        if (j != t) {
            using Diff = std::iter_difference_t<decltype(first)>;
            std::ranges::iter_swap(first + static_cast<Diff>(t), first + static_cast<Diff>(j));
        }
    }
}

}  // namespace mrv
