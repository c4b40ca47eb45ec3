// Node samples and the sweep driver: routing order, visiting order, and when sweeps stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tao/ClassificationTaoAdapter.hpp"
#include "tao/Sweeps.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"
#include "tests/cpp/trees/InterruptAt.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;

// Forwards to a real adapter and records which nodes were reduced and how often leaves refreshed.
class RecordingAdapter : public TaoAdapter {
public:
    // Holds a reference to inner, which must outlive this adapter; every query passes straight
    // through, so the refinement behaves as it would with inner alone.
    explicit RecordingAdapter(TaoAdapter& inner) : inner(inner) {}
    std::vector<ShapeFunctionNode>& nodes() override { return inner.nodes(); }
    const std::vector<std::vector<std::uint64_t>>& children() const override { return inner.children(); }
    std::uint64_t rootIndex() const override { return inner.rootIndex(); }
    const arma::Mat<float>& features() const override { return inner.features(); }
    std::uint64_t featureCount() const override { return inner.featureCount(); }
    const arma::Row<float>& sampleWeights() const override { return inner.sampleWeights(); }
    LearningCriterion treeCriterion() const override { return inner.treeCriterion(); }
    LearningCriterion routerCriterion() const override { return inner.routerCriterion(); }
    const TreeGrowthParams& routerSettings() const override { return inner.routerSettings(); }
    TaoReducedProblem buildReducedProblem(const std::vector<std::uint64_t>& nodeSamples,
                                          const std::vector<std::uint64_t>& nodeChildren) override {
        // The child list identifies the node being reduced, since each internal node here has its
        // own children.
        reduced.push_back(nodeChildren);
        return inner.buildReducedProblem(nodeSamples, nodeChildren);
    }
    void refreshLeaves(const NodeSampleLists& lists) override {
        // Counting refreshes lets the tests tell which sweeps changed something.
        ++refreshes;
        inner.refreshLeaves(lists);
    }
    void refreshRouterStatistics(ShapeFunctionNode& node,
                                 const std::vector<std::uint64_t>& nodeSamples) override {
        inner.refreshRouterStatistics(node, nodeSamples);
    }

    TaoAdapter& inner;
    std::vector<std::vector<std::uint64_t>> reduced;  // the child list of each reduced node
    int refreshes = 0;
};

// Root 0 -> internal 1 (leaves 3, 4) and internal 2 (leaves 5, 6), all on X's one row; every
// sample already reaches a leaf predicting its label.
struct TwoLevels {
    TwoLevels() : tree(emptyClassifier({2})) {
        addLeaves(tree, 7);
        // Worked: the root cuts at 0, node 1 at -2 and node 2 at 2, so -3 goes 0 -> 1 -> 3
        // (predicts 0), -1 goes 0 -> 1 -> 4 (predicts 1), 1 goes 0 -> 2 -> 5 (predicts 0) and 3
        // goes 0 -> 2 -> 6 (predicts 1), matching labels 0, 1, 0, 1.
        makeInternal(tree, 0, {1, 2}, 0, 1, 0.0f);
        makeInternal(tree, 1, {3, 4}, 0, 1, -2.0f);
        makeInternal(tree, 2, {5, 6}, 0, 1, 2.0f);
        tree.classCounts = {predicting(0, 2), predicting(0, 2), predicting(0, 2), predicting(0, 2),
                            predicting(1, 2), predicting(0, 2), predicting(1, 2)};
    }
    ClassificationMorvaneTree tree;
    const arma::Mat<float> X = floatRow({-3.0f, -1.0f, 1.0f, 3.0f});
    const arma::Mat<unsigned long long> y = labelRow({0, 1, 0, 1});
    const arma::Row<float> w = arma::Row<float>(4, arma::fill::ones);
};

TEST(ComputeNodeSamples, RoutesEverySampleBreadthFirstInOrder) {
    TwoLevels f;
    // Each list keeps its samples in ascending order, and each leaf gets exactly one sample
    // because every threshold separates the four values.
    const NodeSampleLists lists = computeNodeSamples(f.tree.nodes, f.tree.childIndices, 0, f.X);
    EXPECT_EQ(lists, (NodeSampleLists{{0, 1, 2, 3}, {0, 1}, {2, 3}, {0}, {1}, {2}, {3}}));

    // Bin 1 of node 2 now maps to partition 2, but node 2 has only two children, so sample 3
    // (value 3, bin 1) is routed out of range.
    f.tree.nodes[2].binToPartition = {0, 2, 0};
    expectError<std::runtime_error>(
        [&] { computeNodeSamples(f.tree.nodes, f.tree.childIndices, 0, f.X); },
        "tao::computeNodeSamples: routed partition out of range");
}

TEST(RunSweeps, PostOrderLastChildFirstAndAConvergedTreeStopsAfterOneSweep) {
    TwoLevels f;
    const auto counts = f.tree.classCounts;
    ClassificationTaoAdapter inner(f.tree, f.X, f.y, f.w);
    RecordingAdapter adapter(inner);
    // Five runs are allowed, but with lambda 0 every present router is already perfect; nothing
    // changes, no refresh happens, and the driver stops after the first sweep.
    runSweeps(adapter, 5, 0.0, 1.1);
    // The order is post-order with the last child first: node 2 (children 5, 6) before node 1 (3,
    // 4), and the root (1, 2) last. Leaves are never reduced.
    EXPECT_EQ(adapter.reduced, (std::vector<std::vector<std::uint64_t>>{{5, 6}, {3, 4}, {1, 2}}));
    EXPECT_EQ(adapter.refreshes, 0);
    EXPECT_EQ(f.tree.classCounts, counts);  // no change, no refresh, even of the fit's tables
}

