// One node of a Morvane tree. A value type: copies share the router, never clone it. The member
// order is shared with the refinement module, which rewrites nodes of a fitted tree in place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/InnerDiscretizerBase.hpp"
#include "core/discretizers/BinStatsTable.hpp"
#include "core/trees/PairSpec.hpp"

namespace mrv {

struct ShapeFunctionNode {
    ShapeFunctionNode() = default;
    ShapeFunctionNode(const ShapeFunctionNode&) = default;
    ShapeFunctionNode& operator=(const ShapeFunctionNode&) = default;
    // Declared noexcept (the matrix library's own move is not) so that a growing node vector
    // moves its nodes instead of copying every node's per-bin records.
    ShapeFunctionNode(ShapeFunctionNode&&) noexcept = default;
    ShapeFunctionNode& operator=(ShapeFunctionNode&&) noexcept = default;

    std::uint64_t depth = 0;
    double impurity = 0.0;  // summed over outputs
    double gain = 0.0;      // of the adopted branching, without penalty; the best-first key
    std::uint64_t id = 0;   // index in the tree's nodes and in every per-node vector
    bool isLeaf = true;
    std::uint64_t numChildren = 0;
    std::uint64_t splitFeature = 0;                // logical feature credited with the gain
    std::vector<std::uint64_t> logicalFeatures;   // one, or two (smaller id first) for a pair
    std::vector<PairSpec> pairCandidates;          // ascending score order
    std::vector<std::uint64_t> routingFeatures;   // X rows the router reads, in its column order
    std::vector<std::uint64_t> binToPartition;    // missing-value bin included
    std::shared_ptr<InnerDiscretizerBase> innerDiscretizer;
    arma::uvec samples;                            // during fit only
    std::vector<std::uint64_t> sampleBins;        // during fit only, aligned with samples
    BinStatsTable splitLeafStats;    // per bin, per output
    BinStatsTable splitClassCounts;  // per bin, per output
    std::vector<double> splitBinWeights;
    std::vector<std::uint64_t> splitBinSampleCounts;

    // Back to a leaf: drops the router and every per-bin record, keeps the node's place in the
    // tree (depth, impurity, id, numChildren), its samples and its routing description.
    void resetToLeaf();

    // The child position of a sample at this node, from its values of routingFeatures.
    std::uint64_t routeToPartition(const std::vector<float>& values) const;
};

}  // namespace mrv
