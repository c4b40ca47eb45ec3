#include "core/maths/RandomDraw.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

using mrv::boundedDraw;
using mrv::forwardFisherYatesShuffle;

// Multiply-and-reject written without 128-bit arithmetic: the product is assembled from 32-bit
// limbs and an attempt is accepted when its low half is at least 2^64 mod range.
std::uint64_t referenceDraw(mrv::Mt19937_64& engine, std::uint64_t range) {
    const std::uint64_t rejectBelow = (UINT64_MAX % range + 1) % range;  // 2^64 mod range
    for (;;) {
        const std::uint64_t x = engine();
        const std::uint64_t aLo = range & 0xffffffffu, aHi = range >> 32;
        const std::uint64_t bLo = x & 0xffffffffu, bHi = x >> 32;
        const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
        const std::uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
        const std::uint64_t low = (mid << 32) | (ll & 0xffffffffu);
        const std::uint64_t high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
        if (low >= rejectBelow) {
            return high;
        }
    }
}

TEST(RandomDraw, EngineIsTheStandardMersenneTwister64) {
    mrv::Mt19937_64 engine;
    engine.discard(9999);
    EXPECT_EQ(engine(), 9981545732273789042ULL);
}

// Output for output the library's engine, across several refills of the state and after a
// reseed of an engine already drawn from (every fit reseeds the tree's engine).
TEST(RandomDraw, EngineMatchesTheLibraryEngine) {
    for (const std::uint64_t seed : std::array<std::uint64_t, 5>{0, 1, 5489, 1ULL << 63, UINT64_MAX}) {
        mrv::Mt19937_64 engine(seed);
        std::mt19937_64 library(seed);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(engine(), library()) << "seed " << seed << " draw " << i;
        engine.seed(seed ^ 0x5555);
        library.seed(seed ^ 0x5555);
        for (int i = 0; i < 700; ++i) ASSERT_EQ(engine(), library()) << "reseeded " << seed << " draw " << i;
    }
    mrv::Mt19937_64 a(3), b(3);
    EXPECT_EQ(a, b);
    a();
    EXPECT_FALSE(a == b);
    b();
    EXPECT_EQ(a, b);
    EXPECT_EQ(mrv::Mt19937_64(), mrv::Mt19937_64(5489));
}

// The rejection path matters most for ranges just above 2^63, where about half the attempts are
// redrawn; small ranges almost never reject. Results and engine consumption must both match.
TEST(RandomDraw, BoundedDrawMatchesLimbReferenceIncludingRejections) {
    const std::array<std::uint64_t, 8> ranges = {1, 2, 3, 7, 1000003, (1ULL << 32) + 1,
                                                 (1ULL << 63) + 1, UINT64_MAX};
    for (const std::uint64_t range : ranges) {
        mrv::Mt19937_64 engine(77), reference(77);
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t value = boundedDraw(engine, range);
            ASSERT_EQ(value, referenceDraw(reference, range)) << "range " << range;
            ASSERT_LT(value, range);
        }
        EXPECT_EQ(engine(), reference()) << "range " << range;
    }
}

TEST(RandomDraw, BoundedDrawKnownSequenceAboveHalfRange) {
    // Values and the next raw output computed once by an independent MT19937-64 implementation.
    mrv::Mt19937_64 engine(2024);
    const std::array<std::uint64_t, 8> expected = {
        5651017502196680987ULL, 2450254639570760090ULL, 1293177011166685438ULL,
        8637233572761917708ULL, 4927406173507508348ULL, 5230527213421750020ULL,
        5558564781562306933ULL, 6873181201557368961ULL};
    for (const std::uint64_t value : expected) {
        EXPECT_EQ(boundedDraw(engine, (1ULL << 63) + 1), value);
    }
    EXPECT_EQ(engine(), 909727523339369550ULL);
}

TEST(RandomDraw, BoundedDrawRefusesEmptyRange) {
    mrv::Mt19937_64 engine;
    const mrv::Mt19937_64 untouched = engine;
    EXPECT_THROW(boundedDraw(engine, 0), std::invalid_argument);
    EXPECT_EQ(engine, untouched);
}

struct ShuffleCase {
    std::uint64_t seed;
    std::array<int, 5> order;
    std::uint64_t nextOutput;  // the engine's output right after the walk: pins its consumption
};

class ForwardShuffleKnown : public ::testing::TestWithParam<ShuffleCase> {};

TEST_P(ForwardShuffleKnown, ZeroToFour) {
    const ShuffleCase& c = GetParam();
    mrv::Mt19937_64 engine(c.seed);
    std::array<int, 5> values = {0, 1, 2, 3, 4};
    forwardFisherYatesShuffle(values, engine);
    EXPECT_EQ(values, c.order);
    EXPECT_EQ(engine(), c.nextOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ForwardShuffleKnown,
    ::testing::Values(ShuffleCase{5489, {2, 1, 3, 0, 4}, 355488278567739596ULL},
                      ShuffleCase{0, {3, 0, 4, 1, 2}, 10003392056472839596ULL},
                      ShuffleCase{1, {4, 3, 1, 0, 2}, 6472927700900931384ULL},
                      ShuffleCase{42, {4, 2, 1, 3, 0}, 16662371453428439381ULL},
                      ShuffleCase{12345, {1, 2, 4, 0, 3}, 10596756003076376996ULL}));

// The walk reads the engine's state block by block: walks that start anywhere in a block and
// cross one or several refills draw as one boundedDraw after another would.
TEST(RandomDraw, ShuffleMatchesWalkOverReferenceDraw) {
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        for (std::size_t n : {2u, 3u, 17u, 64u, 311u, 312u, 313u, 1000u}) {
            mrv::Mt19937_64 engine(seed), reference(seed);
            const unsigned long long drawnBefore = (seed * 97) % 312;
            engine.discard(drawnBefore);
            reference.discard(drawnBefore);
            std::vector<std::uint64_t> values(n), expected(n);
            std::iota(values.begin(), values.end(), 100);
            std::iota(expected.begin(), expected.end(), 100);
            forwardFisherYatesShuffle(values, engine);
            for (std::size_t t = 1; t < n; ++t) {
                std::swap(expected[t], expected[referenceDraw(reference, t + 1)]);
            }
            ASSERT_EQ(values, expected) << "seed " << seed << " n " << n;
            ASSERT_EQ(engine, reference);
        }
    }
}

TEST(RandomDraw, ShuffleOfZeroOrOneElementDrawsNothing) {
    mrv::Mt19937_64 engine(9);
    const mrv::Mt19937_64 untouched = engine;
    std::vector<int> empty;
    forwardFisherYatesShuffle(empty, engine);
    std::vector<int> one = {7};
    forwardFisherYatesShuffle(one, engine);
    EXPECT_EQ(one, std::vector<int>{7});
    EXPECT_EQ(engine, untouched);
}

}  // namespace
