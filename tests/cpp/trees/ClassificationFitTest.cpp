// Hand-computed classification fits, growth limits and the fit's input checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::test::featuresPerRow;
using mrv::test::flat;
using mrv::test::labelRow;
using mrv::test::makeClassifier;
using mrv::test::rowMatrix;
using mrv::test::TreeOptions;
using mrv::test::unitWeights;

using Counts = std::vector<std::vector<double>>;
// NaN sends a prediction through the missing-value bin, which is the last entry of each root's
// binToPartition.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Four samples, two per class, on one feature: the smallest case where one split leaves both
// children pure, so every stored count and score can be checked by hand.
TEST(ClassificationFit, TwoClassesOnOneFeatureSplitOnceIntoPureLeaves) {
    // Bins [1,2] {2,0}, [3,4] {0,2} and the empty missing bin; the missing bin joins branch 0,
    // the first of the two equally large branches.
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    tree.fit(rowMatrix({1, 2, 3, 4}), labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));

    ASSERT_TRUE(tree.fitted);
    ASSERT_EQ(tree.numNodes(), 3u);
    const mrv::ShapeFunctionNode& root = tree.nodes[0];
    EXPECT_FALSE(root.isLeaf);
    EXPECT_EQ(root.numChildren, 2u);
    EXPECT_EQ(root.binToPartition, (std::vector<std::uint64_t>{0, 1, 0}));
    EXPECT_EQ(root.routingFeatures, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(root.logicalFeatures, (std::vector<std::uint64_t>{0}));
    // The root impurity 0.5 is 1 - (2/4)^2 - (2/4)^2 for the class counts {2,2}. Both children
    // have impurity 0, so the gain is 0.5 - 0 = 0.5, which is also the tree's totalGain.
    EXPECT_DOUBLE_EQ(root.impurity, 0.5);
    EXPECT_DOUBLE_EQ(root.gain, 0.5);
    // Per-bin class counts are indexed by bin, then output, then class. The three bins match
    // binToPartition's three entries, and the last one is the missing bin, which holds no samples.
    EXPECT_EQ(root.splitClassCounts, (std::vector<Counts>{{{2, 0}}, {{0, 2}}, {{0, 0}}}));
    EXPECT_EQ(root.splitBinSampleCounts, (std::vector<std::uint64_t>{2, 2, 0}));
    EXPECT_EQ(root.splitBinWeights, (std::vector<double>{2, 2, 0}));
    ASSERT_TRUE(root.innerDiscretizer);
    EXPECT_EQ(tree.childIndices[0], (std::vector<std::uint64_t>{1, 2}));
    // classCounts is indexed by node id: the root holds all four samples, child 1 the class-0 pair
    // and child 2 the class-1 pair.
    EXPECT_EQ(tree.classCounts, (std::vector<Counts>{{{2, 2}}, {{2, 0}}, {{0, 2}}}));
    for (std::uint64_t k = 1; k < 3; ++k) {
        EXPECT_TRUE(tree.nodes[k].isLeaf);
        EXPECT_EQ(tree.nodes[k].id, k);
        EXPECT_EQ(tree.nodes[k].depth, 1u);
        EXPECT_EQ(tree.nodes[k].impurity, 0.0);
        EXPECT_FALSE(tree.nodes[k].innerDiscretizer);
        EXPECT_TRUE(tree.childIndices[k].empty());
    }
    // After the fit, no node keeps its sample list or its per-sample bins.
    for (const mrv::ShapeFunctionNode& node : tree.nodes) {
        EXPECT_TRUE(node.samples.is_empty());
        EXPECT_TRUE(node.sampleBins.empty());
    }
    // The single feature made the only split, so it holds all of the normalised importance.
    EXPECT_EQ(flat<double>(tree.featureImportance()),
              (std::vector<double>{1.0}));
    EXPECT_DOUBLE_EQ(tree.totalGain, 0.5);

    // 1.5 and 2.5 fall in the first bin and go to branch 0, while 3.5 goes to branch 1. NaN takes
    // the missing bin, which the map also sends to branch 0.
    const arma::Mat<unsigned long long> labels = tree.predict(rowMatrix({1.5f, 3.5f, 2.5f, kNaN}));
    EXPECT_EQ(flat(labels),
              (std::vector<unsigned long long>{0, 1, 0, 0}));
}

