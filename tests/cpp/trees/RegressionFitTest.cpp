// Hand-computed regression fits and the per-node statistics of both criteria.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::LearningCriterion;
using mrv::RegressionMorvaneTree;
using mrv::test::featuresPerRow;
using mrv::test::flat;
using mrv::test::makeRegressor;
using mrv::test::rowMatrix;
using mrv::test::TreeOptions;
using mrv::test::unitWeights;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Default test options with only the criterion changed; absoluteError below does the same for the
// other criterion.
TreeOptions squaredError() {
    TreeOptions options;
    options.criterion = LearningCriterion::SquaredError;
    return options;
}

TreeOptions absoluteError() {
    TreeOptions options;
    options.criterion = LearningCriterion::AbsoluteError;
    return options;
}

TEST(RegressionFit, SquaredErrorSendsMissingValuesWithTheBranchTheyFit) {
    // Bins [1,2] (targets 0), [3,4] (targets 10) and the missing bin (targets 10). The missing
    // bin is held out of the descent and then placed where the objective is lowest: with the
    // 10s, which makes both branches pure.
    RegressionMorvaneTree tree = makeRegressor(squaredError());
    tree.fit(rowMatrix({1, 2, 3, 4, kNaN, kNaN}), rowMatrix({0, 0, 10, 10, 10, 10}), unitWeights(6),
             featuresPerRow(1));

    ASSERT_TRUE(tree.fitted);
    ASSERT_EQ(tree.numNodes(), 3u);
    const mrv::ShapeFunctionNode& root = tree.nodes[0];
    EXPECT_EQ(root.binToPartition, (std::vector<std::uint64_t>{0, 1, 1}));
    // The weighted variance of 0, 0, 10, 10, 10, 10 is 400/6 minus (40/6)², which gives 200/9.
    // Both children are pure, so the gain equals the root impurity.
    EXPECT_NEAR(root.impurity, 200.0 / 9, 1e-12);
    EXPECT_NEAR(root.gain, 200.0 / 9, 1e-12);
    using Stats = std::vector<std::vector<std::vector<double>>>;
    // Per bin, {Σy, Σy²} for the one output. The bin of 1 and 2 sums to zero; the bin of 3 and 4
    // and the missing bin each sum to 10+10 and 100+100.
    EXPECT_EQ(root.splitLeafStats, (Stats{{{0, 0}}, {{20, 200}}, {{20, 200}}}));
    EXPECT_TRUE(root.splitClassCounts.empty());
    // Entries are the root, then the left child, then the right child, in node order;
    // leafRegressionStats and leafPredictions follow the same order.
    EXPECT_EQ(tree.leafNumSamples, (std::vector<std::uint64_t>{6, 2, 4}));
    EXPECT_EQ(tree.leafRegressionStats,
              (std::vector<std::vector<float>>{{40, 400}, {0, 0}, {40, 400}}));
    ASSERT_EQ(tree.leafPredictions.size(), 3u);
    EXPECT_DOUBLE_EQ(tree.leafPredictions[0][0], 40.0 / 6);
    EXPECT_EQ(tree.leafPredictions[1], (std::vector<double>{0}));
    EXPECT_EQ(tree.leafPredictions[2], (std::vector<double>{10}));

    // 2.5 falls below the cut with 1 and 2. Both infinities go where NaN goes, so -inf reaches the
    // 10s and not the lowest bin.
    EXPECT_EQ(flat(tree.predict(rowMatrix({1.5f, 2.5f, 3, kNaN, kInf, -kInf}))),
              (std::vector<double>{0, 0, 10, 10, 10, 10}));
}

TEST(RegressionFit, SquaredErrorRootStatisticsAreWeightedPerOutput) {
    // One feature that cannot split (constant), two outputs, uneven weights.
    RegressionMorvaneTree tree = makeRegressor(squaredError());
    const arma::Mat<float> y({{1, 2, 4}, {-1, 0, 3}});
    tree.fit(rowMatrix({5, 5, 5}), y, arma::Row<float>({1, 2, 0.5f}), featuresPerRow(1));
    ASSERT_EQ(tree.numNodes(), 1u);
    EXPECT_EQ(tree.nOutputs, 2u);
    // Σw·y and Σw·y² per output.
    EXPECT_EQ(tree.leafRegressionStats[0], (std::vector<float>{7, 17, 0.5f, 5.5f}));
    // The mean per output is Σw·y over Σw = 3.5: 7/3.5 = 2 and 0.5/3.5 = 1/7.
    EXPECT_DOUBLE_EQ(tree.leafPredictions[0][0], 7.0 / 3.5);
    EXPECT_DOUBLE_EQ(tree.leafPredictions[0][1], 0.5 / 3.5);
    const double m0 = 7.0 / 3.5, m1 = 0.5 / 3.5;
    // Σw(y-m)² expanded as Σw·y² - 2m·Σw·y + m²·Σw, divided by Σw and summed over the outputs. For
    // output 0 that is (17 - 28 + 14)/3.5 = 6/7.
    const double expected = ((17 - (m0 + m0) * 7) + (m0 * 3.5) * m0) / 3.5 +
                            ((5.5 - (m1 + m1) * 0.5) + (m1 * 3.5) * m1) / 3.5;
    EXPECT_DOUBLE_EQ(tree.nodes[0].impurity, expected);
    // The constant feature leaves a single leaf, so any input, here 0, gets the root prediction.
    EXPECT_EQ(flat(tree.predict(rowMatrix({0}))), (std::vector<double>{m0, m1}));
}

