// The adapters: reduced problems, rewards, and the refresh of leaf and router statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tao/ClassificationTaoAdapter.hpp"
#include "tao/RegressionTaoAdapter.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;
using Table = std::vector<std::vector<double>>;

// Root 0 with three leaf children 1, 2, 3; X has two rows, column s = {s, 10 + s}.
struct ThreeChildren {
    // Every test sets classCounts itself, so which class each child predicts is chosen per test;
    // sample s is recognisable in a reduced problem's rowFeatures by the values s and 10 + s.
    explicit ThreeChildren(std::vector<std::uint64_t> classes) : tree(emptyClassifier(classes)) {
        addLeaves(tree, 4);
        makeInternal(tree, 0, {1, 2, 3}, 0, 2, 0.5f);
        X = arma::Mat<float>(2, 4);
        for (arma::uword s = 0; s < 4; ++s) {
            X(0, s) = static_cast<float>(s);
            X(1, s) = 10.0f + static_cast<float>(s);
        }
    }
    ClassificationMorvaneTree tree;
    arma::Mat<float> X;
};

TEST(ClassificationAdapter, OneOutputSharesTheRewardAmongMatchingChildren) {
    ThreeChildren f({3});
    // Children 1, 2 and 3 predict classes 1, 1 and 0. Sample 0 (label 1) matches children 1 and 2,
    // so each gets half its reward; sample 1 (label 0) matches only child 3; sample 3 repeats
    // sample 0.
    f.tree.classCounts = {predicting(0, 3), predicting(1, 3), predicting(1, 3), predicting(0, 3)};
    const arma::Mat<unsigned long long> y = labelRow({1, 0, 2, 1});
    const arma::Row<float> w{2.5f, 1.0f, 1.0f, 0.5f};
    ClassificationTaoAdapter adapter(f.tree, f.X, y, w);

    // Sample 2 (label 2) matches no child: all rewards 0, not a care sample.
    const TaoReducedProblem p = adapter.buildReducedProblem({0, 1, 2, 3}, {1, 2, 3});
    // Samples keep their order with sample 2 dropped, and weights follow the kept samples.
    ASSERT_EQ(p.samples, (std::vector<std::uint64_t>{0, 1, 3}));
    EXPECT_EQ(p.rewards[0], (std::vector<double>{0.5, 0.5, 0.0}));
    EXPECT_EQ(p.rewards[1], (std::vector<double>{0.0, 0.0, 1.0}));
    EXPECT_EQ(p.weights, (std::vector<double>{2.5, 1.0, 0.5}));
    // One row per admissible pair, each with the sample's full weight.
    const std::vector<unsigned long long> labels(p.rowLabels.begin(), p.rowLabels.end());
    // Rows go sample by sample, one per child whose reward beats the worst: sample 0 gives child
    // indexes 0 and 1, sample 1 gives 2, sample 3 gives 0 and 1.
    EXPECT_EQ(labels, (std::vector<unsigned long long>{0, 1, 2, 0, 1}));
    const std::vector<float> weights(p.rowWeights.begin(), p.rowWeights.end());
    // Because each admissible row repeats its sample's weight, the per-child totals behind
    // bestConstantChild are 2.5 + 0.5 = 3 for children 0 and 1, and 1.0 for child 2.
    EXPECT_EQ(weights, (std::vector<float>{2.5f, 2.5f, 1.0f, 0.5f, 0.5f}));
    // careRows points at the first row of each care sample: rows 0, 2 and 3.
    EXPECT_EQ(p.careRows, (std::vector<std::uint64_t>{0, 2, 3}));
    ASSERT_EQ(p.rowFeatures.n_cols, 5u);
    // Row 4 is sample 3's second row, so its second feature is X(1, 3) = 13; row 2 is sample 1's
    // only row, with X(0, 1) = 1.
    EXPECT_EQ(p.rowFeatures(1, 4), 13.0f);
    EXPECT_EQ(p.rowFeatures(0, 2), 1.0f);
    // Totals 3, 3, 1: the first of the tied children.
    EXPECT_EQ(p.bestConstantChild, 0u);
}

