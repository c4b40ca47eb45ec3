// Pair CART training on small hand-computed data: the node table, the bins and their outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/PairTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::pairtest;

// Two continuous axes, rows 0 and 2 (row 1 is never read). Gini at the root (0.5): row 0 is best
// cut at 2.5 (score 1/4); row 2 separates its present samples {0, 1 | 3, 4} perfectly and leaves
// the missing {2, 5} (one of each class) for a score of 1/6, so it wins.
struct TwoContinuousAxes : ::testing::Test {
    arma::Mat<float> X = rows({{1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}, {10, 20, kNaN, 30, 40, kNaN}});
    arma::Mat<unsigned long long> y{{0, 0, 1, 1, 1, 0}};
    PairClassificationDiscretizer d{LearningCriterion::Gini, continuousAxis(0), continuousAxis(2)};

    void train(const Growth& g, const arma::Row<float>& w = {}) { pairtest::train(d, X, y, {2}, g, w); }
};

TEST_F(TwoContinuousAxes, DepthFirstSplitsTheMissingChildOnTheOtherAxis) {
    train(Growth{1, 0.01, 0, 0});
    // The pure children have gain 0 candidates, refused by minGainSplit; the missing child {2, 5}
    // is cut on row 0 at 4.5 and, having no missing sample there, sends missing to its left.
    EXPECT_EQ(d.nodes, (Nodes{thresholdSplit(1, 2, 25.0, 1, 2, 3), leaf(0), leaf(1),
                              thresholdSplit(0, 0, 4.5, 4, 5, 4), leaf(2), leaf(3)}));
    EXPECT_TRUE(d.isTrained());
    EXPECT_EQ(d.numLeaves(), 4u);
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1}, {3, 4}, {2}, {5}}));
    EXPECT_EQ(d.leafNodeSampleCounts, (std::vector<std::uint64_t>{2, 2, 1, 1}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{2, 2, 1, 1}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{2, 0}}, {{0, 2}}, {{0, 1}}, {{1, 0}}}));
}

struct GrowthCase {
    const char* name;
    Growth growth;
    Nodes nodes;
    Lists bins;
};

class TwoContinuousAxesGrowth : public TwoContinuousAxes, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(TwoContinuousAxesGrowth, NodeTableAndBins) {
    train(GetParam().growth);
    EXPECT_EQ(d.nodes, GetParam().nodes);
    EXPECT_EQ(d.inSampleDiscretizations, GetParam().bins);
    EXPECT_EQ(d.numLeaves(), GetParam().bins.size());
}

const Nodes kRootOnly{thresholdSplit(1, 2, 25.0, 1, 2, 3), leaf(0), leaf(1), leaf(2)};
const Lists kRootBins{{0, 1}, {3, 4}, {2, 5}};

const GrowthCase kGrowthCases[] = {
    GrowthCase{"OneLeafNode", Growth{1, 0, 0, 1}, Nodes{leaf(0)}, Lists{{0, 1, 2, 3, 4, 5}}},
    // One split with a missing child: three bins for a budget of two.
    GrowthCase{"TwoLeafNodes", Growth{1, 0, 0, 2}, kRootOnly, kRootBins},
    GrowthCase{"DepthOne", Growth{1, 0, 1, 0}, kRootOnly, kRootBins},
    GrowthCase{"GainAboveEveryChild", Growth{1, 0.17, 0, 0}, kRootOnly, kRootBins},
    // Best first with minGainSplit 0: the pure leaves 1 and 2 have gain-0 candidates, so the
    // second pass takes node 3 (gain 1/6) and the third node 1 (the first of two gains 0). Four
    // splits counted, five bins.
    GrowthCase{"BestFirstFourLeafNodes", Growth{1, 0, 0, 4},
               Nodes{thresholdSplit(1, 2, 25.0, 1, 2, 3), thresholdSplit(0, 0, 1.5, 6, 7, 6), leaf(0),
                     thresholdSplit(0, 0, 4.5, 4, 5, 4), leaf(1), leaf(2), leaf(3), leaf(4)},
               Lists{{3, 4}, {2}, {5}, {0}, {1}}},
    // A minimum leaf size of 3 leaves row 2 (two present samples per side at most) without a cut.
    GrowthCase{"MinLeafSizeThree", Growth{3, 0, 0, 0},
               Nodes{thresholdSplit(0, 0, 3.5, 1, 2, 1), leaf(0), leaf(1)}, Lists{{0, 1, 2}, {3, 4, 5}}},
};

