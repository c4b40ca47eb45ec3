// What a trained univariate discretizer keeps per bin is summed over the bin's own samples, in the
// order the bin holds them: a huge target or weight elsewhere cannot wipe out the small ones, and
// every bin's mean lies within the range of its targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv::testing;
using Stats = std::vector<std::vector<double>>;

// Three label classes, so each classification bin keeps three weight sums.
constexpr unsigned long long kClasses = 3;

// Chooses at compile time between class-weight histograms and regression sums.
template <typename D>
constexpr bool kClassification = std::is_base_of_v<mrv::ClassificationDiscretizer, D>;

// One data set; the discretizer sees labels or targets depending on its kind.
struct Data {
    arma::Mat<float> X;                    // one row
    arma::Mat<unsigned long long> labels;  // one row
    arma::Mat<float> targets;              // one row
    arma::Row<float> weights;
};

// The sums a bin keeps, formed as the discretizer forms them, sample after sample in bin order.
template <typename D>
Stats ownStats(const Data& d, const std::vector<std::uint64_t>& samples) {
    // One statistics row. Classification has one slot per class; regression has two: the sum of
    // y·w and the sum of (y·w)·y.
    Stats stats(1, std::vector<double>(kClassification<D> ? kClasses : 2, 0.0));
    for (const std::uint64_t i : samples) {
        const double w = d.weights(i);
        if constexpr (kClassification<D>) {
            // A sample's weight goes to its label's slot.
            stats[0][d.labels(0, i)] += w;
        } else {
            const double y = d.targets(0, i);
            stats[0][0] += y * w;
            // Multiplied in the same grouping as the discretizer, so the exact EXPECT_EQ below
            // holds bit for bit.
            stats[0][1] += (y * w) * y;
        }
    }
    return stats;
}

template <typename D>
void expectOwnStatistics(const D& d, const Data& data) {
    const auto& bins = d.getInSampleDiscretizations();
    const std::uint64_t L = d.numLeaves();
    // L leaf bins plus a final missing bin at index L.
    ASSERT_EQ(bins.size(), L + 1);
    for (std::uint64_t b = 0; b <= L; ++b) {
        SCOPED_TRACE(::testing::Message() << "bin " << b);
        double weight = 0.0;
        // Summed in the bin's own sample order, so the weight must match exactly.
        for (const std::uint64_t i : bins[b]) weight = static_cast<double>(data.weights(i)) + weight;
        EXPECT_EQ(d.getLeafNodeWeights()[b], weight);
        // AbsoluteError leaf bins keep no statistics; only its missing bin is checked.
        if (std::is_same_v<D, AbsoluteErrorDiscretizer> && b < L) continue;
        const Stats own = ownStats<D>(data, bins[b]);
        EXPECT_EQ(d.leafNodeStats[b], own);
        // Predictions are checked only for non-empty leaf bins; the missing bin at L is skipped.
        if (b == L || bins[b].empty()) continue;
        if constexpr (kClassification<D>) {
            const auto& h = own[0];
            // The predicted class must be the heaviest in the bin; on a tie, max_element returns
            // the first class.
            EXPECT_EQ(d.binPredictions[b][0], static_cast<unsigned long long>(std::max_element(h.begin(), h.end()) -
                                                                              h.begin()));
        } else {
            // A regression prediction must lie within [min, max] of the bin's own targets, which a
            // sum swamped by another bin's outlier would break.
            float lo = data.targets(0, bins[b][0]);
            float hi = lo;
            for (const std::uint64_t i : bins[b]) {
                lo = std::min(lo, data.targets(0, i));
                hi = std::max(hi, data.targets(0, i));
            }
            EXPECT_GE(d.binPredictions[b][0], lo);
            EXPECT_LE(d.binPredictions[b][0], hi);
        }
    }
}

template <typename D>
void trainOn(D& d, const Data& data, const Growth& g = {}) {
    if constexpr (kClassification<D>) {
        train(d, data.X, data.labels, {kClasses}, g, data.weights);
    } else {
        train(d, data.X, data.targets, g, data.weights);
    }
}

// Sample i gets feature value i, so bins hold ascending index runs. Targets or labels left unset
// stay 0, and the weights fix n.
Data ascending(const std::vector<float>& targets, const std::vector<unsigned long long>& labels,
               const std::vector<float>& weights) {
    std::vector<float> x(weights.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    Data d{featureRow(x), arma::Mat<unsigned long long>(1, weights.size(), arma::fill::zeros),
           arma::Mat<float>(1, weights.size(), arma::fill::zeros), arma::Row<float>(weights)};
    for (std::size_t i = 0; i < targets.size(); ++i) d.targets(0, i) = targets[i];
    for (std::size_t i = 0; i < labels.size(); ++i) d.labels(0, i) = labels[i];
    return d;
}

class OneHugeTarget : public ::testing::TestWithParam<float> {};

TEST_P(OneHugeTarget, LeavesTheOtherBinsTheirOwnSums) {
    const float outlier = GetParam();
    // The outlier sits alone at sample 0, followed by three 1s and four 2s.
    const Data data = ascending({outlier, 1, 1, 1, 2, 2, 2, 2}, {}, std::vector<float>(8, 1.0f));
    SquaredErrorDiscretizer d;
    trainOn(d, data);
    using Bins = std::vector<std::vector<std::uint64_t>>;
    // Expected bins {0}, {1,2,3}, {4..7}, and an empty missing bin.
    EXPECT_EQ(d.getInSampleDiscretizations(), (Bins{{0}, {1, 2, 3}, {4, 5, 6, 7}, {}}));
    // Each prediction equals its bin's target exactly, so the outlier does not leak into the 1s or
    // the 2s.
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<float>>{{outlier}, {1.0f}, {2.0f}}));
    expectOwnStatistics(d, data);
}

