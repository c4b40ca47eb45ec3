// Re-choosing one node's router on hand-worked stumps: root 0 routes to leaf 1 (predicts class 0)
// and leaf 2 (predicts class 1), so every sample's admissible child is its label.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/discretizers/CategoricalDiscretizer.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "tao/ClassificationTaoAdapter.hpp"
#include "tao/NodeOptimization.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;

struct Stump {
    // X: one row per feature; the present router thresholds `presentRow` at `at`.
    Stump(arma::Mat<float> X_, std::vector<unsigned long long> labels, std::uint64_t presentRow,
          float at)
        : tree(emptyClassifier({2})), X(std::move(X_)) {
        addLeaves(tree, 3);
        makeInternal(tree, 0, {1, 2}, presentRow, X.n_rows, at);
        tree.classCounts = {predicting(0, 2), predicting(0, 2), predicting(1, 2)};
        y = arma::Mat<unsigned long long>(1, labels.size());
        for (std::size_t s = 0; s < labels.size(); ++s) y(0, s) = labels[s];
        w = arma::Row<float>(labels.size(), arma::fill::ones);
        adapter = std::make_unique<ClassificationTaoAdapter>(tree, X, y, w);
        samples = {{}, {}, {}};
        for (std::uint64_t s = 0; s < labels.size(); ++s) samples[0].push_back(s);
    }
    bool optimize(double lambda = 0.0, double pairScale = 1.1) {
        return optimizeNode(*adapter, samples, 0, lambda, pairScale);
    }
    // The child position of sample s at the root.
    std::uint64_t route(std::uint64_t s) const {
        std::vector<float> values;
        return routeAtNode(tree.nodes[0], X, s, values);
    }
    ClassificationMorvaneTree tree;
    arma::Mat<float> X;
    arma::Mat<unsigned long long> y;
    arma::Row<float> w;
    std::unique_ptr<ClassificationTaoAdapter> adapter;
    NodeSampleLists samples;
};

// Row 0 constant, rows 1 and 2 both separate the labels at 0.
Stump separableOnRowsOneAndTwo(std::uint64_t presentRow, float at) {
    const arma::Mat<float> X{{0, 0, 0, 0, 0, 0}, {-3, -2, -1, 1, 2, 3}, {-3, -2, -1, 1, 2, 3}};
    return Stump(X, {0, 0, 0, 1, 1, 1}, presentRow, at);
}

FeatureInfo continuousRow(unsigned long long row) {
    FeatureInfo info;
    info.indices = arma::Col<unsigned long long>{row};
    return info;
}

PairSpec pairOf(std::uint64_t a, std::uint64_t b) {
    return PairSpec{a, b, {continuousRow(a), continuousRow(b)}};
}

// An installed router keeps its splits (a categorical one its bin count too), not its training
// records: the node holds the per-bin figures.
void expectOnlyRoutingState(const ShapeFunctionNode& node) {
    const auto& router = dynamic_cast<const InnerDiscretizer<std::vector<double>>&>(*node.innerDiscretizer);
    EXPECT_TRUE(router.inSampleDiscretizations.empty());
    EXPECT_TRUE(router.leafNodeSampleCounts.empty());
    EXPECT_TRUE(router.leafNodeWeights.empty());
    const bool categorical =
        dynamic_cast<const mrv::CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>*>(
            &router) != nullptr ||
        dynamic_cast<const mrv::CategoricalDiscretizer<std::vector<double>, std::vector<float>>*>(&router) != nullptr;
    ASSERT_EQ(router.leafNodeStats.size(), categorical ? node.binToPartition.size() : 0u);
    for (const auto& bin : router.leafNodeStats) EXPECT_TRUE(bin.empty());
}

TEST(OptimizeNode, NothingToDo) {
    Stump f = separableOnRowsOneAndTwo(0, 0.5f);
    EXPECT_FALSE(optimizeNode(*f.adapter, f.samples, 1, 0.0, 1.1));  // a leaf

    NodeSampleLists none{{}, {}, {}};
    EXPECT_FALSE(optimizeNode(*f.adapter, none, 0, 0.0, 1.1));  // no sample reaches it

    f.tree.classCounts[2] = predicting(0, 2);  // both leaves predict 0: no care sample
    EXPECT_FALSE(f.optimize());
    f.tree.classCounts[2] = predicting(1, 2);

    f.tree.childIndices[0] = {1};  // one child
    EXPECT_FALSE(f.optimize());
    EXPECT_EQ(f.tree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{0}));
}