TEST(ClassificationAdapter, SeveralOutputsAdmitEveryChildThatBeatsTheWorst) {
    ThreeChildren f({3, 3});
    // Children predict (0, 1), (0, 2), (2, 2); the sample is labelled (0, 1).
    auto table = [](std::uint64_t a, std::uint64_t b) { return Table{predicting(a, 3)[0], predicting(b, 3)[0]}; };
    f.tree.classCounts = {table(0, 0), table(0, 1), table(0, 2), table(2, 2)};
    // Columns of y are samples: sample 0 is labelled (0, 1), sample 1 (2, 2). Only the first two
    // columns of X are kept, so X and y agree in width.
    const arma::Mat<unsigned long long> y{{0, 2}, {1, 2}};
    const arma::Mat<float> X = f.X.cols(0, 1);
    const arma::Row<float> w{1.0f, 3.0f};
    ClassificationTaoAdapter adapter(f.tree, X, y, w);

    const TaoReducedProblem p = adapter.buildReducedProblem({0, 1}, {1, 2, 3});
    ASSERT_EQ(p.samples.size(), 2u);
    // A reward is the share of outputs a child gets right: sample 0 scores 2/2, 1/2, 0/2 and
    // sample 1 scores 0, 1/2, 2/2.
    EXPECT_EQ(p.rewards[0], (std::vector<double>{1.0, 0.5, 0.0}));
    EXPECT_EQ(p.rewards[1], (std::vector<double>{0.0, 0.5, 1.0}));
    const std::vector<unsigned long long> labels(p.rowLabels.begin(), p.rowLabels.end());
    // The worst reward, 0, is not admitted: sample 0 gives children 0 and 1, sample 1 gives
    // children 1 and 2.
    EXPECT_EQ(labels, (std::vector<unsigned long long>{0, 1, 1, 2}));
    // The totals are summed row weights: 1, 1 + 3 and 3. Summing weighted rewards instead would
    // give 1, 2 and 3 and pick child 2.
    EXPECT_EQ(p.bestConstantChild, 1u);  // totals 1, 4, 3
}

TEST(ClassificationAdapter, NoCareSampleWhenEveryChildPredictsAlike) {
    ThreeChildren f({2});
    // All children predict class 1: samples labelled 0 match none and samples labelled 1 match
    // all, so no child ever beats the worst.
    f.tree.classCounts = {predicting(0, 2), predicting(1, 2), predicting(1, 2), predicting(1, 2)};
    const arma::Mat<unsigned long long> y = labelRow({0, 1, 0, 1});
    const arma::Row<float> weights(4, arma::fill::ones);
    ClassificationTaoAdapter adapter(f.tree, f.X, y, weights);
    const TaoReducedProblem p = adapter.buildReducedProblem({0, 1, 2, 3}, {1, 2, 3});
    EXPECT_TRUE(p.samples.empty());
    EXPECT_EQ(p.rowFeatures.n_cols, 0u);
    // With no rows at all, the first child is still reported.
    EXPECT_EQ(p.bestConstantChild, 0u);
}

TEST(ClassificationAdapter, PredictedClassesScanFromMinusOne) {
    // The scan starts at value -1 with index 0 and moves only on a strictly larger entry. An empty
    // table and {-2, -3} stay at 0, {1, 3, 3} keeps the first 3 at index 1, and {-0.5, -0.25}
    // moves twice to end at 1.
    EXPECT_EQ(ClassificationTaoAdapter::predictedClasses({{}, {-2.0, -3.0}, {1.0, 3.0, 3.0}, {-0.5, -0.25}}),
              (std::vector<std::uint64_t>{0, 0, 1, 1}));
}