TEST(RunSweeps, NothingRunsForZeroRunsOrALeafRoot) {
    TwoLevels f;
    ClassificationTaoAdapter inner(f.tree, f.X, f.y, f.w);
    RecordingAdapter adapter(inner);
    // Zero runs reduce nothing, even under a lambda large enough to force a change.
    runSweeps(adapter, 0, 1e9, 1.1);
    EXPECT_TRUE(adapter.reduced.empty());

    // Once leaf 3 is the root, no internal node is left to reduce.
    f.tree.rootIndex = 3;
    runSweeps(adapter, 4, 1e9, 1.1);
    EXPECT_TRUE(adapter.reduced.empty());
    EXPECT_EQ(adapter.refreshes, 0);
}

// A stump whose constant router keeps winning: every sweep re-installs it and counts as a change.
class ReinstalledConstant : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ReinstalledConstant, EverySweepRunsAndRefreshesTheLeaves) {
    ClassificationMorvaneTree tree = emptyClassifier({2});
    addLeaves(tree, 3);
    // The threshold at 0 already separates labels 0, 1, 1, but lambda 1e9 makes every penalised
    // router lose. The constant router wins each time and sends all samples to child 1, which
    // samples 1 and 2 favour against sample 0 alone.
    makeInternal(tree, 0, {1, 2}, 0, 1, 0.0f);
    tree.classCounts = {predicting(0, 2), predicting(0, 2), predicting(1, 2)};
    const arma::Mat<float> X = floatRow({-1.0f, 1.0f, 2.0f});
    const arma::Mat<unsigned long long> y = labelRow({0, 1, 1});
    const arma::Row<float> w(3, arma::fill::ones);
    ClassificationTaoAdapter inner(tree, X, y, w);
    RecordingAdapter adapter(inner);

    const std::uint64_t runs = GetParam();
    // The root is the only internal node, so each sweep reduces it once and refreshes once, for
    // runs sweeps in all.
    runSweeps(adapter, runs, 1e9, 1.1);
    EXPECT_EQ(adapter.reduced.size(), runs);
    EXPECT_EQ(adapter.refreshes, static_cast<int>(runs));
    EXPECT_TRUE(tree.nodes[0].logicalFeatures.empty());
    // Everything now reaches leaf 2, whose table the refresh rebuilt.
    EXPECT_EQ(tree.classCounts[2], (std::vector<std::vector<double>>{{1.0, 2.0}}));
    // Leaf 1 receives no sample, so its rebuilt table is all zeros.
    EXPECT_EQ(tree.classCounts[1], (std::vector<std::vector<double>>{{0.0, 0.0}}));
    // The root's table is rebuilt too, from all three unit-weight samples: one with label 0 and
    // two with label 1.
    EXPECT_EQ(tree.classCounts[0], (std::vector<std::vector<double>>{{1.0, 2.0}}));
}

// One run and several runs show that the sweep count follows runs exactly when every sweep changes
// the tree.
INSTANTIATE_TEST_SUITE_P(Runs, ReinstalledConstant, ::testing::Values(1u, 4u));

// The same stump never converges; an interrupt before the third node stops it after two whole
// sweeps, each with its refresh done.
TEST(RunSweeps, AnInterruptBetweenNodesStopsARefinementThatNeverConverges) {
    ClassificationMorvaneTree tree = emptyClassifier({2});
    addLeaves(tree, 3);
    makeInternal(tree, 0, {1, 2}, 0, 1, 0.0f);
    tree.classCounts = {predicting(0, 2), predicting(0, 2), predicting(1, 2)};
    const arma::Mat<float> X = floatRow({-1.0f, 1.0f, 2.0f});
    const arma::Mat<unsigned long long> y = labelRow({0, 1, 1});
    const arma::Row<float> w(3, arma::fill::ones);
    ClassificationTaoAdapter inner(tree, X, y, w);
    RecordingAdapter adapter(inner);
    {
        const mrv::test::InterruptAt interrupt(3);
        // The constant router is reinstalled and counted as a change every sweep, so with a
        // billion runs only the interrupt ends the loop.
        EXPECT_THROW(runSweeps(adapter, 1'000'000'000, 1e9, 1.1), mrv::test::Interrupted);
    }
    // Two sweeps finished, each reducing the root once and then refreshing the leaves.
    EXPECT_EQ(adapter.reduced.size(), 2u);
    EXPECT_EQ(adapter.refreshes, 2);
    EXPECT_TRUE(tree.nodes[0].logicalFeatures.empty());
    EXPECT_EQ(tree.classCounts[2], (std::vector<std::vector<double>>{{1.0, 2.0}}));
    // Every sample now reaches leaf 2, whose rebuilt table {1, 2} has class 1 as its majority, so
    // even sample 0, labelled 0, is predicted 1.
    const arma::Mat<unsigned long long> predicted = tree.predict(X);
    EXPECT_EQ(std::vector<unsigned long long>(predicted.begin(), predicted.end()),
              (std::vector<unsigned long long>{1, 1, 1}));
}

}  // namespace