INSTANTIATE_TEST_SUITE_P(
    Table, TwoContinuousAxesGrowth, ::testing::ValuesIn(kGrowthCases),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST_F(TwoContinuousAxes, ZeroWeightsTakeTheFirstCandidate) {
    // Every score and gain is 0: the first cut on axis 0 wins and passes minGainSplit 0.
    train(Growth{1, 0, 0, 2}, arma::Row<float>(6, arma::fill::zeros));
    EXPECT_EQ(d.nodes, (Nodes{thresholdSplit(0, 0, 1.5, 1, 2, 2), leaf(0), leaf(1)}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0}, {1, 2, 3, 4, 5}}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{0, 0}));
}

TEST_F(TwoContinuousAxes, WeightsEnterTheStatistics) {
    train(Growth{1, 0.01, 0, 0}, arma::Row<float>{0.5f, 1.5f, 2, 1, 1, 3});
    // Same tree: the root still prefers row 2 (score 2.4/9 against row 0's best, 2.67/9 at 5.5).
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1}, {3, 4}, {2}, {5}}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{2, 2, 2, 3}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{2, 0}}, {{0, 2}}, {{0, 2}}, {{3, 0}}}));
}

// Pure nodes are split whenever a candidate passes minGainSplit; depth-first growth numbers the
// nodes in creation order, so a subtree's nodes are not contiguous. Row 0 in shuffled order,
// class 1 above 4; row 1 is a continuous axis with no value, which has no candidate.
TEST(PairCartGrowth, DepthFirstNumbersNodesInVisitOrder) {
    const arma::Mat<float> X = rows({{5, 1, 7, 3, 8, 2, 6, 4}, std::vector<float>(8, kNaN)});
    const arma::Mat<unsigned long long> y{{1, 0, 1, 0, 1, 0, 1, 0}};
    PairClassificationDiscretizer d(LearningCriterion::Gini, continuousAxis(0), continuousAxis(1));
    train(d, X, y, {2}, Growth{1, 0, 0, 0});
    EXPECT_EQ(d.nodes, (Nodes{thresholdSplit(0, 0, 4.5, 1, 2, 1),   // 0: a tie 4/4, missing left
                              thresholdSplit(0, 0, 1.5, 3, 4, 4),   // 1: the first cut of a pure node
                              thresholdSplit(0, 0, 5.5, 9, 10, 10),  // 2: visited after node 1's subtree
                              leaf(0), thresholdSplit(0, 0, 2.5, 5, 6, 6), leaf(1),
                              thresholdSplit(0, 0, 3.5, 7, 8, 7), leaf(2), leaf(3), leaf(4),
                              thresholdSplit(0, 0, 6.5, 11, 12, 12), leaf(5), thresholdSplit(0, 0, 7.5, 13, 14, 13),
                              leaf(6), leaf(7)}));
    // Children of threshold splits list their samples by ascending value.
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{1}, {5}, {3}, {7}, {0}, {6}, {2}, {4}}));
}

TEST(PairCartGrowth, StableSortAndNoCutBetweenEqualValues) {
    const arma::Mat<float> X = rows({{2, 1, 2, 1}, std::vector<float>(4, kNaN)});
    const arma::Mat<unsigned long long> y{{1, 0, 1, 0}};
    PairClassificationDiscretizer d(LearningCriterion::Entropy, continuousAxis(0), continuousAxis(1));
    train(d, X, y, {2}, Growth{1, -1, 0, 0});
    EXPECT_EQ(d.nodes, (Nodes{thresholdSplit(0, 0, 1.5, 1, 2, 1), leaf(0), leaf(1)}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{1, 3}, {0, 2}}));
}

struct CloseValuesCase {
    float xa;
    float xb;
    bool splits;
    double threshold;
};

class PairCartCloseValues : public ::testing::TestWithParam<CloseValuesCase> {};

