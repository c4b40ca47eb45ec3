// The pieces both trees' split, child and attach steps share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/BranchingState.hpp"
#include "core/trees/ChildConstruction.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ShapeBestBranchingState;
using mrv::ShapeBranchAssignmentSearchResult;
using mrv::ShapeFunctionNode;

// Hexadecimal float literal for 2^-52, the margin passed to every adoption call below: a candidate
// replaces the best only when its score is lower by more than this.
constexpr double kEps = 0x1p-52;

// A trained router with fixed per-bin outputs that reports its destruction.
class StubRouter : public mrv::InnerDiscretizer<std::vector<double>> {
public:
    // Each inner list holds one bin's sample positions. The defaults put position 1 in bin 0 and
    // positions 0 and 2 in bin 1, which gives per-bin counts {1, 2}, weights of {0.5, 1.0} at half
    // a unit per sample, and statistics {{1, 0}}, {{2, 0}}, the values the adoption test expects.
    explicit StubRouter(std::shared_ptr<int> destroyed, std::vector<std::vector<std::uint64_t>> bins = {{1}, {0, 2}})
        : destroyed_(std::move(destroyed)) {
        // Marked trained so reading its outputs is allowed; the untrained cases clear this flag
        // afterwards.
        trained = 1;
        inSampleDiscretizations = std::move(bins);
        for (const auto& b : inSampleDiscretizations) {
            leafNodeSampleCounts.push_back(b.size());
            leafNodeWeights.push_back(static_cast<double>(b.size()) * 0.5);
            leafNodeStats.push_back({{static_cast<double>(b.size()), 0.0}});
        }
        leafCount = inSampleDiscretizations.size();
    }
    // Counting through a shared int lets a test see exactly when the state or the function under
    // test frees a router.
    ~StubRouter() override { ++*destroyed_; }
    // Routing is never exercised with this stub; the functions under test read only the stored bin
    // lists.
    void transform(const arma::Mat<float>&, arma::Row<unsigned long long>&) const override {}
    std::uint64_t routeSample(const std::vector<float>&) const override { return 0; }

private:
    std::shared_ptr<int> destroyed_;
};

// A found two-way result that swaps the bins: bin 0 goes to partition 1 and bin 1 to partition 0.
ShapeBranchAssignmentSearchResult foundResult(double score, double gain) {
    ShapeBranchAssignmentSearchResult r;
    r.score = score;
    r.gain = gain;
    r.numPartitions = 2;
    r.binToPartition = {1, 0};
    r.found = true;
    return r;
}

// Recording callback that ignores the result and moves the per-bin statistics it is given into the
// best state, so binStats can be compared.
const mrv::RecordBestBranchingFn kRecordStats = [](ShapeBestBranchingState& best,
                                                   const ShapeBranchAssignmentSearchResult&,
                                                   mrv::PerBinStats stats) { best.binStats = std::move(stats); };

