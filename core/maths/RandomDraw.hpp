// The only two ways the library turns engine outputs into random choices. Fitted trees must be
// reproducible from random_state, and every later draw depends on how many engine outputs the
// earlier ones consumed, so library distributions and std::shuffle (whose consumption is
// implementation-defined) are never used in their place.
#pragma once

#include <cstdint>
#include <iterator>
#include <ranges>
#include <span>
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
    using Diff = std::iter_difference_t<decltype(std::ranges::begin(values))>;
    auto first = std::ranges::begin(values);
    const auto n = static_cast<std::uint64_t>(std::ranges::size(values));
    std::uint64_t t = 1;
    while (t < n) {
        // boundedDraw inlined over the engine's pending words, one word per draw in order. An
        // attempt whose low half falls below the range may be redrawn: it is left unused and
        // boundedDraw itself makes that draw, from the same word on.
        const std::span<const std::uint64_t> words = engine.pendingWords();
        std::size_t used = 0;
        bool mayReject = false;
        for (; used < words.size() && t < n; ++t) {
            const std::uint64_t range = t + 1;
            const unsigned __int128 product =
                static_cast<unsigned __int128>(range) * Mt19937_64::temper(words[used]);
            if (static_cast<std::uint64_t>(product) < range) {
                mayReject = true;
                break;
            }
            ++used;
            const auto j = static_cast<std::uint64_t>(product >> 64);
            if (j != t) std::ranges::iter_swap(first + static_cast<Diff>(t), first + static_cast<Diff>(j));
        }
        engine.skip(used);
        if (mayReject) {
            const std::uint64_t j = boundedDraw(engine, t + 1);
            if (j != t) std::ranges::iter_swap(first + static_cast<Diff>(t), first + static_cast<Diff>(j));
            ++t;
        }
    }
}

}  // namespace mrv