TEST_P(PairCartCloseValues, CutOnlyAboveTheSinglePrecisionGap) {
    const CloseValuesCase& c = GetParam();
    const arma::Mat<float> X = rows({{c.xb, c.xa}, {kNaN, kNaN}});
    PairClassificationDiscretizer d(LearningCriterion::Gini, continuousAxis(0), continuousAxis(1));
    train(d, X, arma::Mat<unsigned long long>{{1, 0}}, {2}, Growth{1, 0, 0, 0});
    if (!c.splits) {
        EXPECT_EQ(d.nodes, (Nodes{leaf(0)}));
        return;
    }
    ASSERT_EQ(d.nodes.size(), 3u);
    EXPECT_EQ(d.nodes[0].threshold, c.threshold);
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{1}, {0}}));
    EXPECT_EQ(d.routeSample({c.xa, 0}), 0u);
    EXPECT_EQ(d.routeSample({static_cast<float>(c.threshold), 0}), 0u);
    EXPECT_EQ(d.routeSample({c.xb, 0}), 1u);
}

const float kOneUp = std::nextafter(1.0f, 2.0f);
const float kTwoUp = std::nextafter(2.0f, 3.0f);

INSTANTIATE_TEST_SUITE_P(
    Table, PairCartCloseValues,
    ::testing::Values(CloseValuesCase{1.0f, 2.0f, true, 1.5},
                      // 1 + 1e-7 rounds up to the next float: no cut below it.
                      CloseValuesCase{1.0f, kOneUp, false, 0},
                      CloseValuesCase{1.0f, std::nextafter(kOneUp, 2.0f), true, static_cast<double>(kOneUp)},
                      // From 2 on, 1e-7 is lost in the sum: any larger value qualifies.
                      CloseValuesCase{2.0f, kTwoUp, true, 1.0 + 0.5 * static_cast<double>(kTwoUp)},
                      CloseValuesCase{-1e-8f, 1e-8f, false, 0}, CloseValuesCase{3.0f, 3.0f, false, 0},
                      CloseValuesCase{-3e38f, 3e38f, true, 0.0}));

// A continuous axis (row 1) and a one-hot axis (rows 3, 4, 5 = categories A, B, C; sample 4 has
// none), squared error. Root variance 51.2: category A splits {0, 2} (targets 0, 0) from
// {1, 3, 5} (10, 20, 12) with the category-less sample alone, score 9.33, ahead of every cut on
// row 1 (best 32.4). The rest {1, 3, 5}: B and C both leave one sample against {10, 12} (score 2/3,
// B first); the larger child takes `missing`. {1, 5} is then cut on row 1 at 4.
struct ContinuousAndOneHot : ::testing::Test {
    arma::Mat<float> X = rows({{0, 0, 0, 0, 0, 0},
                               {1, 2, 3, 4, 5, 6},
                               {0, 0, 0, 0, 0, 0},
                               {1, 0, 1, 0, 0, 0},
                               {0, 1, 0, 0, 0, 1},
                               {0, 0, 0, 1, 0, 0}});
    arma::Mat<float> y{{0, 10, 0, 20, 4, 12}};
    const Nodes expectedNodes{categorySplit(1, 3, 1, 2, 3),
                              categorySplit(1, 4, 4, 5, 5),
                              leaf(0),
                              leaf(1),
                              leaf(2),
                              thresholdSplit(0, 1, 4.0, 6, 7, 6),
                              leaf(3),
                              leaf(4)};
    const Lists expectedBins{{0, 2}, {4}, {3}, {1}, {5}};
};

TEST_F(ContinuousAndOneHot, SquaredErrorNodeTableBinsAndSums) {
    PairRegressionDiscretizer d(LearningCriterion::SquaredError, continuousAxis(1), oneHotAxis({3, 4, 5}));
    train(d, X, y, Growth{1, 0.01, 0, 0});
    EXPECT_EQ(d.nodes, expectedNodes);
    EXPECT_EQ(d.inSampleDiscretizations, expectedBins);
    EXPECT_EQ(d.leafNodeSampleCounts, (std::vector<std::uint64_t>{2, 1, 1, 1, 1}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 0}}, {{4, 16}}, {{20, 400}}, {{10, 100}}, {{12, 144}}}));

    // Values are rows 1, 3, 4, 5.
    const struct {
        std::vector<float> values;
        std::uint64_t bin;
    } cases[] = {
        {{100, 1, 0, 0}, 0},       {{100, 0, 0, 0}, 1},  // no category: node 0's missing child
        {{1, kNaN, kNaN, kNaN}, 1}, {{kNaN, 0, 1, 0}, 3},  // missing on row 1: node 5's left
        {{kInf, 0, 1, 0}, 3},      {{4, 0, 0.5f, 0}, 3},  {{5, 0, 1, 0}, 4},
        {{1, 0, 0.4999f, 1}, 2},  // present through C, not B
        {{1, 0, kNaN, 0.7f}, 2},
    };
    arma::Mat<float> Q(6, std::size(cases), arma::fill::value(kNaN));
    std::vector<unsigned long long> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(d.routeSample(cases[i].values), cases[i].bin) << "case " << i;
        Q(1, i) = cases[i].values[0];
        for (int k = 0; k < 3; ++k) Q(3 + k, i) = cases[i].values[1 + k];
        expected.push_back(cases[i].bin);
    }
    EXPECT_EQ(transformed(d, Q), expected);
}

