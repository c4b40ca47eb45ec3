// The growth of both Morvane tree kinds: the shared growth loop, an interrupt check before each
// node's search, and the fit's presorted orders kept in step with the nodes (a node that splits
// hands its segments to its children; one that stays a leaf drops them).
#pragma once

#include <cstdint>
#include <vector>

#include "core/frontiers/GrowthLoop.hpp"
#include "core/trees/Interrupt.hpp"
#include "core/trees/PresortedOrders.hpp"
#include "core/trees/ShapeFunctionNode.hpp"

namespace mrv {

// trySplit(node, minLeafSize), makeChildren(node) and attach(node, children) are the tree's own
// steps; trySplit reads the node's orders from `presorted`. `root` is the fit's working copy,
// which the growth takes over.
template <typename TrySplit, typename MakeChildren, typename Attach>
void growOuterTree(const GrowthConfig& config, ShapeFunctionNode& root, PresortedOrders& presorted,
                   TrySplit trySplit, MakeChildren makeChildren, Attach attach) {
    growTree(
        config, root,
        [&](ShapeFunctionNode& node, std::uint64_t minLeafSize) {
            // An interrupt ends the fit like any growth failure.
            checkForInterrupt();
            presorted.enterNode(node.id, node.samples);
            const bool split = trySplit(node, minLeafSize);
            if (!split) presorted.release(node.id);
            return split;
        },
        [&](ShapeFunctionNode& node) {
            std::vector<ShapeFunctionNode> children = makeChildren(node);
            presorted.split(node.id, node.samples, node.sampleBins, node.binToPartition, children.size());
            return children;
        },
        [&](ShapeFunctionNode& node, std::vector<ShapeFunctionNode>& children) {
            attach(node, children);
            std::vector<std::uint64_t> ids(children.size());
            for (std::size_t i = 0; i < children.size(); ++i) ids[i] = children[i].id;
            presorted.adoptChildren(ids);
        },
        RootHandover::Move);
}

}  // namespace mrv
