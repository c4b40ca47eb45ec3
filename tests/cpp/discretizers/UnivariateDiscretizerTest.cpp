// Hand-computed univariate discretizer cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv::testing;
using Bins = std::vector<std::vector<std::uint64_t>>;
using BinStats = std::vector<std::vector<double>>;  // per output
using Stats = std::vector<BinStats>;                // per bin

// Values {1, 2, 3, NaN}, labels {0, 0, 1, 1}: bins [1, 2] and [3] plus the missing bin.
TEST(UnivariateDiscretizer, NaNSampleLandsInTheMissingBin) {
    GiniDiscretizer d;
    train(d, featureRow({1, 2, 3, kNaN}), {{0, 0, 1, 1}}, {2});

    ASSERT_TRUE(d.isTrained());
    EXPECT_EQ(d.numLeaves(), 2u);
    EXPECT_EQ(d.thresholds(), (std::vector<double>{2.5, kInfD}));
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<unsigned long long>>{{0}, {1}}));
    EXPECT_EQ(d.getInSampleDiscretizations(), (Bins{{0, 1}, {2}, {3}}));
    EXPECT_EQ(d.getLeafNodeSampleCounts(), (std::vector<std::uint64_t>{2, 1, 1}));
    EXPECT_EQ(d.getLeafNodeWeights(), (std::vector<double>{2, 1, 1}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{2, 0}}, {{0, 1}}, {{0, 1}}}));
    EXPECT_EQ(d.missingBinIndex(), 2u);
    EXPECT_EQ(d.missingSamples, (std::vector<std::uint64_t>{3}));

    for (float x : {kNaN, kInf, -kInf}) EXPECT_EQ(d.routeSample({x}), 2u) << x;
}

// A value equal to a threshold belongs to the bin that threshold closes; routing and transform
// agree and only the trained row is read.
TEST(UnivariateDiscretizer, ValueEqualToThresholdGoesToTheLowerBin) {
    GiniDiscretizer d;
    const arma::Mat<float> X{{9, 9, 9, 9}, {1, 2, 3, kNaN}};
    d.Train(X, {1, 0}, {{0, 0, 1, 1}}, {2}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.featureIndex, 1u);

    const std::vector<float> probes{2.5f, 2.6f, std::nextafter(2.5f, 3.0f), -1e30f, 1e30f, kNaN, -kInf};
    const std::vector<unsigned long long> expected{0, 1, 1, 0, 1, 2, 2};
    const mrv::InnerDiscretizerBase& base = d;
    arma::Mat<float> probe(2, probes.size(), arma::fill::zeros);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(base.routeSample({probes[i], 123.0f}), expected[i]) << probes[i];
        probe(1, i) = probes[i];
    }
    arma::Row<unsigned long long> out{7, 7};
    base.transform(probe, out);
    EXPECT_EQ(std::vector<unsigned long long>(out.begin(), out.end()), expected);

    try {
        base.transform(arma::Mat<float>(1, 3, arma::fill::zeros), out);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Trained feature must be an index < X.n_rows");
    }
    try {
        (void)base.routeSample({});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "featureValues is empty");
    }
}

// Labels {0, 1, 1, 0}: the cuts after the first and after the third sample score exactly alike
// (−3·gini{1, 2}); the first one wins.
TEST(UnivariateDiscretizer, ExactScoreTieTakesTheFirstCut) {
    GiniDiscretizer d;
    train(d, featureRow({1, 2, 3, 4}), {{0, 1, 1, 0}}, {2}, Growth{.maxLeafNodes = 2});
    EXPECT_EQ(d.thresholds(), (std::vector<double>{1.5, kInfD}));

    EntropyDiscretizer e;
    train(e, featureRow({1, 2, 3, 4}), {{0, 1, 1, 0}}, {2}, Growth{.maxLeafNodes = 2});
    EXPECT_EQ(e.thresholds(), (std::vector<double>{1.5, kInfD}));
}

// Labels {0, 0, 0, 1, 1, 1, 1, 0}: the root split at 3.5 gains 0.3, the split of its right
// child at 7.5 gains 0.2.
TEST(UnivariateDiscretizer, MinGainSplitStopsTheGreedyGrowth) {
    const arma::Mat<float> X = featureRow({1, 2, 3, 4, 5, 6, 7, 8});
    const arma::Mat<unsigned long long> y{{0, 0, 0, 1, 1, 1, 1, 0}};
    const std::vector<std::pair<double, std::vector<double>>> cases{
        {0.0, {3.5, 7.5, kInfD}}, {0.19, {3.5, 7.5, kInfD}}, {0.21, {3.5, kInfD}}, {0.31, {kInfD}}};
    for (const auto& [minGain, expected] : cases) {
        GiniDiscretizer d;
        train(d, X, y, {2}, Growth{.minGainSplit = minGain});
        EXPECT_EQ(d.thresholds(), expected) << minGain;
        EXPECT_EQ(d.numLeaves(), expected.size());
        EXPECT_EQ(d.getLeafNodeWeights().size(), expected.size() + 1);
    }
}

struct BudgetCase {
    std::string name;
    Growth growth;
    std::vector<double> thresholds;
};

std::ostream& operator<<(std::ostream& os, const BudgetCase& c) { return os << c.name; }

class UnivariateBudget : public ::testing::TestWithParam<BudgetCase> {};