TEST(ClassificationAdapter, ConstructorRefusesMismatchedOutputsAndLabels) {
    ThreeChildren f({2});
    const arma::Row<float> w(4, arma::fill::ones);
    // The tree has one output with two classes, so two label rows fail the output check and label
    // 2 fails the class check.
    const arma::Mat<unsigned long long> twoOutputs(2, 4, arma::fill::zeros);
    expectError<std::invalid_argument>([&] { ClassificationTaoAdapter(f.tree, f.X, twoOutputs, w); },
                                       "ClassificationTaoAdapter: y.n_rows must match tree nOutputs");
    const arma::Mat<unsigned long long> tooLarge = labelRow({0, 1, 2, 0});
    expectError<std::invalid_argument>([&] { ClassificationTaoAdapter(f.tree, f.X, tooLarge, w); },
                                       "ClassificationTaoAdapter: label >= numClasses");
}

TEST(ClassificationAdapter, RefreshLeavesRewritesEveryNodeTable) {
    ThreeChildren f({2});
    f.tree.classCounts = {predicting(0, 2), predicting(0, 2), predicting(0, 2), predicting(0, 2)};
    const arma::Mat<unsigned long long> y = labelRow({1, 0, 1, 1});
    const arma::Row<float> weights{0.5f, 1.0f, 2.0f, 0.0f};
    ClassificationTaoAdapter adapter(f.tree, f.X, y, weights);
    // Lists are indexed by node and include the root: node 0 gets all four samples, node 1 samples
    // 0 and 2, node 2 none, node 3 samples 1 and 3.
    adapter.refreshLeaves({{0, 1, 2, 3}, {0, 2}, {}, {1, 3}});
    // Tables hold class weights: class 0 has sample 1's weight 1.0, and class 1 has 0.5 + 2.0 +
    // 0.0 = 2.5.
    EXPECT_EQ(f.tree.classCounts[0], (Table{{1.0, 2.5}}));
    EXPECT_EQ(f.tree.classCounts[1], (Table{{0.0, 2.5}}));
    EXPECT_EQ(f.tree.classCounts[2], (Table{{0.0, 0.0}}));
    // Node 3 holds sample 1 (class 0, weight 1) and sample 3, whose weight 0 leaves class 1 at 0.
    EXPECT_EQ(f.tree.classCounts[3], (Table{{1.0, 0.0}}));
}

// After a full refresh, lists that changed only at the named nodes: rebuilding just those gives
// the tables a full refresh gives, and the other tables are left alone.
TEST(ClassificationAdapter, RefreshingTheChangedNodesEqualsAFullRefresh) {
    ThreeChildren f({2});
    f.tree.classCounts.assign(4, predicting(0, 2));
    const arma::Mat<unsigned long long> y = labelRow({1, 0, 1, 1});
    const arma::Row<float> weights{0.5f, 1.0f, 2.0f, 0.25f};
    ClassificationTaoAdapter adapter(f.tree, f.X, y, weights);
    adapter.refreshLeaves({{0, 1, 2, 3}, {0, 2}, {}, {1, 3}});
    // Samples 0 and 2 swap between nodes 1 and 2, while the root and node 3 keep their lists.
    const NodeSampleLists moved{{0, 1, 2, 3}, {2}, {0}, {1, 3}};
    // full is a copy refreshed over every node and serves as the reference for the partial
    // refresh.
    ClassificationMorvaneTree full = f.tree;
    ClassificationTaoAdapter(full, f.X, y, weights).refreshLeaves(moved);

    f.tree.classCounts[3] = predicting(1, 2);  // not named: must stay as it is
    // Only nodes 1 and 2 are rebuilt. Node 0 already agrees with full because its list did not
    // change.
    adapter.refreshLeavesOf(moved, {1, 2});
    for (std::uint64_t n = 0; n < 3; ++n) EXPECT_EQ(f.tree.classCounts[n], full.classCounts[n]) << n;
    EXPECT_EQ(f.tree.classCounts[3], predicting(1, 2));

    // A node without a table is refused before any is replaced.
    const ClassTables before = f.tree.classCounts;
    // Node 4 has no table in a four-node tree, and node 1, listed first, must not have been
    // rewritten either.
    EXPECT_THROW(adapter.refreshLeavesOf({{}, {0}, {}, {}, {1}}, {1, 4}), std::out_of_range);
    EXPECT_EQ(f.tree.classCounts, before);
}