// The classes alternate over four bins, so no single threshold separates them. The map must send
// bins 0 and 2 to one branch and bins 1 and 3 to the other.
TEST(ClassificationFit, FourAlternatingBinsGroupIntoTwoNonContiguousBranches) {
    TreeOptions options;
    // With smartInit off, the seed map is built round robin.
    options.cd.smartInit = false;
    ClassificationMorvaneTree tree = makeClassifier(options);
    tree.fit(rowMatrix({1, 1, 2, 2, 3, 3, 4, 4}), labelRow({0, 0, 1, 1, 0, 0, 1, 1}), unitWeights(8),
             featuresPerRow(1));

    ASSERT_EQ(tree.numNodes(), 3u);
    EXPECT_EQ(tree.nodes[0].binToPartition, (std::vector<std::uint64_t>{0, 1, 0, 1, 0}));
    EXPECT_EQ(tree.classCounts[1], (Counts{{4, 0}}));
    EXPECT_EQ(tree.classCounts[2], (Counts{{0, 4}}));
    // 3 lies in the third bin (class 0) and 2 in the second (class 1). 4.5, above every bin, gets
    // label 1, the label of the last bin's branch. 0, below every bin, gets label 0, that of the
    // first. NaN goes through the missing bin to branch 0.
    const arma::Mat<unsigned long long> labels = tree.predict(rowMatrix({3, 2, 4.5f, 0, kNaN}));
    EXPECT_EQ(flat(labels),
              (std::vector<unsigned long long>{0, 1, 1, 0, 0}));
}

TEST(ClassificationFit, SmartInitialisationAndRoundRobinSeedDifferentMaps) {
    // Inner bins (at most three leaves) {3,0}, {1,1}, {0,4} and the empty missing bin. Without
    // coordinate descent the seed is the map: round robin puts the two pure bins together,
    // k-means groups the class-0 bins against the class-1 bin.
    const arma::Mat<float> X = rowMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const arma::Mat<unsigned long long> y = labelRow({0, 0, 0, 1, 0, 1, 1, 1, 1});
    TreeOptions options;
    // The inner discretizer is capped at three bins, outer depth 1 allows a single split, and zero
    // coordinate-descent iterations leave the seed map as it is.
    options.inner.maxLeafNodes = 3;
    options.outer.maxDepth = 1;
    options.cd.maxIters = 0;

    options.cd.smartInit = false;
    ClassificationMorvaneTree roundRobin = makeClassifier(options);
    roundRobin.fit(X, y, unitWeights(9), featuresPerRow(1));
    options.cd.smartInit = true;
    ClassificationMorvaneTree smart = makeClassifier(options);
    smart.fit(X, y, unitWeights(9), featuresPerRow(1));

    EXPECT_EQ(roundRobin.nodes[0].binToPartition, (std::vector<std::uint64_t>{0, 1, 0, 0}));
    EXPECT_EQ(smart.nodes[0].binToPartition, (std::vector<std::uint64_t>{0, 0, 1, 0}));
    // Round robin puts bins 0 and 2 in branch 0, giving {3,0}+{0,4} = {3,4}. K-means puts bins 0
    // and 1 and the missing bin there, giving {3,0}+{1,1} = {4,1}.
    EXPECT_EQ(roundRobin.classCounts[1], (Counts{{3, 4}}));
    EXPECT_EQ(smart.classCounts[1], (Counts{{4, 1}}));
    // The root impurity for {4,5} is 1 - (16+25)/81 = 40/81. Branch {3,4} weighs 7/9 with impurity
    // 24/49, and branch {1,1} weighs 2/9 with impurity 0.5, so the children add up to 24/63 + 7/63
    // = 31/63.
    EXPECT_NEAR(roundRobin.nodes[0].gain, 40.0 / 81 - 31.0 / 63, 1e-12);
    // Branch {4,1} weighs 5/9 with impurity 1 - (16+1)/25 = 0.32; branch {0,4} is pure and adds
    // nothing.
    EXPECT_NEAR(smart.nodes[0].gain, 40.0 / 81 - 5.0 / 9 * 0.32, 1e-12);
}

