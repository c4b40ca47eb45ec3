// Routing of a split node's training samples into its children, shared by both trees.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/ShapeFunctionNode.hpp"

namespace mrv {

// One sample list per partition (numChildren of them), each in the node's sample order, from
// the node's sampleBins and binToPartition. std::runtime_error on a length mismatch or a bin or
// partition out of range.
std::vector<arma::uvec> routeSamplesToPartitions(const ShapeFunctionNode& node);

// One leaf child per list, in list order (an empty list still gets a child), one level below
// the node, holding numPartitions and its list as samples.
std::vector<ShapeFunctionNode> makeChildNodes(const ShapeFunctionNode& node,
                                              std::vector<arma::uvec> lists,
                                              std::uint64_t numPartitions);

// values[index] for each index, in index order; bounds-checked.
arma::Row<float> gatherByIndex(const arma::Row<float>& values, const arma::uvec& indices);

// The attach step of both trees: credits the node's gain to its feature (half to each feature
// of a pair), stores the node as internal at its id and appends its children with consecutive
// new ids. The stored copies carry no training sample lists (the loop's copies keep them for the
// children's split steps); the node itself is taken over.
void attachChildNodes(MorvaneTree& tree, ShapeFunctionNode& node,
                      std::vector<ShapeFunctionNode>& children);

}  // namespace mrv
