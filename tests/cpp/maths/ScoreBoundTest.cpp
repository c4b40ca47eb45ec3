// The Gini sweep passes over a block of positions when losingBox says that none of them can beat
// the best. Check that promise against every position of every way to fill the block.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/maths/ImpurityKernels.hpp"
#include "core/maths/ScoreBound.hpp"

namespace mrv::testing {
namespace {

// The score the sweep computes for whole left and right class counts.
template <std::size_t K>
double sweepScore(const DoublePair (&lanes)[K], double wL, double wR) {
    const DoublePair impurity = inlined::giniPair(lanes);
    return (-wR) * impurity[1] - impurity[0] * wL;
}

// The best score over every state whose left counts lie in counts + [0, moved].
template <std::size_t K>
double bestInBox(const DoublePair (&counts)[K], double wL, double wR, const double (&moved)[K]) {
    double best = -HUGE_VAL;
    std::uint64_t steps[K] = {};
    while (true) {
        DoublePair lanes[K];
        double shift = 0.0;
        for (std::size_t c = 0; c < K; ++c) {
            const double d = static_cast<double>(steps[c]);
            lanes[c] = counts[c] + DoublePair{d, -d};
            shift += d;
        }
        best = std::max(best, sweepScore(lanes, wL + shift, wR - shift));
        std::size_t c = 0;
        while (c < K && static_cast<double>(++steps[c]) > moved[c]) steps[c++] = 0;
        if (c == K) return best;
    }
}

template <std::size_t K>
void checkBoxes(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    int passed = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int scale = 1 << (trial % 12);
        std::uniform_int_distribution<int> count(0, scale);
        DoublePair counts[K];
        double moved[K];
        double wL = 0.0;
        double wR = 0.0;
        for (std::size_t c = 0; c < K; ++c) {
            const double left = count(rng);
            const double right = 1 + count(rng);
            moved[c] = std::uniform_int_distribution<int>(0, static_cast<int>(std::min(right, 6.0)))(rng);
            counts[c] = DoublePair{left, right};
            wL += left;
            wR += right;
        }
        if (wL < 1.0) continue;
        double shiftAll = 0.0;
        for (std::size_t c = 0; c < K; ++c) shiftAll += moved[c];
        if (wR - shiftAll < 1.0) continue;
        const double boxBest = bestInBox(counts, wL, wR, moved);
        // A best just above the box's, exactly at it, and a hair below: the box may only be
        // passed over when no position in it beats the best.
        for (const double best : {boxBest + 1e-3 * (wL + wR), boxBest, boxBest - 1e-12 * (wL + wR)}) {
            bound::GiniScoreBound bound(true, wL + wR);
            bound.setBest(best);
            if (bound.losingBox(counts, wL, wR, moved)) {
                ++passed;
                EXPECT_LE(boxBest, best) << "trial " << trial;
            }
        }
    }
    // The bound must also be of use: well above the box's best, most boxes pass.
    EXPECT_GT(passed, 100);
}

TEST(GiniScoreBoundBox, NoPositionInAPassedBoxBeatsTheBest) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        checkBoxes<2>(seed);
        checkBoxes<3>(seed);
    }
}

TEST(GiniScoreBoundBox, ABoxWithABetterCornerFails) {
    // Moving the two class-0 samples first reaches a pure left side, which beats a best set
    // just below that position's score.
    const DoublePair counts[2] = {DoublePair{3.0, 2.0}, DoublePair{0.0, 5.0}};
    const double moved[2] = {2.0, 1.0};
    const DoublePair pure[2] = {DoublePair{5.0, 0.0}, DoublePair{0.0, 5.0}};
    bound::GiniScoreBound bound(true, 10.0);
    bound.setBest(sweepScore(pure, 5.0, 5.0) - 0.5);
    EXPECT_FALSE(bound.losingBox(counts, 3.0, 7.0, moved));
    bound.setBest(sweepScore(pure, 5.0, 5.0) + 0.5);
    EXPECT_TRUE(bound.losingBox(counts, 3.0, 7.0, moved));
}

TEST(GiniScoreBoundBox, NeverPassesWithoutABest) {
    const DoublePair counts[2] = {DoublePair{30.0, 20.0}, DoublePair{25.0, 25.0}};
    const double moved[2] = {1.0, 1.0};
    bound::GiniScoreBound bound(true, 100.0);
    EXPECT_FALSE(bound.losingBox(counts, 55.0, 45.0, moved));
    bound::GiniScoreBound invalid(false, 100.0);
    invalid.setBest(1e9);
    EXPECT_FALSE(invalid.losingBox(counts, 55.0, 45.0, moved));
}

// The sweeps stop at the first value that is not finite: found wherever it falls against the
// blocks the search tests whole, and never taken for the largest float.
TEST(FirstNonFinite, FindsTheFirstNaNOrInfinity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    for (const std::size_t n : {0u, 1u, 63u, 64u, 65u, 200u}) {
        std::vector<float> values(n, 1.0f);
        if (n > 0) values[n - 1] = largest;
        EXPECT_EQ(bound::firstNonFinite(values.data(), n), n) << "n " << n;
        for (const std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, n - 1}) {
            if (at >= n) continue;
            for (const float bad : {nan, inf, -inf}) {
                std::vector<float> withBad = values;
                withBad[at] = bad;
                if (at + 1 < n) withBad[n - 1] = nan;  // a later one does not count
                EXPECT_EQ(bound::firstNonFinite(withBad.data(), n), at) << "n " << n << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace mrv::testing