TEST(ClassificationFit, MultiOutputKeepsPerOutputClassCounts) {
    TreeOptions options;
    // One class count per output: two classes for the first output, three for the second.
    options.numClasses = {2, 3};
    ClassificationMorvaneTree tree = makeClassifier(options);
    arma::Mat<unsigned long long> y(2, 4);
    y.row(0) = arma::Row<unsigned long long>({0, 0, 1, 1});
    y.row(1) = arma::Row<unsigned long long>({0, 0, 2, 2});
    tree.fit(rowMatrix({1, 2, 3, 4}), y, unitWeights(4), featuresPerRow(1));

    EXPECT_EQ(tree.nOutputs, 2u);
    EXPECT_EQ(tree.classesPerOutput, (std::vector<std::uint64_t>{2, 3}));
    ASSERT_EQ(tree.numNodes(), 3u);
    // Each output's root counts ({2,2} and {2,0,2}) are split evenly between two classes, giving
    // 0.5 each, and the node impurity is their sum.
    EXPECT_DOUBLE_EQ(tree.nodes[0].impurity, 1.0);  // 0.5 per output
    EXPECT_EQ(tree.classCounts[0], (Counts{{2, 2}, {2, 0, 2}}));
    EXPECT_EQ(tree.classCounts[2], (Counts{{0, 2}, {0, 0, 2}}));

    const arma::Mat<float> X = rowMatrix({0, 5});
    // Labels come sample by sample, one value per output: sample 0 gives {0,0} and sample 1 gives
    // {1,2}.
    EXPECT_EQ(flat(tree.predict(X)),
              (std::vector<unsigned long long>{0, 0, 1, 2}));
    // predictProba returns one matrix per output, with a row per class and a column per sample.
    // Output 1's two columns are one-hot at classes 0 and 2.
    const std::vector<arma::Mat<float>> proba = tree.predictProba(X);
    ASSERT_EQ(proba.size(), 2u);
    EXPECT_EQ(proba[0].n_rows, 2u);
    EXPECT_EQ(proba[1].n_rows, 3u);
    EXPECT_EQ(flat(proba[1]),
              (std::vector<float>{1, 0, 0, 0, 0, 1}));
}

// A numClasses list of length one is repeated for each of the three label rows.
TEST(ClassificationFit, OneClassCountIsSharedByEveryOutput) {
    TreeOptions options;
    options.numClasses = {3};
    ClassificationMorvaneTree tree = makeClassifier(options);
    tree.fit(rowMatrix({1, 2}), arma::Mat<unsigned long long>(3, 2, arma::fill::zeros), unitWeights(2),
             featuresPerRow(1));
    EXPECT_EQ(tree.classesPerOutput, (std::vector<std::uint64_t>{3, 3, 3}));
    EXPECT_EQ(tree.numNodes(), 1u);  // pure: nothing is tried
}

