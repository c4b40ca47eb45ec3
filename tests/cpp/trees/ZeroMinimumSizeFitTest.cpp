// Fits with minimum leaf sizes of 0, outer and inner: every split the tree keeps must send its
// samples into at least two branches, so that each child holds fewer samples than its parent and
// growth ends without a depth limit. The depth caps below only bound a failing run.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::FeatureInfo;
using mrv::FeatureType;
using mrv::LearningCriterion;
using mrv::MorvaneTree;
using mrv::test::TreeOptions;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

FeatureInfo categoricalFeature(std::vector<unsigned long long> rows) {
    return FeatureInfo{FeatureType::Categorical, arma::Col<unsigned long long>(rows)};
}

// Per internal node: the samples of each partition, from the per-bin counts and the map.
void expectEverySplitProgresses(const MorvaneTree& tree) {
    ASSERT_TRUE(tree.fitted);
    for (std::uint64_t k = 0; k < tree.nodes.size(); ++k) {
        const mrv::ShapeFunctionNode& node = tree.nodes[k];
        if (node.isLeaf) continue;
        std::vector<std::uint64_t> perPartition(node.numChildren, 0);
        std::uint64_t total = 0;
        for (std::size_t b = 0; b < node.binToPartition.size(); ++b) {
            perPartition.at(node.binToPartition[b]) += node.splitBinSampleCounts.at(b);
            total += node.splitBinSampleCounts[b];
        }
        for (std::uint64_t p = 0; p < perPartition.size(); ++p) {
            EXPECT_LT(perPartition[p], total) << "node " << k << " sends all its samples to branch " << p;
        }
    }
}

TreeOptions zeroMinimumOptions(LearningCriterion criterion, std::uint64_t numPartitions) {
    TreeOptions options;
    options.criterion = criterion;
    options.numClasses = {3};
    options.numPartitions = numPartitions;
    options.outer = mrv::TreeGrowthParams{0, 1e-7, 0, 0, 0.0};
    options.inner = mrv::TreeGrowthParams{0, 1e-7, 0, 0, 0.0};
    return options;
}

