/*
 * Tests feature-bagging functions, which take a list of candidate feature ids and a 64-bit
 * Mersenne Twister engine and return the ids to try. The tests pin how many ids each rule keeps
 * (all, a fraction, log2, square root or a cap). They check that the result is the first k entries
 * of a forward Fisher-Yates shuffle over the whole list, and exactly how far the engine advances.
 * Empty and single-candidate lists draw nothing. A bad fraction is refused when the function is
 * called, not when it is built, and sampleFeatureSubset clamps its requested count.
 */
#include "core/trees/FeatureBagging.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/RandomDraw.hpp"

namespace {

using mrv::FeatureBaggingFn;
using Indices = std::vector<std::uint64_t>;

Indices iota(std::uint64_t n, std::uint64_t start = 0) {
    Indices v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

struct NamedBagging {
    std::string name;
    std::function<FeatureBaggingFn()> make;
};

// Each entry builds a new bagging function on demand, so every loop pass starts from a fresh one.
std::vector<NamedBagging> allBaggings() {
    return {
        {"all", [] { return FeatureBaggingFn(&mrv::selectAllFeatures); }},
        {"fraction0.3", [] { return mrv::makeFeatureBaggingFraction(0.3); }},
        {"log2", [] { return mrv::makeFeatureBaggingLog2(); }},
        {"sqrt", [] { return mrv::makeFeatureBaggingSqrt(); }},
        {"cap2", [] { return mrv::makeFeatureBaggingCap(2); }},
        {"cap0", [] { return mrv::makeFeatureBaggingCap(0); }},
        // An invalid fraction is only reported once there is something to choose from.
        {"fractionNaN", [] { return mrv::makeFeatureBaggingFraction(std::nan("")); }},
    };
}

// The engine copy checks that an empty list leaves the engine state unchanged.
TEST(FeatureBagging, EmptyCandidatesGiveNothingAndDrawNothing) {
    for (const NamedBagging& bagging : allBaggings()) {
        mrv::Mt19937_64 engine(3);
        const mrv::Mt19937_64 untouched = engine;
        EXPECT_TRUE(bagging.make()({}, engine).empty()) << bagging.name;
        EXPECT_EQ(engine, untouched) << bagging.name;
    }
}

TEST(FeatureBagging, SingleCandidateIsReturnedWithoutDraw) {
    for (const NamedBagging& bagging : allBaggings()) {
        // Skipped because a NaN fraction is refused as soon as there is a candidate to choose
        // from.
        if (bagging.name == "fractionNaN") {
            continue;
        }
        mrv::Mt19937_64 engine(3);
        const mrv::Mt19937_64 untouched = engine;
        const Indices one = {42};
        EXPECT_EQ(bagging.make()(one, engine), one) << bagging.name;
        EXPECT_EQ(engine, untouched) << bagging.name;
    }
}

struct CountCase {
    std::string name;
    std::function<FeatureBaggingFn()> make;
    std::uint64_t n;
    std::uint64_t k;
};

class FeatureBaggingCount : public ::testing::TestWithParam<CountCase> {};

// The result is the first k of a whole-list forward shuffle (candidates in order and no draw
// when k = n); the engine ends exactly where that shuffle leaves it.
TEST_P(FeatureBaggingCount, KeepsPrefixOfWholeShuffle) {
    const CountCase& c = GetParam();
    // Candidates start at 100, so ids differ from their positions in the list.
    const Indices candidates = iota(c.n, 100);
    for (std::uint64_t seed : {0u, 1u, 77u}) {
        mrv::Mt19937_64 engine(seed), reference(seed);
        const Indices chosen = c.make()(candidates, engine);
        Indices expected = candidates;
        // When k equals n, the expected list is the candidates in order and the reference engine
        // is not advanced.
        if (c.k < c.n) {
            mrv::forwardFisherYatesShuffle(expected, reference);
            expected.resize(c.k);
        }
        EXPECT_EQ(chosen, expected) << c.name << " seed " << seed;
        EXPECT_EQ(engine, reference) << c.name << " seed " << seed;
    }
}

// Counts are rounded down with a minimum of one: log2 of 1000 is about 9.97, giving 9; the square
// root of 10 gives 3; 0.5 x 5 = 2.5 gives 2. Both 0.2 x 3 = 0.6 and a cap of 0 give 1, and caps
// above n give n.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureBaggingCount,
    ::testing::Values(
        CountCase{"all_n7", [] { return FeatureBaggingFn(&mrv::selectAllFeatures); }, 7, 7},
        CountCase{"log2_n2", [] { return mrv::makeFeatureBaggingLog2(); }, 2, 1},
        CountCase{"log2_n3", [] { return mrv::makeFeatureBaggingLog2(); }, 3, 1},
        CountCase{"log2_n8", [] { return mrv::makeFeatureBaggingLog2(); }, 8, 3},
        CountCase{"log2_n1000", [] { return mrv::makeFeatureBaggingLog2(); }, 1000, 9},
        CountCase{"sqrt_n3", [] { return mrv::makeFeatureBaggingSqrt(); }, 3, 1},
        CountCase{"sqrt_n4", [] { return mrv::makeFeatureBaggingSqrt(); }, 4, 2},
        CountCase{"sqrt_n10", [] { return mrv::makeFeatureBaggingSqrt(); }, 10, 3},
        CountCase{"fraction0.2_n3", [] { return mrv::makeFeatureBaggingFraction(0.2); }, 3, 1},
        CountCase{"fraction0.5_n5", [] { return mrv::makeFeatureBaggingFraction(0.5); }, 5, 2},
        CountCase{"fraction1_n5", [] { return mrv::makeFeatureBaggingFraction(1.0); }, 5, 5},
        CountCase{"fractionTiny_n5", [] { return mrv::makeFeatureBaggingFraction(1e-300); }, 5, 1},
        CountCase{"cap10_n5", [] { return mrv::makeFeatureBaggingCap(10); }, 5, 5},
        CountCase{"cap2_n5", [] { return mrv::makeFeatureBaggingCap(2); }, 5, 2},
        CountCase{"cap0_n5", [] { return mrv::makeFeatureBaggingCap(0); }, 5, 1},
        CountCase{"capMax_n5", [] { return mrv::makeFeatureBaggingCap(UINT64_MAX); }, 5, 5}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
        // Test names may hold only letters, digits and underscores, so characters such as the dot
        // in "fraction0.2_n3" become underscores.
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

struct KnownDraw {
    std::string name;
    std::function<FeatureBaggingFn()> make;
    Indices candidates;
    std::uint64_t seed;
    Indices expected;
};

class FeatureBaggingKnown : public ::testing::TestWithParam<KnownDraw> {};

// Expected subsets computed once by an independent MT19937-64 and multiply-and-reject.
TEST_P(FeatureBaggingKnown, ReproducesReferenceSubset) {
    // A fixed seed and candidate list must yield exactly the listed ids in the listed order.
    const KnownDraw& c = GetParam();
    mrv::Mt19937_64 engine(c.seed);
    EXPECT_EQ(c.make()(c.candidates, engine), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, FeatureBaggingKnown,
    ::testing::Values(
        KnownDraw{"cap2_seed0", [] { return mrv::makeFeatureBaggingCap(2); }, iota(5), 0, {3, 0}},
        KnownDraw{"cap2_seed7", [] { return mrv::makeFeatureBaggingCap(2); }, iota(5), 7, {3, 1}},
        KnownDraw{"cap2_seed2024", [] { return mrv::makeFeatureBaggingCap(2); }, iota(5), 2024,
                  {0, 4}},
        KnownDraw{"log2_seed3", [] { return mrv::makeFeatureBaggingLog2(); }, iota(8, 10), 3,
                  {12, 14, 16}},
        KnownDraw{"sqrt_seed99", [] { return mrv::makeFeatureBaggingSqrt(); }, iota(10), 99,
                  {4, 0, 9}},
        KnownDraw{"fraction_seed11", [] { return mrv::makeFeatureBaggingFraction(0.5); }, iota(5),
                  11, {1, 3}}));

TEST(FeatureBagging, SmallSubsetStillShufflesEveryPosition) {
    mrv::Mt19937_64 engine(5), reference(5);
    const Indices chosen = mrv::makeFeatureBaggingCap(2)(iota(5), engine);
    // Keeping 2 of 5 still draws once for each of positions 1 to 4, so the engine moves four
    // steps, not two.
    reference.discard(4);  // one draw per position 1..4; no rejection occurs for this seed
    EXPECT_EQ(engine, reference);

    // The same seed reproduces the same subset.
    mrv::Mt19937_64 again(5);
    EXPECT_EQ(mrv::makeFeatureBaggingCap(2)(iota(5), again), chosen);
}

TEST(FeatureBagging, FractionOutsideUnitIntervalIsRefusedAtCall) {
    // 1.0000000000000002 is the next double above 1. Zero of either sign, negatives, NaN and
    // infinity also fall outside (0, 1].
    for (double fraction : {0.0, -0.0, -0.5, 1.0000000000000002, 2.0, std::nan(""),
                            std::numeric_limits<double>::infinity()}) {
        const FeatureBaggingFn bagging = mrv::makeFeatureBaggingFraction(fraction);
        mrv::Mt19937_64 engine(1);
        const mrv::Mt19937_64 untouched = engine;
        try {
            bagging(iota(4), engine);
            ADD_FAILURE() << "fraction " << fraction << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "feature bagging fraction must satisfy 0 < c <= 1");
        }
        // The fraction is refused before any draw, so the engine does not move.
        EXPECT_EQ(engine, untouched);
    }
}

TEST(FeatureBagging, SubsetClampsRequestedCount) {
    mrv::Mt19937_64 engine(8);
    const mrv::Mt19937_64 untouched = engine;
    // A request above n returns the list in order with no draw. A request of 0 is raised to one id
    // and does draw.
    EXPECT_EQ(mrv::sampleFeatureSubset(iota(3), engine, 99), iota(3));
    EXPECT_EQ(engine, untouched);
    EXPECT_EQ(mrv::sampleFeatureSubset(iota(3), engine, 0).size(), 1u);
    EXPECT_NE(engine, untouched);
}

}  // namespace