// X has two features and no columns, so the root has no samples and nothing to split.
TEST(ClassificationFit, ZeroSamplesGiveOneEmptyLeaf) {
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    tree.fit(arma::Mat<float>(2, 0), arma::Mat<unsigned long long>(1, 0), arma::Row<float>(),
             featuresPerRow(2));
    ASSERT_TRUE(tree.fitted);
    ASSERT_EQ(tree.numNodes(), 1u);
    EXPECT_TRUE(tree.nodes[0].isLeaf);
    EXPECT_EQ(tree.nodes[0].impurity, 0.0);
    EXPECT_EQ(tree.classCounts[0], (Counts{{0, 0}}));
    EXPECT_EQ(flat<double>(tree.featureImportance()),
              (std::vector<double>{0, 0}));
    EXPECT_EQ(tree.predict(arma::Mat<float>(2, 0)).n_cols, 0u);
    // A 0-by-2 input still has two samples. The leaf's counts {0,0} give each of the two classes
    // probability 0.5 for every sample.
    const std::vector<arma::Mat<float>> proba = tree.predictProba(arma::Mat<float>(0, 2));
    EXPECT_EQ(flat(proba[0]), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

// Equal values give a single bin, so no branching exists. The root keeps the impurity of {2,2},
// and the feature earns no importance.
TEST(ClassificationFit, ConstantFeatureLeavesTheRootALeaf) {
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    tree.fit(rowMatrix({2, 2, 2, 2}), labelRow({0, 1, 0, 1}), unitWeights(4), featuresPerRow(1));
    ASSERT_EQ(tree.numNodes(), 1u);
    EXPECT_TRUE(tree.nodes[0].isLeaf);
    EXPECT_DOUBLE_EQ(tree.nodes[0].impurity, 0.5);
    EXPECT_EQ(flat<double>(tree.featureImportance()),
              (std::vector<double>{0.0}));
}

TEST(ClassificationFit, NoLogicalFeaturesGiveOneLeafAndEmptyImportance) {
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    // An empty feature list leaves nothing to try. Importance has one entry per logical feature,
    // so it is empty.
    tree.fit(rowMatrix({1, 2, 3}), labelRow({0, 1, 1}), unitWeights(3), {});
    EXPECT_EQ(tree.numNodes(), 1u);
    EXPECT_TRUE(tree.featureImportance().is_empty());
}

TEST(ClassificationFit, EqualScoresKeepTheFeatureTriedFirst) {
    // Rows 0 and 1 are the same feature: both branchings score alike.
    arma::Mat<float> X(2, 4);
    X.row(0) = arma::Row<float>({1, 2, 3, 4});
    X.row(1) = X.row(0);
    // Both orders of the bagging list are tried; the stub returns its fixed order whatever
    // candidates and engine it is given.
    for (const std::vector<std::uint64_t>& order :
         {std::vector<std::uint64_t>{0, 1}, std::vector<std::uint64_t>{1, 0}}) {
        TreeOptions options;
        options.bagging = [order](std::span<const std::uint64_t>, mrv::Mt19937_64&) { return order; };
        ClassificationMorvaneTree tree = makeClassifier(options);
        tree.fit(X, labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(2));
        // The tie goes to whichever feature the bagging list names first, and that feature takes
        // all of the importance.
        EXPECT_EQ(tree.nodes[0].splitFeature, order[0]);
        EXPECT_EQ(tree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{order[0]}));
        arma::vec expected(2, arma::fill::zeros);
        expected[order[0]] = 1.0;
        EXPECT_EQ(flat<double>(tree.featureImportance()),
                  flat<double>(expected));
    }
}

// A bagging result naming feature 5 when only feature 0 exists makes the fit throw out_of_range
// and leaves the tree unfitted.
TEST(ClassificationFit, BaggingListEntriesMustBeFeatureIds) {
    TreeOptions options;
    options.bagging = [](std::span<const std::uint64_t>, mrv::Mt19937_64&) {
        return std::vector<std::uint64_t>{5};
    };
    ClassificationMorvaneTree tree = makeClassifier(options);
    EXPECT_THROW(tree.fit(rowMatrix({1, 2}), labelRow({0, 1}), unitWeights(2), featuresPerRow(1)),
                 std::out_of_range);
    EXPECT_FALSE(tree.fitted);
}

// Eight samples that a tree with unlimited growth splits into four pure leaves: bins of the
// root's router are the four class runs, and each branch of the root's split still mixes classes.
struct GrowthLimitCase {
    const char* name;
    // The outer leaf budget; the "Unlimited" case passes 0 here and in maxDepth for no limit.
    std::uint64_t maxLeafNodes;
    std::uint64_t maxDepth;
    std::uint64_t expectedLeaves;
    // The expected number of calls to the counting bagging function, which the test reads as the
    // number of nodes tried for a split.
    int expectedTriedNodes;
};

class ClassificationGrowthLimits : public ::testing::TestWithParam<GrowthLimitCase> {};

TEST_P(ClassificationGrowthLimits, LimitTheTreeAndTheTriedNodes) {
    const GrowthLimitCase& c = GetParam();
    auto calls = std::make_shared<int>(0);
    TreeOptions options;
    // Four classes, one per run of labels; the runs have lengths 1, 2, 3 and 4.
    options.numClasses = {4};
    options.outer.maxLeafNodes = c.maxLeafNodes;
    options.outer.maxDepth = c.maxDepth;
    options.bagging = mrv::test::countingBagging(calls);
    ClassificationMorvaneTree tree = makeClassifier(options);
    // Class runs with different sizes, so that no two groupings tie.
    tree.fit(rowMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), labelRow({0, 1, 1, 2, 2, 2, 3, 3, 3, 3}),
             unitWeights(10), featuresPerRow(1));

    std::uint64_t leaves = 0;
    for (const mrv::ShapeFunctionNode& node : tree.nodes) {
        if (node.isLeaf) {
            ++leaves;
            // A leaf never keeps a discretizer, even a node that was tried but not split.
            EXPECT_FALSE(node.innerDiscretizer);
        }
    }
    EXPECT_EQ(leaves, c.expectedLeaves);
    EXPECT_EQ(*calls, c.expectedTriedNodes);
}