// Positive, negative and moderately huge outliers.
INSTANTIATE_TEST_SUITE_P(Outliers, OneHugeTarget, ::testing::Values(3e38f, 1e17f, -3e38f));

using ClassCriteria = ::testing::Types<GiniDiscretizer, EntropyDiscretizer>;
template <typename D>
class OneHugeWeight : public ::testing::Test {};
TYPED_TEST_SUITE(OneHugeWeight, ClassCriteria);

TYPED_TEST(OneHugeWeight, LeavesTheOtherBinsTheirOwnCounts) {
    // Two heavy samples of opposite classes around seven light ones: the first cut parts the
    // heavy class-0 sample from the rest, whose class-0 weight is the light samples' 4.
    const Data data = ascending({}, {0, 0, 0, 0, 0, 1, 1, 1, 1}, {1e30f, 1, 1, 1, 1, 1, 1, 1, 1e30f});
    // Runs once for each of the Gini and Entropy discretizers.
    TypeParam d;
    trainOn(d, data);
    using Bins = std::vector<std::vector<std::uint64_t>>;
    ASSERT_EQ(d.getInSampleDiscretizations(), (Bins{{0}, {1, 2, 3, 4, 5, 6, 7, 8}, {}}));
    // Bin 1 sums samples 5 to 8 in order: 1+1+1 gives 3, and adding 1e30 loses the 3 in double
    // precision. Its class-1 weight is therefore exactly 1e30f, beside class-0 weight 4 and
    // class-2 weight 0.
    EXPECT_EQ(d.leafNodeStats[1], (Stats{{4.0, static_cast<double>(1e30f), 0.0}}));
    expectOwnStatistics(d, data);
}

template <typename D>
class OwnSampleStatistics : public ::testing::Test {};
using AllUnivariate =
    ::testing::Types<GiniDiscretizer, EntropyDiscretizer, SquaredErrorDiscretizer, AbsoluteErrorDiscretizer>;
TYPED_TEST_SUITE(OwnSampleStatistics, AllUnivariate);

TYPED_TEST(OwnSampleStatistics, HoldOnRandomDataWithHugeOutliersAndUnevenWeights) {
    // Fixed seed, so any failing trial repeats on each run.
    std::mt19937 rng(0x0a11ce5u);
    // Repeated values and NaN exercise ties and the missing bin.
    const std::vector<float> values{-1, 0, 0, 0.5f, 1, 2, 2, 3, 4, 5, kNaN};
    const std::vector<float> targets{-3.7f, 0.1f, 0.1f, 1, 2, 2, 7.77f, 3e38f, -3e38f, 1e17f};
    const std::vector<float> weights{1e-3f, 0.1f, 0.37f, 1, 3.3f, 9.1f, 1e3f, 1e12f};
    for (int trial = 0; trial < 300; ++trial) {
        // Each trial draws between 1 and 40 samples.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
        Data data{arma::Mat<float>(1, n), arma::Mat<unsigned long long>(1, n), arma::Mat<float>(1, n),
                  arma::Row<float>(n)};
        for (std::size_t i = 0; i < n; ++i) {
            data.X(0, i) = values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
            data.targets(0, i) = targets[std::uniform_int_distribution<std::size_t>(0, targets.size() - 1)(rng)];
            data.labels(0, i) = std::uniform_int_distribution<unsigned long long>(0, kClasses - 1)(rng);
            data.weights(i) = weights[std::uniform_int_distribution<std::size_t>(0, weights.size() - 1)(rng)];
        }
        // minLeafSize 1 to 3 and maxLeafNodes 0 to 4 vary the tree's shape between trials.
        const Growth growth{std::uniform_int_distribution<std::uint64_t>(1, 3)(rng), 0.0, 0,
                            std::uniform_int_distribution<std::uint64_t>(0, 4)(rng)};
        TypeParam d;
        trainOn(d, data, growth);
        // A trial whose training leaves the discretizer untrained is skipped, since its outputs
        // would throw.
        if (!d.isTrained()) continue;
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        expectOwnStatistics(d, data);
    }
}

}  // namespace
