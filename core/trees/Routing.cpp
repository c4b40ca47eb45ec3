/*
 * Routes one sample of X, a column, from a tree's root to a leaf, and picks the largest class
 * count per output. A caller runs checkTreeBeforeWalk once, then walkToLeaf for each sample.
 * walkToLeaf repeats walkOneStep until it reaches a leaf. Each step gathers the node's routing
 * values into the caller's buffer, asks the node's router for a bin, maps that bin to a partition
 * and checks the child index. The same buffer serves every step.
 */
#include "core/trees/Routing.hpp"

#include <stdexcept>
#include <string>

namespace mrv {

std::vector<float> gatherRoutingFeatureValues(const ShapeFunctionNode& node,
                                              const arma::Mat<float>& X, arma::uword s) {
    std::vector<float> values;
    // Delegates to the buffer overload, so both overloads apply the same checks and fill values in
    // the same order.
    gatherRoutingFeatureValues(node, X, s, values);
    return values;
}

void gatherRoutingFeatureValues(const ShapeFunctionNode& node, const arma::Mat<float>& X,
                                arma::uword s, std::vector<float>& values) {
    if (node.routingFeatures.empty()) {
        throw std::runtime_error("routingFeatures is empty");
    }
    if (s >= X.n_cols) {
        throw std::invalid_argument(
            "gatherRoutingFeatureValues: sample column out of range for X");
    }
    // clear keeps the vector's capacity, so a buffer reused across steps stops allocating once it
    // has grown to the widest node.
    values.clear();
    const float* column = X.colptr(s);
    // The values follow routingFeatures' order, which is the column order the router reads.
    for (const std::uint64_t r : node.routingFeatures) {
        if (r >= X.n_rows) {
            throw std::invalid_argument(
                "gatherRoutingFeatureValues: routing feature index out of range for X");
        }
        values.push_back(column[r]);
    }
}

std::uint64_t ShapeFunctionNode::routeToPartition(const std::vector<float>& values) const {
    if (!innerDiscretizer) {
        throw std::runtime_error("innerDiscretizer is not set");
    }
    if (binToPartition.empty()) {
        throw std::runtime_error("binToPartition is empty");
    }
    // The router's bin is checked against binToPartition here rather than trusted.
    const std::uint64_t bin = innerDiscretizer->routeSample(values);
    if (bin >= binToPartition.size()) {
        throw std::runtime_error("bin out of range");
    }
    // Not compared with numChildren: the walk checks it against the child table.
    return binToPartition[bin];
}

std::vector<std::uint64_t> argmaxClassPerOutput(
    const std::vector<std::vector<double>>& classCounts) {
    std::vector<std::uint64_t> labels;
    labels.reserve(classCounts.size());
    // Gives one label per output; a single empty output throws for the whole call.
    for (const std::vector<double>& counts : classCounts) labels.push_back(argmaxClass(counts));
    return labels;
}

std::uint64_t argmaxClass(const std::vector<double>& counts) {
    if (counts.empty()) {
        throw std::runtime_error("classification counts cannot be empty");
    }
    // A later count wins only when strictly larger, as std::max_element decides; any
    // comparison with NaN is false, so it never moves the choice.
    std::size_t best = 0;
    // For counts {2, 5, 5}, index 1 replaces 0 because 2 < 5, and index 2 does not replace 1
    // because 5 < 5 is false. The first of tied maxima wins.
    for (std::size_t k = 1; k < counts.size(); ++k) {
        if (counts[best] < counts[k]) {
            best = k;
        }
    }
    return best;
}

std::uint64_t walkOneStep(const MorvaneTree& tree, std::uint64_t a, const arma::Mat<float>& X,
                          arma::uword s, std::vector<float>& values,
                          const WalkErrorMessages& messages) {
    // Unchecked index: a is the root, checked by checkTreeBeforeWalk, or a child already
    // range-checked below.
    const ShapeFunctionNode& node = tree.nodes[a];
    gatherRoutingFeatureValues(node, X, s, values);
    const std::uint64_t p = node.routeToPartition(values);
    const std::vector<std::uint64_t>& children = tree.childIndices[a];
    if (p >= children.size()) {
        throw std::runtime_error(messages.childPartitionOutOfRange);
    }
    const std::uint64_t child = children[p];
    if (child >= tree.nodes.size()) {
        throw std::runtime_error(messages.childNodeOutOfRange);
    }
    return child;
}

std::uint64_t walkToLeaf(const MorvaneTree& tree, const arma::Mat<float>& X, arma::uword s,
                         std::vector<float>& values, const WalkErrorMessages& messages) {
    std::uint64_t a = tree.rootIndex;
    // Every node reached is in range given the pre-walk checks, since each step returns only a
    // checked child.
    while (!tree.nodes[a].isLeaf) {
        a = walkOneStep(tree, a, X, s, values, messages);
    }
    return a;
}

void checkTreeBeforeWalk(const MorvaneTree& tree, const char* operation) {
    const std::string prefix = std::string(operation) + ": ";
    if (!tree.fitted) {
        throw std::logic_error(prefix + "model is not fitted");
    }
    if (tree.nodes.empty()) {
        throw std::logic_error(prefix + "empty tree");
    }
    if (tree.rootIndex >= tree.nodes.size()) {
        throw std::logic_error(prefix + "invalid root index");
    }
    // walkOneStep indexes childIndices by node index, so both vectors need one entry per node.
    if (tree.childIndices.size() != tree.nodes.size()) {
        throw std::logic_error(prefix + "childIndices/nodes size mismatch");
    }
}

}  // namespace mrv