// Without limits, the root and its two mixed children are each tried once, giving four pure
// leaves. Pure nodes are never tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassificationGrowthLimits,
    ::testing::Values(GrowthLimitCase{"Unlimited", 0, 0, 4, 3},
                      // The root is tried but never split.
                      GrowthLimitCase{"BudgetOne", 1, 0, 1, 1},
                      // One split; its impure child is still tried when pushed.
                      GrowthLimitCase{"BudgetTwo", 2, 0, 2, 2},
                      // The root's children are at the depth limit: not even tried.
                      GrowthLimitCase{"DepthOne", 0, 1, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// With a budget of one leaf, the tried root is stored as a plain leaf: no discretizer, map or
// children, and no gain added to totalGain.
TEST(ClassificationFit, BudgetOfOneKeepsTheStoredRootLeaf) {
    TreeOptions options;
    options.outer.maxLeafNodes = 1;
    ClassificationMorvaneTree tree = makeClassifier(options);
    tree.fit(rowMatrix({1, 2, 3, 4}), labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    ASSERT_EQ(tree.numNodes(), 1u);
    EXPECT_TRUE(tree.nodes[0].isLeaf);
    EXPECT_FALSE(tree.nodes[0].innerDiscretizer);
    EXPECT_TRUE(tree.nodes[0].binToPartition.empty());
    EXPECT_TRUE(tree.childIndices[0].empty());
    EXPECT_EQ(tree.totalGain, 0.0);
}

struct MinLeafCase {
    std::uint64_t minLeafSize;
    // 1 when the root passes the size check and is tried, 0 when it is rejected.
    int expectedTriedNodes;
};

class ClassificationMinLeafSize : public ::testing::TestWithParam<MinLeafCase> {};

// Four samples: the root is tried only when 4 >= 2 x minLeafSize, which must not wrap for
// sizes near 2^64.
TEST_P(ClassificationMinLeafSize, RootIsTriedOnlyWithTwiceTheMinimum) {
    auto calls = std::make_shared<int>(0);
    TreeOptions options;
    options.outer.minLeafSize = GetParam().minLeafSize;
    options.bagging = mrv::test::countingBagging(calls);
    ClassificationMorvaneTree tree = makeClassifier(options);
    tree.fit(rowMatrix({1, 2, 3, 4}), labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    EXPECT_EQ(*calls, GetParam().expectedTriedNodes);
    // A tried root on this data splits into two pure leaves, giving three nodes; an untried root
    // stays the only node.
    EXPECT_EQ(tree.numNodes(), GetParam().expectedTriedNodes == 1 ? 3u : 1u);
}

// Size 2 passes because 4 >= 4, and size 3 fails because 4 < 6. Doubling 2^63 or more would wrap a
// 64-bit product to a small value (2^63 doubles to 0), so these cases expect the root to stay
// untried.
INSTANTIATE_TEST_SUITE_P(Cases, ClassificationMinLeafSize,
                         ::testing::Values(MinLeafCase{2, 1}, MinLeafCase{3, 0},
                                           MinLeafCase{(std::uint64_t{1} << 63), 0},
                                           MinLeafCase{(std::uint64_t{1} << 63) + 1, 0},
                                           MinLeafCase{std::numeric_limits<std::uint64_t>::max(), 0}));

TEST(ClassificationFit, OneTriedFeatureGivesNoPair) {
    TreeOptions options;
    // Asks for pair candidates among the tried features.
    options.pairwiseCandidates = 1;
    arma::Mat<float> X(2, 4);
    X.row(0) = arma::Row<float>({1, 2, 3, 4});
    X.row(1) = arma::Row<float>({4, 3, 2, 1});

    // The fit goes on as without pairs.
    ClassificationMorvaneTree oneFeature = makeClassifier(options);
    // Row 1 of X is not listed as a feature, so only one feature exists and no pair can form.
    oneFeature.fit(X, labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    EXPECT_EQ(oneFeature.numNodes(), 3u);
    EXPECT_TRUE(oneFeature.nodes[0].pairCandidates.empty());
}

// A categorical feature whose values 0 and 1 match the labels still splits the root into two
// leaves.
TEST(ClassificationFit, CategoricalFeaturesFitThroughTheirFactory) {
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    std::vector<mrv::FeatureInfo> features = featuresPerRow(1);
    features[0].type = mrv::FeatureType::Categorical;
    tree.fit(rowMatrix({0, 1, 0, 1}), labelRow({0, 1, 0, 1}), unitWeights(4), features);
    EXPECT_TRUE(tree.fitted);
    EXPECT_EQ(tree.numNodes(), 3u);
}

}  // namespace