TEST(ClassificationAdapter, RefreshRouterStatisticsCountsEveryNodeSample) {
    ThreeChildren f({2});
    f.tree.classCounts.assign(4, predicting(0, 2));
    const arma::Mat<unsigned long long> y = labelRow({1, 0, 1, 1});
    const arma::Row<float> weights{0.5f, 1.0f, 2.0f, 0.0f};
    ClassificationTaoAdapter adapter(f.tree, f.X, y, weights);
    ShapeFunctionNode& node = f.tree.nodes[0];
    node.routingFeatures = {0};
    node.innerDiscretizer = thresholdRouter(0, 2, 1.5f);  // samples 0, 1 -> bin 0; 2, 3 -> bin 1
    node.splitLeafStats = {{{1.0, 2.0}}};
    // Sample 1 is not passed, so bin 0 holds only sample 0. The regression stats planted above
    // must be dropped.
    adapter.refreshRouterStatistics(node, {0, 2, 3});
    // The router gives three entries. Sample 3 counts in bin 1 even though its weight 0 adds
    // nothing, so bin 1 has count 2 and weight 2.0.
    EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_EQ(node.splitBinWeights, (std::vector<double>{0.5, 2.0, 0.0}));
    // Each bin has one table of class weights, and all three samples are class 1.
    EXPECT_EQ(node.splitClassCounts, (std::vector<Table>{{{0.0, 0.5}}, {{0.0, 2.0}}, {{0.0, 0.0}}}));
    EXPECT_TRUE(node.splitLeafStats.empty());

    // A map shorter than the router's bins: refused, and the statistics stay.
    node.binToPartition = {0};
    // Sample 2 falls in bin 1, which the one-entry map does not cover.
    expectError<std::runtime_error>([&] { adapter.refreshRouterStatistics(node, {2}); },
                                    "ClassificationTaoAdapter: accepted router bin out of range");
    // The counts from the earlier refresh survive the failed call.
    EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{1, 2, 0}));
    node.innerDiscretizer.reset();
    expectError<std::runtime_error>([&] { adapter.refreshRouterStatistics(node, {0}); },
                                    "ClassificationTaoAdapter: accepted router has no discretizer");
}

TEST(Adapters, WalkToLeafRefusesAPartitionBeyondTheChildList) {
    ThreeChildren f({2});
    f.tree.classCounts.assign(4, predicting(0, 2));
    // Bins 0 and 2 map to the first child, and bin 1 maps to partition 3, one past the three
    // children.
    f.tree.nodes[0].binToPartition = {0, 3, 0};
    const arma::Mat<unsigned long long> y = labelRow({0, 0, 0, 0});
    const arma::Row<float> w(4, arma::fill::ones);
    ClassificationTaoAdapter adapter(f.tree, f.X, y, w);
    // The arguments are the starting node and the sample: sample 0 from the root takes partition 0
    // and reaches child 1.
    EXPECT_EQ(walkToLeaf(adapter, 0, 0), 1u);
    // A walk started at leaf 2 returns that leaf without routing sample 3.
    EXPECT_EQ(walkToLeaf(adapter, 2, 3), 2u);
    // Sample 3 routed from the root reaches the bin mapped to partition 3.
    expectError<std::runtime_error>([&] { walkToLeaf(adapter, 0, 3); },
                                    "tao::walkToLeaf: routed partition out of range");
}

// Root 0 with leaf children 1 and 2; one X row.
struct RegressionStump {
    explicit RegressionStump(LearningCriterion criterion, std::uint64_t outputs = 1)
        : tree(emptyRegressor(criterion, outputs)) {
        addLeaves(tree, 3);
        makeInternal(tree, 0, {1, 2}, 0, 1, 0.0f);
        // There is one prediction per output for every node, the root included.
        tree.leafPredictions.assign(3, std::vector<double>(outputs, 0.0));
        // Stats filled with 9.0 and counts of 7 are values no refresh writes, so tests can see
        // which nodes a refresh left untouched.
        tree.leafRegressionStats.assign(3, std::vector<float>(2 * outputs, 9.0f));
        tree.leafNumSamples.assign(3, 7);
    }
    RegressionMorvaneTree tree;
};