TEST(OptimizeNode, InstallsTheBestUnivariateRouterLowerRowOnTies) {
    Stump f = separableOnRowsOneAndTwo(0, 0.5f);  // sends everything to child 0
    const auto previous = f.tree.nodes[0].innerDiscretizer;
    ASSERT_TRUE(f.optimize());
    const ShapeFunctionNode& node = f.tree.nodes[0];
    EXPECT_EQ(node.splitFeature, 1u);
    EXPECT_EQ(node.logicalFeatures, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{0, 1, 0}));
    EXPECT_NE(node.innerDiscretizer, previous);
    EXPECT_EQ(node.gain, 0.25);
    EXPECT_EQ(node.numChildren, 2u);
    EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{3, 3, 0}));
    for (std::uint64_t s = 0; s < 6; ++s) EXPECT_EQ(f.route(s), f.y(0, s)) << s;
    expectOnlyRoutingState(node);
}

TEST(OptimizeNode, AnEquallyScoringCandidateNeverReplacesThePresentRouter) {
    Stump f = separableOnRowsOneAndTwo(2, 0.0f);  // already perfect
    const auto previous = f.tree.nodes[0].innerDiscretizer;
    EXPECT_FALSE(f.optimize());
    EXPECT_EQ(f.tree.nodes[0].innerDiscretizer, previous);
    EXPECT_EQ(f.tree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{2}));
}

TEST(OptimizeNode, PenaltyMakesTheConstantRouterWinAndItIsReinstalled) {
    Stump f = separableOnRowsOneAndTwo(1, 0.0f);
    f.tree.nodes[0].splitFeature = 1;
    // lambda * n / W = 1: every penalised router scores at most 0, the constant one 0.5.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(f.optimize(1.0)) << round;
        const ShapeFunctionNode& node = f.tree.nodes[0];
        EXPECT_TRUE(node.logicalFeatures.empty());
        EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{0}));
        EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{0, 0}));  // totals tie: child 0
        EXPECT_EQ(node.gain, 0.0);
        EXPECT_EQ(node.splitFeature, 1u);
        EXPECT_EQ(node.innerDiscretizer->numLeaves(), 1u);
        EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{6, 0}));
        for (std::uint64_t s = 0; s < 6; ++s) EXPECT_EQ(f.route(s), 0u);
        expectOnlyRoutingState(node);
    }
}

TEST(OptimizeNode, ConstantRouterStillRoutesWhenRowZeroHasNoFiniteValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const arma::Mat<float> X{{nan, nan, nan, nan}, {-2, -1, 1, 2}};
    Stump f(X, {1, 1, 1, 0}, 1, 0.0f);
    ASSERT_TRUE(f.optimize(1.0));
    const ShapeFunctionNode& node = f.tree.nodes[0];
    EXPECT_TRUE(node.innerDiscretizer->isTrained());
    EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{0, 4}));  // the missing bin
    for (std::uint64_t s = 0; s < 4; ++s) EXPECT_EQ(f.route(s), 1u);
}

// Weighted XOR on rows 0 and 1 (row 2 copies row 0): one threshold gets 5 of 7 right, a pair
// router all 7.
Stump xorStump() {
    const arma::Mat<float> X{{0, 0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 1, 1, 1}};
    return Stump(X, {0, 0, 0, 1, 1, 1, 0}, 0, 0.5f);
}

TEST(OptimizeNode, PairRouterBeatingEveryRowIsInstalledSmallerPairOnTies) {
    Stump f = xorStump();
    f.tree.nodes[0].pairCandidates = {pairOf(1, 2), pairOf(0, 1)};
    ASSERT_TRUE(f.optimize());
    const ShapeFunctionNode& node = f.tree.nodes[0];
    EXPECT_EQ(node.splitFeature, 0u);
    EXPECT_EQ(node.logicalFeatures, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(node.binToPartition.size(), node.innerDiscretizer->numLeaves());
    for (std::uint64_t s = 0; s < 7; ++s) EXPECT_EQ(f.route(s), f.y(0, s)) << s;
    expectOnlyRoutingState(node);

    // Its penalty decides against it once the pair scale is large enough: with lambda * n / W =
    // 0.1 the pair scores 1 - 0.4, below the present router's 5/7 - 0.1, which no row beats.
    Stump g = xorStump();
    g.tree.nodes[0].pairCandidates = {pairOf(0, 1)};
    EXPECT_FALSE(g.optimize(0.1, 4.0));
    EXPECT_EQ(g.tree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{0}));
}

