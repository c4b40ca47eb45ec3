/*
 * Checks radixSortByKey against std::stable_sort on the high 32 bits of packed entries, over sizes
 * and key spreads chosen to cross its internal limits. It also checks that orderedBits maps floats
 * to integers whose order follows the float order, with -0 and 0 mapping equal.
 */
#include "core/maths/RadixSort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using mrv::keyedEntry;
using mrv::orderedBits;

// Keys drawn from few or many values, so that both equal keys and every digit matter; sizes on
// both sides of the cached and bucket limits.
TEST(RadixSort, IsTheStableSortByKey) {
    std::mt19937_64 engine(3);
    for (const std::size_t n : {0, 1, 2, 129, 1000, (1 << 17) + 5, 300000}) {
        for (const std::uint32_t spread : {3u, 4096u, 0xFFFFFFFFu}) {
            std::vector<std::uint64_t> entries(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Keys lie in [0, spread]; widening before the +1 keeps 0xFFFFFFFF from wrapping
                // to a modulus of zero. The low half is the input index, so each stable result is
                // unique.
                entries[i] = keyedEntry(static_cast<std::uint32_t>(engine() % (std::uint64_t{spread} + 1)),
                                        static_cast<std::uint32_t>(i));
            }
            std::vector<std::uint64_t> want = entries;
            std::stable_sort(want.begin(), want.end(),
                             [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
            mrv::radixSortByKey(entries);
            ASSERT_EQ(entries, want) << "n " << n << " spread " << spread;
        }
    }
}

TEST(RadixSort, OrderedBitsFollowTheFloatOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    using limits = std::numeric_limits<float>;
    const std::vector<float> ascending{-inf, -limits::max(), -1.5f, -limits::denorm_min(),
                                       0.0f, limits::denorm_min(), 1.0f, 1.0000001f,
                                       limits::max(), inf};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(orderedBits(ascending[i - 1]), orderedBits(ascending[i])) << ascending[i];
    }
    EXPECT_EQ(orderedBits(-0.0f), orderedBits(0.0f));
}

}  // namespace