TEST(ApplyBranchSearchResult, AdoptsOnlyAScoreLowerByMoreThanEpsilon) {
    auto destroyed = std::make_shared<int>(0);
    ShapeBestBranchingState best;
    const arma::Col<unsigned long long> columns({4, 5});

    // A fresh state has no best yet, so the first found result is adopted. The feature argument is
    // 3, and so is the sample count, which is why sampleBins has three entries.
    ASSERT_TRUE(mrv::applyBranchSearchResult(foundResult(0.25, 0.5), best, 3, 3, columns,
                                             std::make_unique<StubRouter>(destroyed), kEps, kRecordStats));
    // The adopted router now belongs to best and has not been freed.
    EXPECT_EQ(*destroyed, 0);
    EXPECT_EQ(best.score, 0.25);
    EXPECT_EQ(best.feature, 3u);
    EXPECT_EQ(best.gain, 0.5);
    EXPECT_EQ(best.numPartitions, 2u);
    EXPECT_EQ(best.binToPartition, (std::vector<std::uint64_t>{1, 0}));
    // Traced from the stub's bins: position 0 lies in bin 1, position 1 in bin 0, and position 2
    // in bin 1.
    EXPECT_EQ(best.sampleBins, (std::vector<std::uint64_t>{1, 0, 1}));
    EXPECT_EQ(best.binSampleCounts, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(best.binWeights, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(best.binStats, (mrv::PerBinStats{{{1, 0}}, {{2, 0}}}));
    EXPECT_EQ(best.logicalFeatures, (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(std::vector<unsigned long long>(best.routingColumns.begin(), best.routingColumns.end()),
              (std::vector<unsigned long long>{4, 5}));

    // Within epsilon (the bound itself included), not found, and an empty map: refused, the
    // router freed at once.
    ShapeBranchAssignmentSearchResult notFound = foundResult(0.0, 1.0);
    notFound.found = false;
    ShapeBranchAssignmentSearchResult noMap = foundResult(0.0, 1.0);
    noMap.binToPartition.clear();
    // Against the best score of 0.25, the first two improve by kEps/2 and by exactly kEps, neither
    // more than kEps, so both are refused; the last two fail on the found flag and on the empty
    // map.
    for (const ShapeBranchAssignmentSearchResult& r :
         {foundResult(0.25 - kEps / 2, 0.9), foundResult(0.25 - kEps, 0.9), notFound, noMap}) {
        EXPECT_FALSE(mrv::applyBranchSearchResult(r, best, 7, 3, columns, std::make_unique<StubRouter>(destroyed),
                                                  kEps, kRecordStats));
    }
    // Each of the four refused routers was freed, and the feature is still 3 from the first
    // adoption.
    EXPECT_EQ(*destroyed, 4);
    EXPECT_EQ(best.feature, 3u);

    // A clearly lower score replaces the best; the previous router loses its last owner.
    EXPECT_TRUE(mrv::applyBranchSearchResult(foundResult(0.25 - 4 * kEps, 0.6), best, 1, 3, columns,
                                             std::make_unique<StubRouter>(destroyed), kEps, kRecordStats));
    // Replacing the best releases the router adopted at the start, which brings the count to five.
    EXPECT_EQ(*destroyed, 5);
    EXPECT_EQ(best.feature, 1u);
    // Resetting the state drops the last adopted router as well.
    best = ShapeBestBranchingState();
    EXPECT_EQ(*destroyed, 6);
}

TEST(ApplyBranchSearchResult, RefusesAnUntrainedRouter) {
    auto destroyed = std::make_shared<int>(0);
    auto router = std::make_unique<StubRouter>(destroyed);
    router->trained = 0;
    ShapeBestBranchingState best;
    try {
        mrv::applyBranchSearchResult(foundResult(0.1, 0.1), best, 0, 3, arma::Col<unsigned long long>(),
                                     std::move(router), kEps, kRecordStats);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot use discretizer outputs without first training it");
    }
    // Although the call threw, the router it took over was still freed exactly once.
    EXPECT_EQ(*destroyed, 1);
}

// A router offered and taken as the best hands its records to the state at once: the next
// candidate trains while the best router holds only its routing state. The completed state is
// what reading the router at the end gives. A router whose records cannot be read keeps them, and
// completing the state refuses it as before.
TEST(OfferSearchResult, TheTakenRouterHandsOverItsRecords) {
    auto destroyed = std::make_shared<int>(0);
    const arma::Col<unsigned long long> columns({4});
    // Reference state built by the adopting path, which reads the router's records at once.
    ShapeBestBranchingState read;
    ASSERT_TRUE(mrv::applyBranchSearchResult(foundResult(0.25, 0.5), read, 3, 3, columns,
                                             std::make_unique<StubRouter>(destroyed), kEps, kRecordStats));

    ShapeBestBranchingState offered;
    // Offered to an empty state, the result is taken. The router is kept, but its bin lists and
    // statistics are already empty, and binsHeld records that the state now holds them.
    mrv::offerSearchResult(foundResult(0.25, 0.5), offered, 3, 3, 1.0, columns,
                           std::make_unique<StubRouter>(destroyed), kEps, nullptr);
    ASSERT_TRUE(offered.discretizer);
    EXPECT_TRUE(offered.binsHeld);
    EXPECT_TRUE(offered.discretizer->inSampleDiscretizations.empty());
    EXPECT_TRUE(offered.discretizer->leafNodeStats.empty());
    // Completing with the sample count 3 fills the per-bin fields so that they equal the reference
    // exactly, and leaves routerStats empty.
    mrv::completeBestBranching(offered, 3, kRecordStats);
    EXPECT_TRUE(offered.routerStats.empty());
    EXPECT_EQ(offered.sampleBins, read.sampleBins);
    EXPECT_EQ(offered.binSampleCounts, read.binSampleCounts);
    EXPECT_EQ(offered.binWeights, read.binWeights);
    EXPECT_EQ(offered.binStats, read.binStats);

    // Two routers whose records cannot be read: one is untrained, and one lists position 3
    // although the node has only positions 0 to 2.
    const struct {
        const char* name;
        bool trained;
        std::vector<std::vector<std::uint64_t>> bins;
        const char* message;
    } unreadable[] = {
        {"untrained", false, {{1}, {0, 2}}, "Cannot use discretizer outputs without first training it"},
        {"position beyond the node", true, {{1}, {0, 3}}, "fillSampleBinsFromDiscretizer: sample index >= Xsub columns"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        auto router = std::make_unique<StubRouter>(destroyed, c.bins);
        router->trained = c.trained ? 1 : 0;
        ShapeBestBranchingState best;
        mrv::offerSearchResult(foundResult(0.25, 0.5), best, 3, 3, 1.0, columns, std::move(router), kEps, nullptr);
        // The offer still keeps such a router, but binsHeld stays false and the router keeps both
        // bin lists. The failure surfaces only when the state is completed, with the same message
        // the reading step raises.
        EXPECT_FALSE(best.binsHeld);
        EXPECT_EQ(best.discretizer->inSampleDiscretizations.size(), 2u);
        try {
            mrv::completeBestBranching(best, 3, kRecordStats);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(FillSampleBins, MarksEachPositionWithItsBin) {
    std::vector<std::uint64_t> out{9, 9};
    // The output is resized to four and cleared before marking, so the old 9s vanish. Position 3
    // gets bin 0 and position 0 gets bin 2, giving {2, 0, 0, 0}.
    mrv::fillSampleBinsFromDiscretizer(4, {{3}, {}, {0}}, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{2, 0, 0, 0}));  // positions in no list keep bin 0
    try {
        // With only two positions, index 2 is out of range and throws.
        mrv::fillSampleBinsFromDiscretizer(2, {{0}, {2}}, out);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fillSampleBinsFromDiscretizer: sample index >= Xsub columns");
    }
}

// The split step ends with a gain well above epsilon in every row; only the spread of the
// node's samples over the map's branches decides. One branch holding them all (other branches
// empty, or no samples at all) is no split, whatever the gain.
TEST(AdoptBestOrResetToLeaf, NeedsSamplesInTwoBranches) {
    const struct {
        const char* name;
        std::vector<std::vector<std::uint64_t>> bins;
        std::vector<std::uint64_t> map;
        std::uint64_t numPartitions;
        bool split;
    } cases[] = {
        {"two branches", {{1}, {0, 2}}, {1, 0}, 2, true},
        {"two of three branches", {{1}, {}, {0, 2}}, {0, 1, 2}, 3, true},
        {"empty missing bin alone", {{0, 1, 2}, {}}, {0, 1}, 2, false},
        {"non-empty bins grouped", {{1}, {0, 2}, {}}, {1, 1, 0}, 2, false},
        {"no samples", {{}, {}}, {0, 1}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto destroyed = std::make_shared<int>(0);
        // m is the node's sample count, the sum of the sizes of all the bin lists.
        std::uint64_t m = 0;
        for (const auto& bin : c.bins) m += bin.size();
        ShapeBranchAssignmentSearchResult result = foundResult(0.25, 0.5);
        result.binToPartition = c.map;
        result.numPartitions = c.numPartitions;
        ShapeBestBranchingState best;
        // The search result is first taken into a fresh state; the split decision itself comes
        // from adoptBestOrResetToLeaf.
        ASSERT_TRUE(mrv::takeBranchSearchResult(result, best, 0, arma::Col<unsigned long long>({0}),
                                                std::make_unique<StubRouter>(destroyed, c.bins), kEps));
        ShapeFunctionNode node;
        node.isLeaf = true;
        // Example: in "non-empty bins grouped", bins 0 and 1 hold all three samples and both map
        // to partition 1. Only one branch has samples, so the node stays a leaf with gain 0. In
        // "two of three branches", partitions 0 and 2 both receive samples, so the node splits and
        // takes gain 0.5.
        EXPECT_EQ(mrv::adoptBestOrResetToLeaf(node, best, m, kRecordStats, {}, kEps), c.split);
        EXPECT_EQ(node.isLeaf, !c.split);
        EXPECT_EQ(node.gain, c.split ? 0.5 : 0.0);
    }
}

// Bins 0 and 2 map to partition 2 and bin 1 maps to partition 0. Samples 10, 11, 13 and 14
// therefore go to partition 2, sample 12 goes to partition 0, and partition 1 gets none.
ShapeFunctionNode splitNode() {
    ShapeFunctionNode node;
    node.depth = 2;
    node.numChildren = 3;
    node.samples = arma::uvec({10, 11, 12, 13, 14});
    node.sampleBins = {0, 2, 1, 0, 2};
    node.binToPartition = {2, 0, 2};  // partition 1 receives nothing
    return node;
}

TEST(RouteSamplesToPartitions, KeepsTheNodeOrderWithinEachPartition) {
    // The lists are indexed by partition, and each keeps the samples in the node's order.
    const std::vector<arma::uvec> lists = mrv::routeSamplesToPartitions(splitNode());
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(std::vector<unsigned long long>(lists[0].begin(), lists[0].end()), (std::vector<unsigned long long>{12}));
    EXPECT_TRUE(lists[1].is_empty());
    EXPECT_EQ(std::vector<unsigned long long>(lists[2].begin(), lists[2].end()),
              (std::vector<unsigned long long>{10, 11, 13, 14}));

    // The third argument becomes each child's numChildren, and depth is the parent's 2 plus one.
    // Every child starts as a leaf with id 0, no map and no router, the empty one included.
    const std::vector<ShapeFunctionNode> children = mrv::makeChildNodes(splitNode(), lists, 4);
    ASSERT_EQ(children.size(), 3u);
    for (const ShapeFunctionNode& child : children) {
        EXPECT_EQ(child.depth, 3u);
        EXPECT_EQ(child.numChildren, 4u);
        EXPECT_TRUE(child.isLeaf);
        EXPECT_EQ(child.id, 0u);
        EXPECT_TRUE(child.binToPartition.empty());
        EXPECT_FALSE(child.innerDiscretizer);
    }
    EXPECT_TRUE(children[1].samples.is_empty());
    EXPECT_EQ(children[2].samples.n_elem, 4u);
}

TEST(RouteSamplesToPartitions, RefusesInconsistentNodes) {
    struct Case {
        void (*change)(ShapeFunctionNode&);
        const char* message;
    };
    // Each case breaks one rule: sampleBins is one shorter than samples, a bin id of 3 lies beyond
    // the three-entry map, or a partition of 3 is used when the node has three children.
    // ADD_FAILURE rather than FAIL keeps the loop going to the next case.
    const Case cases[] = {
        {[](ShapeFunctionNode& n) { n.sampleBins.pop_back(); }, "routeSamplesToPartitions: sampleBins length mismatch"},
        {[](ShapeFunctionNode& n) { n.sampleBins[3] = 3; }, "routeSamplesToPartitions: bin id out of range"},
        {[](ShapeFunctionNode& n) { n.binToPartition[1] = 3; }, "routeSamplesToPartitions: partition out of range"},
    };
    for (const Case& c : cases) {
        ShapeFunctionNode node = splitNode();
        c.change(node);
        try {
            mrv::routeSamplesToPartitions(node);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(GatherByIndex, ReadsInIndexOrderWithBoundsChecks) {
    const arma::Row<float> values({0.5f, 1.5f, 2.5f});
    // Indices are read in the order given and may repeat; an index equal to the length throws
    // out_of_range.
    const arma::Row<float> gathered = mrv::gatherByIndex(values, arma::uvec({2, 0, 2}));
    EXPECT_EQ(std::vector<float>(gathered.begin(), gathered.end()), (std::vector<float>{2.5f, 0.5f, 2.5f}));
    EXPECT_THROW(mrv::gatherByIndex(values, arma::uvec({3})), std::out_of_range);
}

mrv::ClassificationMorvaneTree oneNodeTree() {
    mrv::test::TreeOptions options;
    mrv::ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    // Three features; a pure root, so the fit leaves one leaf to attach to.
    tree.fit(arma::Mat<float>(3, 2, arma::fill::ones), arma::Mat<unsigned long long>(1, 2, arma::fill::zeros),
             arma::Row<float>(2, arma::fill::ones), mrv::test::featuresPerRow(3));
    tree.classCounts[0] = {{1, 1}};
    return tree;
}

TEST(AttachChildren, StoresTheNodeAndCreditsTheGain) {
    mrv::ClassificationMorvaneTree tree = oneNodeTree();
    ShapeFunctionNode node;
    node.gain = 0.5;
    node.numChildren = 2;
    node.splitFeature = 0;
    node.logicalFeatures = {0, 2};  // a pair router: half the gain to each feature
    node.samples = arma::uvec({0, 1});
    node.sampleBins = {0, 1};
    std::vector<ShapeFunctionNode> children(2);
    children[0].samples = arma::uvec({1});
    children[1].samples = arma::uvec({0});
    // The node has the default id 0, so the children attach under the root. They are appended as
    // nodes 1 and 2, and their ids are written back into the caller's vector.
    tree.attachChildren(node, children);

    EXPECT_EQ(tree.numNodes(), 3u);
    EXPECT_FALSE(tree.nodes[0].isLeaf);
    EXPECT_EQ(tree.childIndices[0], (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(children[0].id, 1u);
    EXPECT_EQ(children[1].id, 2u);
    EXPECT_EQ(tree.nodes[2].id, 2u);
    // The loop's copies keep their samples for the children's split steps.
    EXPECT_EQ(children[1].samples.n_elem, 1u);
    // A gain of 0.5 split over two logical features gives 0.25 each to features 0 and 2 and
    // nothing to feature 1; totalGain records the whole 0.5.
    EXPECT_EQ(std::vector<double>(tree.importanceAccumulator.begin(), tree.importanceAccumulator.end()),
              (std::vector<double>{0.25, 0, 0.25}));
    EXPECT_EQ(tree.totalGain, 0.5);

    // A single-feature router credits its whole gain; a feature outside the table is refused.
    ShapeFunctionNode second;
    second.id = 2;
    second.gain = 0.125;
    second.numChildren = 2;
    second.splitFeature = 1;
    second.logicalFeatures = {1};
    std::vector<ShapeFunctionNode> more(2);
    // Attached under node 2, the new children become nodes 3 and 4 after the existing three, and
    // feature 1 receives the full 0.125.
    tree.attachChildren(second, more);
    EXPECT_EQ(tree.importanceAccumulator[1], 0.125);
    EXPECT_EQ(tree.childIndices[2], (std::vector<std::uint64_t>{3, 4}));
    ShapeFunctionNode outside;
    outside.splitFeature = 3;
    outside.numChildren = 0;
    std::vector<ShapeFunctionNode> none;
    // The fit used three features, so feature 3 lies outside the importance table and the call
    // throws out_of_range.
    EXPECT_THROW(tree.attachChildren(outside, none), std::out_of_range);
}

TEST(ClassificationMakeChildren, CountsEachChildsOwnSamplesAndAllowsEmptyChildren) {
    mrv::ClassificationMorvaneTree tree = oneNodeTree();
    ShapeFunctionNode node = splitNode();
    // The bins' counts disagree with the samples: a child's counts come from its samples.
    node.splitClassCounts = {{{9, 9}}, {{9, 9}}, {{9, 9}}};
    // Fifteen label columns make sample ids 10 to 14 valid; only samples 12 and 14 are in class 1.
    arma::Mat<unsigned long long> y(1, 15, arma::fill::zeros);
    y(0, 12) = 1;
    y(0, 14) = 1;
    tree.sampleWeights = arma::Row<float>(15, arma::fill::ones);
    // Trace: partition 0 holds sample 12, giving counts {0, 1}. Partition 1 is empty, giving {0,
    // 0}. Partition 2 holds 10, 11, 13 and 14, with only 14 in class 1, giving {3, 1}. These
    // counts are appended after the root's entry, so classCounts grows to four.
    const std::vector<ShapeFunctionNode> children = tree.makeChildren(node, y);
    ASSERT_EQ(children.size(), 3u);
    ASSERT_EQ(tree.classCounts.size(), 4u);
    EXPECT_EQ(tree.classCounts[1], (std::vector<std::vector<double>>{{0, 1}}));
    EXPECT_EQ(tree.classCounts[2], (std::vector<std::vector<double>>{{0, 0}}));
    EXPECT_EQ(tree.classCounts[3], (std::vector<std::vector<double>>{{3, 1}}));
    EXPECT_EQ(children[1].impurity, 0.0);
    // With unit weights, 0.375 equals 1 - (3/4)^2 - (1/4)^2, the Gini impurity of counts {3, 1};
    // the empty child gets 0.
    EXPECT_DOUBLE_EQ(children[2].impurity, 0.375);

    node.splitClassCounts = {{{9, 9}}, {{9, 9}}};  // a bin short
    try {
        tree.makeChildren(node, y);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The mismatch is between two splitClassCounts entries and the three-entry binToPartition.
        EXPECT_STREQ(e.what(), "ClassificationMorvaneTree::fit: splitClassCounts / binToPartition size mismatch");
    }
}

}  // namespace