TEST(OptimizeNode, UnivariateRouterWinsATieWithAPair) {
    const arma::Mat<float> X{{-2, -1, 1, 2}, {5, 6, 5, 6}};
    Stump f(X, {0, 0, 1, 1}, 1, 5.5f);
    f.tree.nodes[0].pairCandidates = {pairOf(0, 1)};
    ASSERT_TRUE(f.optimize());
    EXPECT_EQ(f.tree.nodes[0].logicalFeatures, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(f.tree.nodes[0].routingFeatures, (std::vector<std::uint64_t>{0}));
}

// Fails the refresh of an installed router, before or after the real refresh has written the
// node, scribbling over every field an installation touches in the second case.
class FailingRefresh : public ClassificationTaoAdapter {
public:
    FailingRefresh(Stump& f, bool afterWriting)
        : ClassificationTaoAdapter(f.tree, f.X, f.y, f.w), afterWriting(afterWriting) {}
    void refreshRouterStatistics(ShapeFunctionNode& node,
                                 const std::vector<std::uint64_t>& nodeSamples) override {
        ++calls;
        if (afterWriting) {
            ClassificationTaoAdapter::refreshRouterStatistics(node, nodeSamples);
            node.isLeaf = true;
            node.numChildren = 9;
            node.splitFeature = 9;
            node.logicalFeatures = {9};
            node.routingFeatures = {9};
            node.binToPartition.clear();
            node.innerDiscretizer.reset();
            node.gain = 9.0;
            node.splitLeafStats = {{{9.0}}};
        }
        throw std::runtime_error("refresh failed");
    }
    bool afterWriting;
    int calls = 0;
};

enum class Winner { Constant, Univariate, Pair };

class FailedInstallation : public ::testing::TestWithParam<std::tuple<Winner, bool>> {};

TEST_P(FailedInstallation, LeavesTheNodeExactlyAsItWas) {
    const auto [winner, afterWriting] = GetParam();
    // The constant router wins under the penalty over a present router on row 1; a row-1 router
    // beats a constant row 0; a pair beats every row on XOR.
    Stump f = winner == Winner::Pair
                  ? xorStump()
                  : separableOnRowsOneAndTwo(winner == Winner::Constant ? 1 : 0, 0.0f);
    if (winner == Winner::Pair) f.tree.nodes[0].pairCandidates = {pairOf(0, 1)};
    const double lambda = winner == Winner::Constant ? 1.0 : 0.0;
    ShapeFunctionNode& node = f.tree.nodes[0];
    node.splitBinSampleCounts = {1, 2, 3};
    node.splitBinWeights = {0.5, 1.5, 2.5};
    node.splitClassCounts = {{{1.0, 0.0}}, {{0.0, 2.0}}, {{0.0, 0.0}}};
    node.splitLeafStats = {{{4.0, 5.0}}};
    const ShapeFunctionNode before = node;
    std::vector<std::uint64_t> routes;
    for (std::uint64_t s = 0; s < f.X.n_cols; ++s) routes.push_back(f.route(s));

    FailingRefresh failing(f, afterWriting);
    expectError<std::runtime_error>([&] { optimizeNode(failing, f.samples, 0, lambda, 1.1); },
                                    "refresh failed");
    ASSERT_EQ(failing.calls, 1);  // a router was chosen and installed
    EXPECT_EQ(node.isLeaf, before.isLeaf);
    EXPECT_EQ(node.numChildren, before.numChildren);
    EXPECT_EQ(node.splitFeature, before.splitFeature);
    EXPECT_EQ(node.logicalFeatures, before.logicalFeatures);
    EXPECT_EQ(node.routingFeatures, before.routingFeatures);
    EXPECT_EQ(node.binToPartition, before.binToPartition);
    EXPECT_EQ(node.innerDiscretizer, before.innerDiscretizer);
    EXPECT_EQ(node.gain, before.gain);
    EXPECT_EQ(node.splitLeafStats, before.splitLeafStats);
    EXPECT_EQ(node.splitClassCounts, before.splitClassCounts);
    EXPECT_EQ(node.splitBinWeights, before.splitBinWeights);
    EXPECT_EQ(node.splitBinSampleCounts, before.splitBinSampleCounts);
    for (std::uint64_t s = 0; s < f.X.n_cols; ++s) EXPECT_EQ(f.route(s), routes[s]) << s;

    // The node is still one the refinement can work on.
    ASSERT_TRUE(f.optimize(lambda));
    EXPECT_NE(node.innerDiscretizer, before.innerDiscretizer);
}

const char* winnerName(Winner winner) {
    switch (winner) {
        case Winner::Constant: return "Constant";
        case Winner::Univariate: return "Univariate";
        case Winner::Pair: return "Pair";
    }
    return "?";
}

void PrintTo(Winner winner, std::ostream* os) { *os << winnerName(winner); }

std::string installationName(const ::testing::TestParamInfo<std::tuple<Winner, bool>>& info) {
    return std::string(winnerName(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "AfterWriting" : "BeforeWriting");
}

INSTANTIATE_TEST_SUITE_P(
    Winners, FailedInstallation,
    ::testing::Combine(::testing::Values(Winner::Constant, Winner::Univariate, Winner::Pair),
                       ::testing::Bool()),
    installationName);

}  // namespace