TEST(RegressionFit, ZeroWeightsAndZeroSamplesPredictZero) {
    RegressionMorvaneTree zeroWeights = makeRegressor(squaredError());
    // With every weight zero the mean would be 0/0. The fit gives impurity 0 and prediction 0
    // instead.
    zeroWeights.fit(rowMatrix({1, 2, 3}), rowMatrix({3, 4, 9}), arma::Row<float>(3, arma::fill::zeros),
                    featuresPerRow(1));
    EXPECT_EQ(zeroWeights.numNodes(), 1u);
    EXPECT_EQ(zeroWeights.nodes[0].impurity, 0.0);
    EXPECT_EQ(zeroWeights.leafPredictions[0], (std::vector<double>{0}));

    for (const TreeOptions& options : {squaredError(), absoluteError()}) {
        RegressionMorvaneTree empty = makeRegressor(options);
        // No samples, one feature row and two target rows: the root is a leaf predicting 0 for
        // both outputs, and the one feature's importance is 0.
        empty.fit(arma::Mat<float>(1, 0), arma::Mat<float>(2, 0), arma::Row<float>(), featuresPerRow(1));
        ASSERT_TRUE(empty.fitted);
        EXPECT_EQ(empty.numNodes(), 1u);
        EXPECT_EQ(empty.leafNumSamples, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(empty.leafPredictions[0], (std::vector<double>{0, 0}));
        EXPECT_EQ(empty.nodes[0].impurity, 0.0);
        EXPECT_EQ(flat<double>(empty.featureImportance()), (std::vector<double>{0}));
    }
}

TEST(RegressionFit, SquaredErrorTakesNonFiniteTargetsAsArithmetic) {
    // A NaN target makes the root's sums and impurity NaN: the root is never tried.
    RegressionMorvaneTree withNaN = makeRegressor(squaredError());
    // The NaN impurity leaves the tree at one node, and the prediction carries the NaN.
    withNaN.fit(rowMatrix({1, 2, 3, 4}), rowMatrix({0, 0, kNaN, 5}), unitWeights(4), featuresPerRow(1));
    ASSERT_EQ(withNaN.numNodes(), 1u);
    EXPECT_TRUE(std::isnan(withNaN.nodes[0].impurity));
    EXPECT_TRUE(std::isnan(withNaN.predict(rowMatrix({1}))(0, 0)));

    RegressionMorvaneTree withInf = makeRegressor(squaredError());
    // (inf + 1)/2 is inf, so both the mean and the first sum are inf.
    withInf.fit(rowMatrix({1, 2}), rowMatrix({kInf, 1}), unitWeights(2), featuresPerRow(1));
    EXPECT_EQ(withInf.leafPredictions[0], (std::vector<double>{kInf}));
    EXPECT_EQ(withInf.leafRegressionStats[0][0], kInf);
}

TEST(RegressionFit, AbsoluteErrorRootIsTheWeightedMedian) {
    // Two equal weights, targets 1 and 3: the median is their mean, the deviation 1. The single
    // feature is constant, so the root stays a leaf without a branch search.
    RegressionMorvaneTree tree = makeRegressor(absoluteError());
    tree.fit(rowMatrix({7, 7}), rowMatrix({3, 1}), unitWeights(2), featuresPerRow(1));
    ASSERT_EQ(tree.numNodes(), 1u);
    EXPECT_EQ(tree.leafPredictions[0], (std::vector<double>{2}));
    EXPECT_EQ(tree.nodes[0].impurity, 1.0);
    // The absolute-error fit keeps no {Σy, Σy²} sums for its leaves.
    EXPECT_TRUE(tree.leafRegressionStats[0].empty());
    EXPECT_EQ(tree.leafNumSamples, (std::vector<std::uint64_t>{2}));
}

TEST(RegressionFit, AbsoluteErrorMedianOrdersNaNTargetsLast) {
    // NaN sorts after every number: with weights {1, 1, 5} the median element is the NaN.
    RegressionMorvaneTree tree = makeRegressor(absoluteError());
    // Sorted by target, the samples are 1 (weight 1), 2 (weight 1) and NaN (weight 5). Half of the
    // total 7 is 3.5, which is first reached only at the NaN.
    tree.fit(rowMatrix({7, 7, 7}), rowMatrix({kNaN, 2, 1}), arma::Row<float>({5, 1, 1}), featuresPerRow(1));
    EXPECT_TRUE(std::isnan(tree.leafPredictions[0][0]));
    RegressionMorvaneTree light = makeRegressor(absoluteError());
    // Sorted, the same targets carry weights 2, 1 and 0.5. Half of 3.5 is 1.75, already reached at
    // target 1 with weight 2.
    light.fit(rowMatrix({7, 7, 7}), rowMatrix({kNaN, 2, 1}), arma::Row<float>({0.5f, 1, 2}), featuresPerRow(1));
    EXPECT_EQ(light.leafPredictions[0], (std::vector<double>{1}));
}

TEST(RegressionFit, ImpurityAtNodeFollowsTheCriterion) {
    RegressionMorvaneTree tree = makeRegressor(squaredError());
    // The fit only provides a fitted tree. impurityAtNode is then asked about a hand-made node
    // holding samples 0 and 2, with targets 1 and 6.
    tree.fit(rowMatrix({1, 1, 1}), rowMatrix({1, 2, 6}), unitWeights(3), featuresPerRow(1));
    mrv::ShapeFunctionNode node;
    node.samples = arma::uvec({0, 2});
    const arma::Mat<float> y = rowMatrix({1, 2, 6});
    // Squared error: the mean is 3.5 and each target lies 2.5 from it, so the impurity is (6.25 +
    // 6.25)/2.
    EXPECT_DOUBLE_EQ(tree.impurityAtNode(y, node), 6.25);
    tree.criterion = LearningCriterion::AbsoluteError;
    // Absolute error: the median of two equal weights is their mean, 3.5, and the mean absolute
    // deviation is again 2.5.
    EXPECT_DOUBLE_EQ(tree.impurityAtNode(y, node), 2.5);
    // A criterion value that impurityAtNode does not handle makes it throw.
    tree.criterion = static_cast<LearningCriterion>(3);
    EXPECT_THROW(tree.impurityAtNode(y, node), std::invalid_argument);
}

TEST(RegressionFit, SquaredErrorChildrenSumTheirOwnSamples) {
    // A split node with three bins mapped to partitions {1, 0, 1}.
    RegressionMorvaneTree tree = makeRegressor(squaredError());
    tree.fit(rowMatrix({1, 1, 1, 1}), rowMatrix({1, 2, 3, 4}), unitWeights(4), featuresPerRow(1));
    // The fitted root is copied and given a split by hand. Sample 1 sits in bin 1 and goes to
    // partition 0; samples 0, 2 and 3 go to partition 1.
    mrv::ShapeFunctionNode node = tree.nodes[0];
    node.samples = arma::uvec({0, 1, 2, 3});
    node.sampleBins = {0, 1, 2, 2};
    node.binToPartition = {1, 0, 1};
    node.numChildren = 2;
    // The bins' sums disagree with the samples: a child's sums come from its samples.
    node.splitLeafStats = {{{9, 9}}, {{9, 9}}, {{9, 9}}};
    node.splitBinWeights = {5, 5, 5};
    const std::vector<mrv::ShapeFunctionNode> children = tree.makeChildren(node, rowMatrix({1, 2, 3, 4}));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].samples.n_elem, 1u);
    EXPECT_EQ(children[1].samples.n_elem, 3u);
    // makeChildren appends to the tree's leaf records. Child 1 holds targets 1, 3 and 4, so Σy = 8
    // and Σy² = 1 + 9 + 16 = 26.
    EXPECT_EQ(tree.leafRegressionStats.back(), (std::vector<float>{8, 26}));
    EXPECT_DOUBLE_EQ(tree.leafPredictions.back()[0], 8.0 / 3);
    // The root's 4 from the fit, then the children's 1 and 3.
    EXPECT_EQ(tree.leafNumSamples, (std::vector<std::uint64_t>{4, 1, 3}));
    EXPECT_DOUBLE_EQ(children[0].impurity, 0.0);

    // Two bin weights against three bin stats must throw runtime_error with exactly this message.
    node.splitBinWeights.pop_back();
    try {
        tree.makeChildren(node, rowMatrix({1, 2, 3, 4}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RegressionMorvaneTree::fit: splitBinWeights / splitLeafStats size mismatch");
    }
}

}  // namespace