// A single sample with this target is routed to a stump whose two leaves predict left and right.
// admissible lists the expected row labels as child indexes.
struct RewardCase {
    LearningCriterion criterion;
    double left, right;  // leaf predictions
    float target;
    std::vector<double> rewards;  // empty: not a care sample
    std::vector<unsigned long long> admissible;
};

class RegressionRewards : public ::testing::TestWithParam<RewardCase> {};

TEST_P(RegressionRewards, NegatedErrorsAndTheBeatsTheWorstRule) {
    const RewardCase& c = GetParam();
    RegressionStump f(c.criterion);
    f.tree.leafPredictions[1] = {c.left};
    f.tree.leafPredictions[2] = {c.right};
    const arma::Mat<float> X = floatRow({1.0f});
    const arma::Mat<float> y = floatRow({c.target});
    const arma::Row<float> weights{1.0f};
    RegressionTaoAdapter adapter(f.tree, X, y, weights);
    const TaoReducedProblem p = adapter.buildReducedProblem({0}, {1, 2});
    if (c.rewards.empty()) {
        EXPECT_TRUE(p.samples.empty());
        return;
    }
    ASSERT_EQ(p.rewards.size(), 1u);
    EXPECT_EQ(p.rewards[0], c.rewards);
    // Row labels are child indexes 0 and 1, not node ids 1 and 2.
    EXPECT_EQ(std::vector<unsigned long long>(p.rowLabels.begin(), p.rowLabels.end()), c.admissible);
}

// Rewards are negated per-child errors. At target 2, squared error gives -(1)² and -(0.5)², and
// absolute error gives -1 and -0.5; with predictions 4 and 1 the right leaf wins at -1 against -2.
// Equal errors, as in the first case, let no child beat the worst.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionRewards,
    ::testing::Values(RewardCase{LearningCriterion::SquaredError, 1.0, 3.0, 2.0f, {}, {}},
                      RewardCase{LearningCriterion::SquaredError, 1.0, 2.5, 2.0f, {-1.0, -0.25}, {1}},
                      RewardCase{LearningCriterion::AbsoluteError, 1.0, 2.5, 2.0f, {-1.0, -0.5}, {1}},
                      RewardCase{LearningCriterion::AbsoluteError, 4.0, 1.0, 2.0f, {-2.0, -1.0}, {1}},
                      // Within the tolerance (|hi| + 1) * 1e-9: not a care sample.
                      RewardCase{LearningCriterion::AbsoluteError, 2.0, 2.0 + 1e-10, 2.0f, {}, {}}));

TEST(RegressionAdapter, MissingPredictionEntriesCountAsZeroAndMissingTargetRowsFail) {
    RegressionStump f(LearningCriterion::SquaredError, 2);
    f.tree.leafPredictions[1] = {1.0};        // second output absent: 0
    f.tree.leafPredictions[2] = {1.0, 3.0};
    const arma::Mat<float> X = floatRow({1.0f});
    const arma::Mat<float> y(2, 1, arma::fill::ones);
    const arma::Row<float> weights{1.0f};
    RegressionTaoAdapter adapter(f.tree, X, y, weights);
    const TaoReducedProblem p = adapter.buildReducedProblem({0}, {1, 2});
    ASSERT_EQ(p.rewards.size(), 1u);
    // Errors are summed over outputs: child 0 gives (1-1)² + (0-1)² = 1, and child 1 gives (1-1)²
    // + (3-1)² = 4.
    EXPECT_EQ(p.rewards[0], (std::vector<double>{-1.0, -4.0}));

    const arma::Mat<float> oneRow = floatRow({1.0f});
    const arma::Row<float> shortWeights{1.0f};
    // Building this adapter succeeds with one target row for a two-output tree; the shortfall
    // shows only when the reduced problem reads the second row.
    RegressionTaoAdapter shortY(f.tree, X, oneRow, shortWeights);
    EXPECT_THROW(shortY.buildReducedProblem({0}, {1, 2}), std::out_of_range);
}

