// Tiny random data sets with duplicates, non-finite values, several outputs and uneven weights:
// the bin layout must be consistent for every criterion, and the single split of a two-leaf
// budget must score as well as the best cut found by brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv::testing;

// Every drawn label lies in 0 to 2, and each classification output is trained with this many
// classes, so statsOf builds histograms of this length.
constexpr unsigned long long kClasses = 3;

// Samples are columns. Both labels and targets are always drawn; classification discretizers read
// labels and regression ones read targets.
struct RandomData {
    arma::Mat<float> X;                      // one row
    arma::Mat<unsigned long long> labels;    // outputs × n
    arma::Mat<float> targets;                // outputs × n
    arma::Row<float> weights;
};

// Values come from a small pool with repeats, so ties and NaN or infinite values are common. There
// are 1 to 12 samples and 1 or 2 outputs. Targets are multiples of 0.5 in [-1.5, 1.5]; for
// example, a draw of -3 gives -1.5.
RandomData draw(std::mt19937& rng) {
    const std::vector<float> values{-1, 0, 0, 0.5f, 1, 2, 2, 3, kNaN, kInf, -kInf};
    const std::vector<float> weights{0.5f, 1, 1, 2, 3.25f};
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 12)(rng);
    const std::size_t outputs = std::uniform_int_distribution<std::size_t>(1, 2)(rng);
    RandomData d{arma::Mat<float>(1, n), arma::Mat<unsigned long long>(outputs, n), arma::Mat<float>(outputs, n),
                 arma::Row<float>(n)};
    std::uniform_int_distribution<std::size_t> pickValue(0, values.size() - 1);
    std::uniform_int_distribution<std::size_t> pickWeight(0, weights.size() - 1);
    std::uniform_int_distribution<unsigned long long> pickLabel(0, kClasses - 1);
    std::uniform_int_distribution<int> pickTarget(-3, 3);
    for (std::size_t i = 0; i < n; ++i) {
        d.X(0, i) = values[pickValue(rng)];
        d.weights(i) = weights[pickWeight(rng)];
        for (std::size_t j = 0; j < outputs; ++j) {
            d.labels(j, i) = pickLabel(rng);
            d.targets(j, i) = static_cast<float>(pickTarget(rng)) * 0.5f;
        }
    }
    return d;
}

// Chosen at compile time, this decides whether labels or targets feed training and statistics.
template <typename D>
constexpr bool kClassification = std::is_base_of_v<mrv::ClassificationDiscretizer, D>;

template <typename D>
void trainRandom(D& d, const RandomData& data, const Growth& g) {
    if constexpr (kClassification<D>) {
        // Every output is declared to have kClasses classes.
        train(d, data.X, data.labels, std::vector<std::uint64_t>(data.labels.n_rows, kClasses), g, data.weights);
    } else {
        train(d, data.X, data.targets, g, data.weights);
    }
}

// Per output {histogram} (classification) or {Σw·y, Σw·y²} of a sample set.
template <typename D>
std::vector<std::vector<double>> statsOf(const RandomData& data, const std::vector<std::uint64_t>& samples) {
    // The output count is read from labels, which draw sizes the same as targets, so it also holds
    // for regression.
    const std::size_t outputs = data.labels.n_rows;
    // Classification stats hold one histogram of kClasses weights per output; regression stats
    // hold two weighted sums per output.
    std::vector<std::vector<double>> stats(outputs, std::vector<double>(kClassification<D> ? kClasses : 2, 0.0));
    for (std::uint64_t i : samples) {
        const double w = data.weights(i);
        for (std::size_t j = 0; j < outputs; ++j) {
            if constexpr (kClassification<D>) {
                stats[j][data.labels(j, i)] += w;
            } else {
                const double y = data.targets(j, i);
                stats[j][0] += w * y;
                stats[j][1] += w * y * y;
            }
        }
    }
    return stats;
}

// The sizes must match exactly, and each entry must agree within 1e-9.
void expectStatsNear(const std::vector<std::vector<double>>& actual, const std::vector<std::vector<double>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t j = 0; j < actual.size(); ++j) {
        ASSERT_EQ(actual[j].size(), expected[j].size());
        for (std::size_t c = 0; c < actual[j].size(); ++c) EXPECT_NEAR(actual[j][c], expected[j][c], 1e-9);
    }
}