// Labels {0, 0, 0, 0, 1, 1, 0, 1}: the root splits at 4.5, its right child at 6.5 and that
// one's right child at 7.5.
TEST_P(UnivariateBudget, LimitsTheIntervalTree) {
    const BudgetCase& c = GetParam();
    GiniDiscretizer d;
    train(d, featureRow({1, 2, 3, 4, 5, 6, 7, 8}), {{0, 0, 0, 0, 1, 1, 0, 1}}, {2}, c.growth);
    EXPECT_EQ(d.thresholds(), c.thresholds);
    EXPECT_EQ(d.numLeaves(), c.thresholds.size());
    EXPECT_EQ(d.missingBinIndex(), c.thresholds.size());
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    DepthAndLeaves, UnivariateBudget,
    ::testing::Values(BudgetCase{"Unlimited", {}, {4.5, 6.5, 7.5, kInfD}},
                      BudgetCase{"Depth1", {.maxDepth = 1}, {4.5, kInfD}},
                      BudgetCase{"Depth2", {.maxDepth = 2}, {4.5, 6.5, kInfD}},
                      BudgetCase{"Leaves1", {.maxLeafNodes = 1}, {kInfD}},
                      BudgetCase{"Leaves2", {.maxLeafNodes = 2}, {4.5, kInfD}},
                      BudgetCase{"Leaves3", {.maxLeafNodes = 3}, {4.5, 6.5, kInfD}},
                      BudgetCase{"Leaves9", {.maxLeafNodes = 9}, {4.5, 6.5, 7.5, kInfD}},
                      BudgetCase{"MinLeaf3", {.minLeafSize = 3}, {4.5, kInfD}},
                      // 2·minLeafSize would wrap to a small number here.
                      BudgetCase{"MinLeafHalfMaxPlus1", {.minLeafSize = kMax / 2 + 1}, {kInfD}},
                      BudgetCase{"MinLeafMax", {.minLeafSize = kMax}, {kInfD}}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.name; });

// One bin of three samples (weights 1, 2, 1 on targets 1, 2, 9) plus a missing sample (weight 3,
// target 4), with a second output that is 0 in the bin and −1 in the missing sample.
TEST(UnivariateDiscretizer, SquaredAndAbsoluteErrorInOneBin) {
    const arma::Mat<float> X = featureRow({5, 5, kNaN, 5});
    const arma::Mat<float> y{{1, 2, 4, 9}, {0, 0, -1, 0}};
    const arma::Row<float> w{1, 2, 3, 1};
    const BinStats missing{{12, 48}, {-3, 3}};

    SquaredErrorDiscretizer se;
    train(se, X, y, {}, w);
    EXPECT_EQ(se.numLeaves(), 1u);
    EXPECT_EQ(se.binPredictions, (std::vector<std::vector<float>>{{3.5f, 0.0f}}));
    EXPECT_EQ(se.leafNodeStats, (Stats{{{14, 90}, {0, 0}}, missing}));
    EXPECT_EQ(se.getLeafNodeWeights(), (std::vector<double>{4, 3}));
    EXPECT_EQ(se.getInSampleDiscretizations(), (Bins{{0, 1, 3}, {2}}));

    AbsoluteErrorDiscretizer ae;
    train(ae, X, y, {}, w);
    EXPECT_EQ(ae.numLeaves(), 1u);
    EXPECT_EQ(ae.binPredictions, (std::vector<std::vector<float>>{{2.0f, 0.0f}}));
    EXPECT_EQ(ae.leafNodeStats, (Stats{BinStats(2), missing}));
    EXPECT_EQ(ae.getLeafNodeWeights(), (std::vector<double>{4, 3}));
    EXPECT_EQ(ae.missingWeight, 3.0);
    EXPECT_EQ(ae.missingSampleCount, 1u);
}

// Training on row f of a many-row X must see exactly that row: the same bins as training on a
// one-row X holding it. The rows interleave in memory, so a wrong offset or stride shows.
TEST(UnivariateDiscretizer, RowOfAWideMatrixTrainsLikeThatRowAlone) {
    const arma::Mat<float> X{{3, 1, kNaN, 2, 1, 5, -0.0f, 4},
                             {0, 9, 8, 7, kInf, 6, 5, 4},
                             {-1, 2, -3, 4, -5, 6, -7, 8}};
    const arma::Mat<unsigned long long> labels{{0, 1, 1, 0, 1, 0, 0, 1}};
    const arma::Mat<float> targets{{1, 5, 2, 8, 3, 9, 4, 7}};
    const arma::Row<float> w{1, 2, 1, 3, 1, 2, 1, 1};
    for (arma::uword f = 0; f < X.n_rows; ++f) {
        SCOPED_TRACE(f);
        const arma::Mat<float> alone = X.row(f);
        const arma::Col<unsigned long long> feature{f};

        GiniDiscretizer wide, single;
        wide.Train(X, feature, labels, {2}, 1, 0.0, 0, 0, w);
        train(single, alone, labels, {2}, {}, w);
        EXPECT_EQ(wide.thresholds(), single.thresholds());
        EXPECT_EQ(wide.getInSampleDiscretizations(), single.getInSampleDiscretizations());
        EXPECT_EQ(wide.leafNodeStats, single.leafNodeStats);

        SquaredErrorDiscretizer wideSe, singleSe;
        wideSe.Train(X, feature, targets, 1, 0.0, 0, 0, w);
        train(singleSe, alone, targets, {}, w);
        EXPECT_EQ(wideSe.thresholds(), singleSe.thresholds());
        EXPECT_EQ(wideSe.getInSampleDiscretizations(), singleSe.getInSampleDiscretizations());
        EXPECT_EQ(wideSe.binPredictions, singleSe.binPredictions);
    }
}

}  // namespace
