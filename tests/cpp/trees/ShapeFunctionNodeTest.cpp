/*
 * Checks ShapeFunctionNode's default state, what resetToLeaf clears and keeps, and how the node's
 * shared router is owned across copies and moves. TrackedRouter is a minimal InnerDiscretizerBase
 * that sets a caller's bool when it is destroyed, so a test can see the moment the last owner lets
 * go. splitNode builds a node with every field away from its default. After resetToLeaf, each
 * field then shows plainly whether it was cleared or kept.
 */
#include "core/trees/ShapeFunctionNode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// A router stand-in that reports its own destruction.
class TrackedRouter : public mrv::InnerDiscretizerBase {
public:
    // The flag must outlive the router, because the destructor writes through the pointer. Each
    // test keeps the flag as a local declared before the node.
    explicit TrackedRouter(bool* destroyed) : destroyed_(destroyed) {}
    ~TrackedRouter() override { *destroyed_ = true; }

    // Fixed empty answers that make the class concrete.
    std::uint64_t numLeaves() const override { return 0; }
    bool isTrained() const override { return false; }
    void transform(const arma::Mat<float>&, arma::Row<unsigned long long>&) const override {}
    std::uint64_t routeSample(const std::vector<float>&) const override { return 0; }
    const std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() const override {
        return bins_;
    }
    std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() override { return bins_; }
    const std::vector<std::uint64_t>& getLeafNodeSampleCounts() const override { return counts_; }
    std::vector<std::uint64_t>& getLeafNodeSampleCounts() override { return counts_; }
    const std::vector<double>& getLeafNodeWeights() const override { return weights_; }
    std::vector<double>& getLeafNodeWeights() override { return weights_; }

private:
    bool* destroyed_;
    // The empty containers that the reference getters return.
    std::vector<std::vector<std::uint64_t>> bins_;
    std::vector<std::uint64_t> counts_;
    std::vector<double> weights_;
};

// The router is taken by value and moved into the node. Passing a fresh make_shared therefore
// leaves the node as its only owner.
mrv::ShapeFunctionNode splitNode(std::shared_ptr<mrv::InnerDiscretizerBase> router) {
    mrv::ShapeFunctionNode node;
    node.depth = 2;
    node.impurity = 0.5;
    node.gain = 0.25;
    node.id = 7;
    node.isLeaf = false;
    node.numChildren = 3;
    node.splitFeature = 4;
    node.logicalFeatures = {4, 6};
    mrv::PairSpec pair;
    pair.featureA = 4;
    pair.featureB = 6;
    pair.infos[0].indices = {1, 2};
    node.pairCandidates = {pair};
    node.routingFeatures = {1, 2, 9};
    node.binToPartition = {0, 2, 1, 0};
    node.innerDiscretizer = std::move(router);
    node.samples = {5, 8, 13};
    node.sampleBins = {1, 3, 0};
    node.splitLeafStats = {{{1.0, 2.0}}};
    node.splitClassCounts = {{{3.0, 1.0}}, {{0.0, 2.0}}};
    node.splitBinWeights = {4.0, 2.0};
    node.splitBinSampleCounts = {4, 2};
    return node;
}

TEST(ShapeFunctionNode, NewNodeIsEmptyLeaf) {
    const mrv::ShapeFunctionNode node;
    EXPECT_TRUE(node.isLeaf);
    EXPECT_EQ(node.depth, 0u);
    EXPECT_EQ(node.id, 0u);
    EXPECT_EQ(node.gain, 0.0);
    EXPECT_EQ(node.splitFeature, 0u);
    EXPECT_FALSE(node.innerDiscretizer);
    EXPECT_TRUE(node.samples.is_empty());
    EXPECT_TRUE(node.binToPartition.empty());
}

TEST(ShapeFunctionNode, ResetToLeafDropsRouterAndBinRecordsOnly) {
    bool destroyed = false;
    mrv::ShapeFunctionNode node = splitNode(std::make_shared<TrackedRouter>(&destroyed));
    // Cleared: the split choice, the candidates, the per-sample bins, the bin statistics and the
    // router. Kept: depth, impurity, id, child count, samples, routing rows and the
    // bin-to-partition map.
    node.resetToLeaf();

    EXPECT_TRUE(node.isLeaf);
    EXPECT_EQ(node.gain, 0.0);
    EXPECT_EQ(node.splitFeature, 0u);
    EXPECT_TRUE(node.logicalFeatures.empty());
    EXPECT_TRUE(node.pairCandidates.empty());
    EXPECT_TRUE(node.sampleBins.empty());
    EXPECT_TRUE(node.splitLeafStats.empty());
    EXPECT_TRUE(node.splitClassCounts.empty());
    EXPECT_TRUE(node.splitBinWeights.empty());
    EXPECT_TRUE(node.splitBinSampleCounts.empty());
    EXPECT_FALSE(node.innerDiscretizer);
    EXPECT_TRUE(destroyed);  // the node was the router's only owner

    EXPECT_EQ(node.depth, 2u);
    EXPECT_EQ(node.impurity, 0.5);
    EXPECT_EQ(node.id, 7u);
    EXPECT_EQ(node.numChildren, 3u);
    EXPECT_TRUE(arma::all(node.samples == arma::uvec({5, 8, 13})));
    EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{1, 2, 9}));
    EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{0, 2, 1, 0}));
}

TEST(ShapeFunctionNode, CopiesShareRouterUntilLastOwnerGoes) {
    bool destroyed = false;
    auto original = std::make_unique<mrv::ShapeFunctionNode>(
        splitNode(std::make_shared<TrackedRouter>(&destroyed)));
    // Copy construction shares the router pointer, raising the count to 2, while the armadillo
    // sample vector gets its own storage.
    auto copy = std::make_unique<mrv::ShapeFunctionNode>(*original);

    EXPECT_EQ(copy->innerDiscretizer.get(), original->innerDiscretizer.get());
    EXPECT_EQ(original->innerDiscretizer.use_count(), 2);
    EXPECT_TRUE(arma::all(copy->samples == original->samples));
    EXPECT_NE(copy->samples.memptr(), original->samples.memptr());  // the sample list is copied
    EXPECT_EQ(copy->pairCandidates[0].infos[0].indices.n_elem, 2u);

    // Dropping the original leaves the copy as sole owner, and the router lives on.
    original.reset();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(copy->innerDiscretizer.use_count(), 1);

    // A move hands over the pointer without raising the count, so resetToLeaf on the moved node
    // drops the last reference.
    mrv::ShapeFunctionNode moved = std::move(*copy);
    copy.reset();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(moved.innerDiscretizer.use_count(), 1);
    moved.resetToLeaf();
    EXPECT_TRUE(destroyed);
}

}  // namespace
