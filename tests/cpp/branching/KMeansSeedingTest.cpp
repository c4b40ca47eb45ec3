#include "core/branching/KMeansSeeding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/maths/RandomDraw.hpp"

namespace {

using mrv::seedPointsFromBinStatistics;
using mrv::seedAssignmentByKMeans;
using mrv::weightedKMeans;
using Map = std::vector<std::uint64_t>;
using BinStats = std::vector<std::vector<std::vector<double>>>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Map seedFromStats(const BinStats& stats, const std::vector<std::uint64_t>& counts, const std::vector<double>& weights,
                  std::uint64_t k, mrv::Mt19937_64& rng) {
    Map map;
    seedAssignmentByKMeans(k, seedPointsFromBinStatistics(stats, counts, weights), rng, map);
    return map;
}

// Outputs are concatenated and padded with zeros to the longest bin before the division by the
// row's sum; an empty bin sits at the centre. Weights below 1 and NaN count as 1, and the bin
// beyond the weights weighs its sample count.
TEST(SeedPoints, ConcatenatePadNormaliseAndWeigh) {
    const BinStats stats = {{{1, 2}, {3}}, {{4}}, {}, {{5, 6, 7}, {8, 9}}};
    const mrv::KMeansSeedPoints points = seedPointsFromBinStatistics(stats, {1, 2, 3, 7}, {2.0, kNaN, 0.5});
    EXPECT_EQ(points.width, 5u);
    EXPECT_EQ(points.count, 4u);
    const std::vector<double> expected = {1.0 / 6, 2.0 / 6, 3.0 / 6, 0, 0, 1, 0, 0, 0, 0, 0.2, 0.2, 0.2, 0.2, 0.2,
                                          5.0 / 35, 6.0 / 35, 7.0 / 35, 8.0 / 35, 9.0 / 35};
    EXPECT_EQ(points.values, expected);
    EXPECT_EQ(points.point(3)[0], 5.0 / 35);
    EXPECT_EQ(points.weights, (std::vector<double>{2.0, 1.0, 1.0, 7.0}));
    EXPECT_EQ(seedPointsFromBinStatistics(mrv::BinStatsView::Nested{}, {}, {}).width, 0u);
    EXPECT_THROW(seedPointsFromBinStatistics(mrv::BinStatsView::Nested{{{1}}, {{2}}}, {1}, {}), std::out_of_range);
}

// Points (0.75,0.25), (0.5,0.5) from an all-zero row, (0.25,0.75), (0,1); starts at points 0 and
// 2. Point 1 is equally far from both starts and must stay in the lower group. Its NaN weight
// counts as 1 (a NaN weight would poison centroid 0 and pull point 0 into group 1), and the
// last bin, beyond the end of the weights, weighs its sample count.
TEST(KMeansSeeding, HandComputedCaseWithTieNanWeightAndZeroRow) {
    const BinStats stats = {{{3, 1}}, {{0, 0}}, {{1, 3}}, {{0, 4}}};
    const std::vector<std::uint64_t> counts = {4, 0, 4, 3};
    const std::vector<double> weights = {2.0, kNaN, 0.0};
    mrv::Mt19937_64 rng(5), reference(5);
    EXPECT_EQ(seedFromStats(stats, counts, weights, 2, rng), (Map{0, 0, 1, 1}));
    EXPECT_TRUE(rng == reference) << "no group was empty, so nothing may be drawn";
}

// Bin 1 alone forms group 1; with its weight 0 taken literally the group would look empty and be
// reseeded by a draw.
TEST(KMeansSeeding, ZeroWeightCountsAsOne) {
    const BinStats stats = {{{1, 0}}, {{0, 1}}, {{2, 0}}};
    mrv::Mt19937_64 rng(9), reference(9);
    EXPECT_EQ(seedFromStats(stats, {1, 1, 1}, {0.0, 0.0, 5.0}, 2, rng), (Map{0, 1, 0}));
    EXPECT_TRUE(rng == reference);
}

// Row {NaN, 5, 0} makes every coordinate NaN: every distance is NaN, the point stays in group 0
// and poisons that centroid, which then drives point 0 into group 1. A uniform fallback would
// instead have put the point with group 1.
TEST(KMeansSeeding, NanRowSumPoisonsItsPoint) {
    const BinStats stats = {{{1, 0, 0}}, {{0, 1, 1}}, {{kNaN, 5, 0}}};
    mrv::Mt19937_64 rng(1);
    EXPECT_EQ(seedFromStats(stats, {1, 1, 1}, {1, 1, 1}, 2, rng), (Map{1, 1, 0}));
}

// Points 0 and 1 coincide and both starts sit on them, so group 1 receives nothing in round 0
// and is reseeded from point boundedDraw(3); where it lands decides the final grouping.
TEST(KMeansSeeding, EmptyGroupIsReseededFromADrawnPoint) {
    const std::vector<std::vector<double>> points = {{1, 0}, {1, 0}, {0, 1}};
    bool sawEachOutcome[2] = {false, false};
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        mrv::Mt19937_64 rng(seed), reference(seed);
        const std::uint64_t drawn = mrv::boundedDraw(reference, 3);
        Map map;
        weightedKMeans(points, {1, 1, 1}, 2, rng, map);
        const Map expected = drawn < 2 ? Map{1, 1, 0} : Map{0, 0, 1};
        EXPECT_EQ(map, expected) << "seed " << seed;
        EXPECT_TRUE(rng == reference) << "exactly one reseed draw, seed " << seed;
        sawEachOutcome[drawn < 2 ? 0 : 1] = true;
    }
    EXPECT_TRUE(sawEachOutcome[0] && sawEachOutcome[1]);
}

TEST(KMeansSeeding, DegenerateSizes) {
    mrv::Mt19937_64 rng(3), reference(3);
    Map map = {7, 7};
    weightedKMeans({{1.0}, {2.0}}, {1, 1}, 3, rng, map);
    EXPECT_EQ(map, (Map{0, 1})) << "fewer points than groups: one group each";
    weightedKMeans({{1.0}, {2.0}, {3.0}}, {1, 1, 1}, 0, rng, map);
    EXPECT_EQ(map, (Map{0, 0, 0}));
    weightedKMeans({}, {}, 2, rng, map);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(rng == reference);
}

}  // namespace
