// Routing a sample from the root of a fitted tree to its leaf.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/ShapeFunctionNode.hpp"

namespace mrv {

// X(r, s) for each r of the node's routingFeatures, in that order.
std::vector<float> gatherRoutingFeatureValues(const ShapeFunctionNode& node,
                                              const arma::Mat<float>& X, arma::uword s);
// The same into a caller's buffer, so that one buffer serves a whole walk.
void gatherRoutingFeatureValues(const ShapeFunctionNode& node, const arma::Mat<float>& X,
                                arma::uword s, std::vector<float>& values);

// Per output, the index of its first largest count. std::runtime_error for an empty output.
std::vector<std::uint64_t> argmaxClassPerOutput(
    const std::vector<std::vector<double>>& classCounts);
// The same for one output's counts.
std::uint64_t argmaxClass(const std::vector<double>& counts);

// The texts of the walk's two errors, each prefixed by the operation that walks.
struct WalkErrorMessages {
    const char* childPartitionOutOfRange;
    const char* childNodeOutOfRange;
};

// One step of the walk from the internal node a: the index in tree.nodes of the child that
// sample s of X goes to.
std::uint64_t walkOneStep(const MorvaneTree& tree, std::uint64_t a, const arma::Mat<float>& X,
                          arma::uword s, std::vector<float>& values,
                          const WalkErrorMessages& messages);

// The index in tree.nodes of the leaf that sample s of X reaches; values is the walk's buffer.
// A root that is a leaf reads nothing of X.
std::uint64_t walkToLeaf(const MorvaneTree& tree, const arma::Mat<float>& X, arma::uword s,
                         std::vector<float>& values, const WalkErrorMessages& messages);

// The checks every prediction makes before its first walk (std::logic_error), with the message
// prefix of the operation, e.g. "ClassificationMorvaneTree::predict".
void checkTreeBeforeWalk(const MorvaneTree& tree, const char* operation);

}  // namespace mrv