// Two fits that used to repeat one split without end. The data: a feature of three
// values and a categorical feature never active, whose router keeps every sample in one bin;
// rounding in the squared-error sums gave that one-branch grouping a positive gain. And three
// categories holding the same targets: the branch search groups all three bins into one branch,
// which rounding again scores below the node.
TEST(ZeroMinimumSizeFit, SingleBranchGroupingIsNoSplit) {
    struct Case {
        const char* name;
        arma::Mat<float> X;
        arma::Mat<float> y;
        std::vector<FeatureInfo> features;
        std::uint64_t numPartitions;
        double minGainSplit;
    };
    arma::Mat<float> deadCategory(2, 8);
    for (arma::uword s = 0; s < 8; ++s) {
        deadCategory(0, s) = static_cast<float>(s % 3);
        deadCategory(1, s) = kNaN;
    }
    arma::Mat<float> threeCategories(3, 9, arma::fill::zeros);
    for (arma::uword s = 0; s < 9; ++s) threeCategories(s / 3, s) = 1.0f;
    const Case cases[] = {
        {"DeadCategory", deadCategory,
         arma::Mat<float>{{355078.40625f, 1208357.0f, 307184.59375f, 895475.0625f, 1085631.0f, -224997.71875f,
                           597661.875f, -862267.0625f},
                          {-862188.0625f, 394546.1875f, 208442.625f, -153046.140625f, -525914.3125f,
                           -680505.1875f, 35884.24609375f, 2001880.0f}},
         {mrv::test::continuousFeature({0}), categoricalFeature({1})}, 2, 1e-7},
        {"SameTargetsPerCategory", threeCategories,
         arma::Mat<float>{{102199.9609375f, 41686.09375f, 1918542.0f, 1918542.0f, 41686.09375f, 102199.9609375f,
                           102199.9609375f, 41686.09375f, 1918542.0f}},
         {categoricalFeature({0, 1, 2})}, 3, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options = zeroMinimumOptions(LearningCriterion::SquaredError, c.numPartitions);
        options.outer.minGainSplit = c.minGainSplit;
        options.inner.minGainSplit = c.minGainSplit;
        options.outer.maxDepth = 64;
        mrv::RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
        tree.fit(c.X, c.y, mrv::test::unitWeights(c.X.n_cols), c.features);
        expectEverySplitProgresses(tree);
        for (const mrv::ShapeFunctionNode& node : tree.nodes) EXPECT_LT(node.depth, c.X.n_cols);
    }
}

struct ZeroMinimumCase {
    const char* name;
    LearningCriterion criterion;
    std::uint64_t numPartitions;
    std::uint64_t pairwiseCandidates;
};

class ZeroMinimumRandomFits : public ::testing::TestWithParam<ZeroMinimumCase> {};

// Tiny random data: a continuous feature with few values and some missing, a categorical
// feature whose third column is never active, one whose only column is missing everywhere, and
// large targets (two outputs) whose sums round. Gains of 0 are allowed everywhere.
TEST_P(ZeroMinimumRandomFits, EverySplitLeavesEachChildSmaller) {
    const ZeroMinimumCase& c = GetParam();
    for (std::uint64_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 engine(seed);
        const arma::uword n = 2 + seed % 11;
        arma::Mat<float> X(5, n, arma::fill::zeros);
        arma::Mat<float> targets(2, n);
        arma::Mat<unsigned long long> labels(2, n);
        for (arma::uword s = 0; s < n; ++s) {
            X(0, s) = engine() % 6 == 0 ? kNaN : static_cast<float>(engine() % 3);
            const std::uint64_t category = engine() % 3;  // 2: no column active
            if (category < 2) X(1 + category, s) = 1.0f;
            X(4, s) = kNaN;
            for (arma::uword o = 0; o < 2; ++o) {
                targets(o, s) = (static_cast<float>(engine() % 2000001) - 1e6f) * 1.37f;
                labels(o, s) = engine() % 3;
            }
        }
        const arma::Row<float> w = mrv::test::unitWeights(n);
        const std::vector<FeatureInfo> features{mrv::test::continuousFeature({0}), categoricalFeature({1, 2, 3}),
                                                categoricalFeature({4})};
        TreeOptions options = zeroMinimumOptions(c.criterion, c.numPartitions);
        options.outer.minGainSplit = 0.0;
        options.inner.minGainSplit = 0.0;
        options.outer.maxDepth = 40;
        options.pairwiseCandidates = c.pairwiseCandidates;
        options.randomState = seed;
        if (c.criterion == LearningCriterion::Gini || c.criterion == LearningCriterion::Entropy) {
            mrv::ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
            tree.fit(X, labels, w, features);
            expectEverySplitProgresses(tree);
        } else {
            mrv::RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
            tree.fit(X, targets, w, features);
            expectEverySplitProgresses(tree);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroMinimumRandomFits,
    ::testing::Values(ZeroMinimumCase{"SquaredError", LearningCriterion::SquaredError, 2, 0},
                      ZeroMinimumCase{"SquaredErrorThreeWays", LearningCriterion::SquaredError, 3, 0},
                      ZeroMinimumCase{"SquaredErrorPairs", LearningCriterion::SquaredError, 2, 2},
                      ZeroMinimumCase{"AbsoluteError", LearningCriterion::AbsoluteError, 2, 0},
                      ZeroMinimumCase{"AbsoluteErrorPairs", LearningCriterion::AbsoluteError, 3, 2},
                      ZeroMinimumCase{"Gini", LearningCriterion::Gini, 2, 0},
                      ZeroMinimumCase{"GiniPairs", LearningCriterion::Gini, 4, 2},
                      ZeroMinimumCase{"Entropy", LearningCriterion::Entropy, 3, 0}),
    [](const ::testing::TestParamInfo<ZeroMinimumCase>& info) { return std::string(info.param.name); });

}  // namespace
