// The one growth loop behind every tree-shaped structure: the Morvane trees and the univariate
// and categorical discretizers differ only in their node type and their three callbacks.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "core/frontiers/Heap.hpp"
#include "core/frontiers/IFrontier.hpp"
#include "core/frontiers/Stack.hpp"

namespace mrv {

struct GrowthConfig {
    std::uint64_t minLeafSize = 0;   // handed to every trySplit call
    double minGainSplit = 0.0;       // a node whose gain falls short by more than epsilon stays a leaf
    std::uint64_t maxDepth = 0;      // 0 = unlimited
    std::uint64_t maxLeafNodes = 0;  // 0 = unlimited, depth-first; otherwise best-first under this budget
    double epsilon = 0x1p-52;
};

// How the split root enters the frontier: as a copy, or moved there by a caller that has no
// further use for it (a split tree node carries a record per bin of its router).
enum class RootHandover { Copy, Move };

// Grows the structure whose root is given; the callbacks build it:
//   bool trySplit(T& node, std::uint64_t minLeafSize)  stores the node's best split (and gain),
//                                                      returns whether there is one;
//   Seq makeChildren(T& node)                          the children, in the order to consider them;
//   void attach(T& node, Seq& children)                records the split; may change the children.
// T provides depth (std::uint64_t), impurity (double) and gain (double, the heap key).
// Exceptions from the callbacks propagate after the frontier has been released.
template <typename T, typename TrySplit, typename MakeChildren, typename Attach>
void growTree(const GrowthConfig& config, T& root, TrySplit trySplit, MakeChildren makeChildren,
              Attach attach, RootHandover handover = RootHandover::Copy) {
    std::unique_ptr<frontiers::IFrontier<T>> frontier;
    if (config.maxLeafNodes == 0) {
        frontier = std::make_unique<frontiers::Stack<T>>();
    } else {
        frontier = std::make_unique<frontiers::Heap<T>>();
    }

    const double epsilon = config.epsilon;
    const bool budgeted = config.maxLeafNodes != 0;
    const bool depthLimited = config.maxDepth != 0;

    std::uint64_t leaves = 0;
    if (root.impurity > epsilon && trySplit(root, config.minLeafSize)) {
        if (handover == RootHandover::Move) {
            frontier->push(std::move(root));
        } else {
            frontier->push(root);
        }
        leaves = 1;
    }

    while (!frontier->empty()) {
        if (budgeted && leaves >= config.maxLeafNodes) {
            break;
        }

        // The popped element is never read again, so taking it over equals copying it.
        T node = std::move(frontier->top());
        frontier->pop();

        // Plain comparisons: a NaN impurity or gain does not stop the node here.
        if (epsilon >= node.impurity || config.minGainSplit > epsilon + node.gain ||
            (depthLimited && node.depth >= config.maxDepth)) {
            continue;
        }

        auto children = makeChildren(node);
        attach(node, children);

        for (auto& child : children) {
            if (!(child.impurity > epsilon && (!depthLimited || child.depth < config.maxDepth))) {
                continue;
            }
            if (trySplit(child, config.minLeafSize)) {
                // children dies with this iteration; only its length is read below.
                frontier->push(std::move(child));
            }
        }

        // A split into k children turns one leaf into k. The counter saturates instead of wrapping
        // (k = 0 would otherwise take it below zero).
        const auto count = static_cast<std::uint64_t>(std::size(children));
        if (count == 0) {
            if (leaves > 0) {
                --leaves;
            }
        } else if (count - 1 > std::numeric_limits<std::uint64_t>::max() - leaves) {
            leaves = std::numeric_limits<std::uint64_t>::max();
        } else {
            leaves += count - 1;
        }
    }
}

}  // namespace mrv