TEST(RegressionAdapter, RefreshLeavesRewritesLeavesOnly) {
    RegressionStump f(LearningCriterion::SquaredError);
    f.tree.leafPredictions[0] = {42.0};
    const arma::Mat<float> X = floatRow({0, 0, 0});
    const arma::Mat<float> y = floatRow({1.0f, 2.0f, 4.0f});
    const arma::Row<float> weights{1.0f, 3.0f, 0.0f};
    RegressionTaoAdapter adapter(f.tree, X, y, weights);
    // The root's list is ignored, so its prediction 42, its 9.0 stats and its count 7 stay.
    adapter.refreshLeaves({{0, 1, 2}, {0, 1, 2}, {}});
    EXPECT_EQ(f.tree.leafPredictions[0], (std::vector<double>{42.0}));
    EXPECT_EQ(f.tree.leafRegressionStats[0], (std::vector<float>{9.0f, 9.0f}));
    EXPECT_EQ(f.tree.leafNumSamples[0], 7u);
    // S1 = 1 + 6 + 0, S2 = 1 + 12 + 0, W = 4; the zero-weight sample still counts.
    EXPECT_EQ(f.tree.leafPredictions[1], (std::vector<double>{7.0 / 4.0}));
    EXPECT_EQ(f.tree.leafRegressionStats[1], (std::vector<float>{7.0f, 13.0f}));
    EXPECT_EQ(f.tree.leafNumSamples[1], 3u);
    // The empty leaf, with W = 0, ends with prediction 0 and zeroed sums and count.
    EXPECT_EQ(f.tree.leafPredictions[2], (std::vector<double>{0.0}));
    EXPECT_EQ(f.tree.leafRegressionStats[2], (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(f.tree.leafNumSamples[2], 0u);

    RegressionStump g(LearningCriterion::AbsoluteError);
    const arma::Row<float> medianWeights{1.0f, 3.0f, 0.0f};
    RegressionTaoAdapter median(g.tree, X, y, medianWeights);
    // Absolute error predicts the weighted median. Weights 1, 3 and 0 on targets 1, 2 and 4 put
    // most of the weight on 2. It keeps no sums, so the stats vector is emptied.
    median.refreshLeaves({{}, {0, 1, 2}, {2}});
    EXPECT_EQ(g.tree.leafPredictions[1], (std::vector<double>{2.0}));
    EXPECT_TRUE(g.tree.leafRegressionStats[1].empty());
    // Leaf 2 counts its one sample even though that sample's weight is 0.
    EXPECT_EQ(g.tree.leafNumSamples[2], 1u);
}

TEST(RegressionAdapter, RefreshLeavesKeepsAPureLeafOnItsTarget) {
    // Σw·y / Σw of these sums rounds an ulp above 0.1f; a mean of one target is that target.
    RegressionStump f(LearningCriterion::SquaredError);
    const arma::Mat<float> X = floatRow({0, 0, 0});
    const arma::Mat<float> y = floatRow({0.1f, 0.1f, 0.1f});
    const arma::Row<float> weights{0.11f, 3.7f, 9.1f};
    RegressionTaoAdapter adapter(f.tree, X, y, weights);
    adapter.refreshLeaves({{}, {0, 1, 2}, {}});
    EXPECT_EQ(f.tree.leafPredictions[1], (std::vector<double>{static_cast<double>(0.1f)}));
}

TEST(RegressionAdapter, RefreshRouterStatisticsKeepsSumsPerRowOfY) {
    RegressionStump f(LearningCriterion::SquaredError);
    // The stump's router sends x = -1 to bin 0 and x = 1 and 2 to bin 1, as the counts below show.
    // y has two rows even though the tree has one output.
    const arma::Mat<float> X = floatRow({-1.0f, 1.0f, 2.0f});
    const arma::Mat<float> y{{1.0f, 2.0f, 3.0f}, {0.5f, 0.5f, 0.5f}};
    const arma::Row<float> weights{2.0f, 1.0f, 1.0f};
    RegressionTaoAdapter adapter(f.tree, X, y, weights);
    ShapeFunctionNode& node = f.tree.nodes[0];
    node.splitClassCounts = {{{1.0}}};
    adapter.refreshRouterStatistics(node, {0, 1, 2});
    EXPECT_EQ(node.splitBinSampleCounts, (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_EQ(node.splitBinWeights, (std::vector<double>{2.0, 2.0, 0.0}));
    EXPECT_TRUE(node.splitClassCounts.empty());
    ASSERT_EQ(node.splitLeafStats.size(), 3u);
    // Each table row is one row of y as {Σw·y, Σw·y²}. Bin 0 holds sample 0 with weight 2: 2·1,
    // 2·1 and 2·0.5, 2·0.25. Bin 1 gives 2 + 3 = 5, 4 + 9 = 13 and 0.5 + 0.5, 0.25 + 0.25.
    EXPECT_EQ(node.splitLeafStats.bin(0), (Table{{2.0, 2.0}, {1.0, 0.5}}));
    EXPECT_EQ(node.splitLeafStats.bin(1), (Table{{5.0, 13.0}, {1.0, 0.5}}));
    EXPECT_EQ(node.splitLeafStats.bin(2), (Table{{0.0, 0.0}, {0.0, 0.0}}));

    RegressionStump g(LearningCriterion::AbsoluteError);
    const arma::Row<float> absoluteWeights{2.0f, 1.0f, 1.0f};
    RegressionTaoAdapter absolute(g.tree, X, y, absoluteWeights);
    // Absolute error keeps no bin sums, and its router is scored with the Gini criterion.
    absolute.refreshRouterStatistics(g.tree.nodes[0], {0});
    EXPECT_TRUE(g.tree.nodes[0].splitLeafStats.empty());
    EXPECT_EQ(absolute.routerCriterion(), LearningCriterion::Gini);
    g.tree.nodes[0].innerDiscretizer.reset();
    expectError<std::runtime_error>([&] { absolute.refreshRouterStatistics(g.tree.nodes[0], {0}); },
                                    "RegressionTaoAdapter: accepted router has no discretizer");
}

// A per-node vector too short for the lists: the refresh fails before it writes anything.
TEST(Adapters, AFailedLeafRefreshWritesNothing) {
    ThreeChildren c({2});
    // There are three tables for four nodes. Node 3 is listed last, yet nodes 0 to 2 must come out
    // unchanged.
    c.tree.classCounts = {predicting(1, 2), predicting(1, 2), predicting(1, 2)};  // node 3 has none
    const ClassTables tables = c.tree.classCounts;
    const arma::Mat<unsigned long long> labels = labelRow({0, 0, 0, 0});
    const arma::Row<float> ones(4, arma::fill::ones);
    ClassificationTaoAdapter classification(c.tree, c.X, labels, ones);
    EXPECT_THROW(classification.refreshLeaves({{0, 1, 2, 3}, {0}, {1, 2}, {3}}), std::out_of_range);
    EXPECT_EQ(c.tree.classCounts, tables);

    RegressionStump r(LearningCriterion::SquaredError);
    // Only leafPredictions loses leaf 2; stats and counts keep three entries, and none of the
    // three vectors may change.
    r.tree.leafPredictions.resize(2);  // leaf 2 has none
    const auto predictions = r.tree.leafPredictions;
    const auto stats = r.tree.leafRegressionStats;
    const auto counts = r.tree.leafNumSamples;
    const arma::Mat<float> X = floatRow({-1.0f, 1.0f});
    const arma::Mat<float> y = floatRow({1.0f, 2.0f});
    const arma::Row<float> w{1.0f, 1.0f};
    RegressionTaoAdapter regression(r.tree, X, y, w);
    EXPECT_THROW(regression.refreshLeaves({{0, 1}, {0}, {1}}), std::out_of_range);
    EXPECT_EQ(r.tree.leafPredictions, predictions);
    EXPECT_EQ(r.tree.leafRegressionStats, stats);
    EXPECT_EQ(r.tree.leafNumSamples, counts);
}

}  // namespace