template <typename D>
class UnivariateLayout : public ::testing::Test {};

using AllUnivariate = ::testing::Types<GiniDiscretizer, EntropyDiscretizer, SquaredErrorDiscretizer, AbsoluteErrorDiscretizer>;
TYPED_TEST_SUITE(UnivariateLayout, AllUnivariate);

TYPED_TEST(UnivariateLayout, EverySampleInExactlyOneConsistentBin) {
    // A fixed seed makes every trial reproducible, and failing checks print the trial index.
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 400; ++trial) {
        const RandomData data = draw(rng);
        // These are random growth limits. The leaf bound can be 0, which the check below treats as
        // "no limit".
        const Growth growth{std::uniform_int_distribution<std::uint64_t>(1, 3)(rng), 0.0,
                            std::uniform_int_distribution<std::uint64_t>(0, 3)(rng),
                            std::uniform_int_distribution<std::uint64_t>(0, 4)(rng)};
        TypeParam d;
        trainRandom(d, data, growth);
        const std::uint64_t n = data.X.n_cols;

        std::vector<std::uint64_t> missing;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!std::isfinite(data.X(0, i))) missing.push_back(i);
        // With no finite value there is nothing to split. The discretizer must stay untrained yet
        // still record which samples were missing.
        if (missing.size() == n) {
            EXPECT_FALSE(d.isTrained());
            EXPECT_EQ(d.missingSamples, missing);
            continue;
        }
        ASSERT_TRUE(d.isTrained()) << trial;

        // There are L finite bins plus a missing-value bin at index L. So the per-bin vectors have
        // L + 1 entries, while thresholds and predictions have L.
        const std::uint64_t L = d.numLeaves();
        const std::vector<double>& thresholds = d.thresholds();
        ASSERT_GE(L, 1u);
        if (growth.maxLeafNodes != 0) {
            EXPECT_LE(L, growth.maxLeafNodes);
        }
        ASSERT_EQ(thresholds.size(), L);
        ASSERT_EQ(d.binPredictions.size(), L);
        const auto& bins = d.getInSampleDiscretizations();
        ASSERT_EQ(bins.size(), L + 1);
        ASSERT_EQ(d.getLeafNodeSampleCounts().size(), L + 1);
        ASSERT_EQ(d.getLeafNodeWeights().size(), L + 1);
        ASSERT_EQ(d.leafNodeStats.size(), L + 1);
        EXPECT_EQ(d.missingBinIndex(), L);
        EXPECT_EQ(thresholds.back(), kInfD);
        // greater_equal finds the first pair with a >= b, so finding none means the thresholds
        // strictly increase.
        EXPECT_TRUE(std::adjacent_find(thresholds.begin(), thresholds.end(), std::greater_equal<double>()) ==
                    thresholds.end());

        // The missing bin holds exactly the non-finite samples, in index order.
        EXPECT_EQ(bins[L], missing);
        arma::Row<unsigned long long> routed;
        d.transform(data.X, routed);
        std::vector<int> seen(n, 0);
        // A finite bin b holds the x with thresholds[b-1] < x <= thresholds[b]. With thresholds
        // {0.5, inf}, x = 0.5 goes to bin 0 and x = 1 to bin 1. The stored bins, routeSample and
        // transform must all agree.
        for (std::uint64_t b = 0; b <= L; ++b) {
            double weight = 0.0;
            for (std::uint64_t i : bins[b]) {
                ASSERT_LT(i, n);
                ++seen[i];
                weight += data.weights(i);
                const float x = data.X(0, i);
                EXPECT_EQ(d.routeSample({x}), b);
                EXPECT_EQ(routed(i), b);
                if (b < L) {
                    EXPECT_LE(static_cast<double>(x), thresholds[b]);
                    if (b > 0) {
                        EXPECT_GT(static_cast<double>(x), thresholds[b - 1]);
                    }
                }
            }
            EXPECT_EQ(d.getLeafNodeSampleCounts()[b], bins[b].size());
            EXPECT_NEAR(d.getLeafNodeWeights()[b], weight, 1e-9);
            // For absolute error, the finite bins keep one empty vector per output, while the
            // missing bin still carries the weighted sums.
            if (std::is_same_v<TypeParam, AbsoluteErrorDiscretizer> && b < L) {
                EXPECT_EQ(d.leafNodeStats[b], std::vector<std::vector<double>>(data.targets.n_rows));
            } else {
                expectStatsNear(d.leafNodeStats[b], statsOf<TypeParam>(data, bins[b]));
            }
        }
        // Each sample must be seen exactly once across all bins.
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
    }
}