TEST_F(ContinuousAndOneHot, AbsoluteErrorBinsCarryNoStatistics) {
    PairRegressionDiscretizer d(LearningCriterion::AbsoluteError, continuousAxis(1), oneHotAxis({3, 4, 5}));
    train(d, X, y, Growth{1, 0.01, 0, 0});
    // Root MAD 38/6 about a median of 7; category A scores 10/6 (|10 - 12| + |20 - 12| over
    // {1, 3, 5}), ahead of the best cut on row 1 (26/6). Below it the same splits as squared error.
    EXPECT_EQ(d.nodes, expectedNodes);
    EXPECT_EQ(d.inSampleDiscretizations, expectedBins);
    EXPECT_EQ(d.leafNodeStats, (Stats(5)));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{2, 1, 1, 1, 1}));
}

TEST(PairCartGrowth, TwoOutputsGetOneStatisticsEntryEach) {
    const arma::Mat<float> X = rows({{1, 2, 3, 4}, {1, 1, 0, 0}});
    const arma::Mat<float> y{{1, 1, 3, 3}, {0, 2, 0, 2}};
    PairRegressionDiscretizer r(LearningCriterion::SquaredError, continuousAxis(0), oneHotAxis({1}));
    train(r, X, y, Growth{1, 0, 0, 2}, arma::Row<float>{1, 1, 2, 2});
    // The cut between 2 and 3 makes output 0 pure. The one-hot axis has no candidate: samples 2
    // and 3 are missing there and the others all hold its one category.
    EXPECT_EQ(r.nodes, (Nodes{thresholdSplit(0, 0, 2.5, 1, 2, 1), leaf(0), leaf(1)}));
    EXPECT_EQ(r.leafNodeStats, (Stats{{{2, 2}, {2, 4}}, {{12, 36}, {4, 8}}}));

    PairClassificationDiscretizer c(LearningCriterion::Entropy, continuousAxis(0), oneHotAxis({1}));
    train(c, X, arma::Mat<unsigned long long>{{0, 0, 1, 1}, {2, 0, 2, 1}}, {2, 3}, Growth{1, 0, 0, 2});
    EXPECT_EQ(c.leafNodeStats, (Stats{{{2, 0}, {1, 0, 1}}, {{0, 2}, {0, 1, 1}}}));
}

// Best first, the leaf split in a pass is the first whose gain beats every earlier leaf's, so
// a NaN gain ends the choice. A continuous axis (row 0) and a one-hot axis (rows 1, 2); squared
// error. The NaN target in the row-2 group makes every root score NaN, so the root takes its
// last candidate, row 2: left {0-3} (gain 1/440), right {4-6} (NaN), missing {7-10} (gain 10000/11).
TEST(PairCartGrowth, BestFirstStopsLookingAtANaNGain) {
    const arma::Mat<float> X = rows({{1, 2, 3, 4, 1, 2, 3, 1, 2, 3, 4},
                                     {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0}});
    const arma::Mat<float> y{{0, 0, 0.1f, 0.1f, 0, kNaN, 5, 0, 0, 100, 100}};
    PairRegressionDiscretizer d(LearningCriterion::SquaredError, continuousAxis(0), oneHotAxis({1, 2}));
    train(d, X, y, Growth{1, 0, 0, 3});
    EXPECT_EQ(d.nodes, (Nodes{categorySplit(1, 2, 1, 2, 3), thresholdSplit(0, 0, 2.5, 4, 5, 4), leaf(0), leaf(1),
                              leaf(2), leaf(3)}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{4, 5, 6}, {7, 8, 9, 10}, {0, 1}, {2, 3}}));
}

}  // namespace