// Weighted impurity of one side, summed over outputs, in the textbook form.
template <typename D>
double sideCost(const RandomData& data, const std::vector<std::uint64_t>& samples) {
    double weight = 0.0;
    for (std::uint64_t i : samples) weight += data.weights(i);
    // An empty side costs 0. The drawn weights are all positive, so only an empty sample list
    // reaches this line.
    if (weight <= 0.0) return 0.0;
    double impurity = 0.0;
    for (const auto& entry : statsOf<D>(data, samples)) {
        if constexpr (kClassification<D>) {
            double sumSquares = 0.0;
            for (double c : entry) sumSquares += (c / weight) * (c / weight);
            impurity += 1.0 - sumSquares;
        } else {
            impurity += (entry[1] - entry[0] * entry[0] / weight) / weight;
        }
    }
    return weight * impurity;
}

template <typename D>
class UnivariateBestCut : public ::testing::Test {};

using SweepCriteria = ::testing::Types<GiniDiscretizer, SquaredErrorDiscretizer>;
// Only these two criteria appear, because sideCost computes only the Gini and squared-error forms.
TYPED_TEST_SUITE(UnivariateBestCut, SweepCriteria);

TYPED_TEST(UnivariateBestCut, TwoLeafBudgetTakesTheBestCut) {
    std::mt19937 rng(7);
    // The number of trials that really split is counted, so the final check can tell that the
    // comparison was not vacuous.
    int splits = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const RandomData data = draw(rng);
        const std::uint64_t minLeaf = std::uniform_int_distribution<std::uint64_t>(1, 3)(rng);
        TypeParam d;
        // A budget of two leaves permits at most one split.
        trainRandom(d, data, Growth{.minLeafSize = minLeaf, .maxLeafNodes = 2});
        if (!d.isTrained()) continue;

        // The finite samples in ascending order; cuts go between distinct values only.
        std::vector<std::uint64_t> sorted;
        for (std::uint64_t i = 0; i < data.X.n_cols; ++i)
            if (std::isfinite(data.X(0, i))) sorted.push_back(i);
        // A stable sort keeps tied values in index order, so runs of equal values stay contiguous.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return data.X(0, a) < data.X(0, b); });
        // With no cut, the single leaf costs rootCost, so best starts there.
        const double rootCost = sideCost<TypeParam>(data, sorted);
        double best = rootCost;
        bool admissible = false;
        // k is the size of the left side, and both sides need at least minLeaf samples. For
        // example, with 5 finite samples and minLeaf 2, only k = 2 and k = 3 are tried.
        for (std::size_t k = minLeaf; k + minLeaf <= sorted.size(); ++k) {
            // A cut inside a run of equal values cannot be expressed by a threshold, so it is
            // skipped.
            if (data.X(0, sorted[k - 1]) == data.X(0, sorted[k])) continue;
            admissible = true;
            const std::vector<std::uint64_t> left(sorted.begin(), sorted.begin() + k);
            const std::vector<std::uint64_t> right(sorted.begin() + k, sorted.end());
            best = std::min(best, sideCost<TypeParam>(data, left) + sideCost<TypeParam>(data, right));
        }

        // Staying a single leaf is accepted only when no cut is admissible or the best cut gains
        // less than 1e-9.
        if (d.numLeaves() == 1) {
            // No cut, or none that improves the root beyond rounding.
            EXPECT_TRUE(!admissible || rootCost - best < 1e-9) << trial;
            continue;
        }
        ASSERT_EQ(d.numLeaves(), 2u);
        ++splits;
        const auto& bins = d.getInSampleDiscretizations();
        // Only the two finite bins are scored; the missing bin is left out, just as the brute
        // force ignores non-finite samples.
        const double chosen = sideCost<TypeParam>(data, bins[0]) + sideCost<TypeParam>(data, bins[1]);
        EXPECT_NEAR(chosen, best, 1e-9) << trial;
    }
    // At least 100 of the 600 trials must have split, so the equality above was really exercised.
    EXPECT_GT(splits, 100);
}

}  // namespace
