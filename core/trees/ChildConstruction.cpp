/*
 * Splits a node's training samples among its children and adds those children to the tree.
 * routeSamplesToPartitions sends each sample through its bin and the node's bin-to-partition map
 * into one index list per partition. makeChildNodes wraps each list in a fresh leaf one level
 * down, and attachChildNodes credits the gain, stores the node as internal and appends the
 * children. Routing has to run before the attach step, because attach moves the node into the tree
 * and empties the stored copy's samples and sampleBins.
 */
#include "core/trees/ChildConstruction.hpp"

#include <stdexcept>
#include <utility>

namespace mrv {

std::vector<arma::uvec> routeSamplesToPartitions(const ShapeFunctionNode& node) {
    const std::vector<std::uint64_t>& bins = node.sampleBins;
    const std::vector<std::uint64_t>& binToPartition = node.binToPartition;
    if (bins.size() != node.samples.n_elem) {
        throw std::runtime_error("routeSamplesToPartitions: sampleBins length mismatch");
    }

    // Sized by a counting pass so that every list is allocated once.
    std::vector<arma::uword> sizes(node.numChildren, 0);
    // This pass checks every bin and partition before anything is filled, so the fill loop below
    // indexes without checks. For example, bins {0, 2, 1} with map {0, 1, 1} and two children give
    // sizes {1, 2}.
    for (const std::uint64_t b : bins) {
        if (b >= binToPartition.size()) {
            throw std::runtime_error("routeSamplesToPartitions: bin id out of range");
        }
        const std::uint64_t p = binToPartition[b];
        if (p >= node.numChildren) {
            throw std::runtime_error("routeSamplesToPartitions: partition out of range");
        }
        ++sizes[p];
    }

    std::vector<arma::uvec> lists(node.numChildren);
    std::vector<arma::uword> filled(node.numChildren, 0);
    for (std::size_t p = 0; p < lists.size(); ++p) {
        lists[p].set_size(sizes[p]);
    }
    // Each list keeps the node's sample order. With the example above, list 0 is [s0] and list 1
    // is [s1, s2].
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const std::uint64_t p = binToPartition[bins[i]];
        lists[p][filled[p]++] = node.samples[i];
    }
    return lists;
}

std::vector<ShapeFunctionNode> makeChildNodes(const ShapeFunctionNode& node,
                                              std::vector<arma::uvec> lists,
                                              std::uint64_t numPartitions) {
    std::vector<ShapeFunctionNode> children(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ShapeFunctionNode& child = children[i];
        child.depth = node.depth + 1;
        child.impurity = 0.0;
        child.gain = 0.0;
        // attachChildNodes overwrites this id with the child's index in tree.nodes.
        child.id = 0;
        child.isLeaf = true;
        // Each child gets the caller's partition count, not the number of branches this node
        // actually used.
        child.numChildren = numPartitions;
        child.splitFeature = 0;
        child.samples.swap(lists[i]);
    }
    return children;
}

arma::Row<float> gatherByIndex(const arma::Row<float>& values, const arma::uvec& indices) {
    arma::Row<float> gathered(indices.n_elem);
    for (arma::uword i = 0; i < indices.n_elem; ++i) {
        gathered[i] = values(indices[i]);
    }
    return gathered;
}

void attachChildNodes(MorvaneTree& tree, ShapeFunctionNode& node,
                      std::vector<ShapeFunctionNode>& children) {
    const double gain = node.gain;
    // A pair router shares its gain equally between its two features: a gain of 0.4 adds 0.2 to
    // each.
    if (node.logicalFeatures.size() == 2) {
        tree.importanceAccumulator(node.logicalFeatures[0]) += gain * 0.5;
        tree.importanceAccumulator(node.logicalFeatures[1]) += gain * 0.5;
    } else {
        tree.importanceAccumulator(node.splitFeature) += gain;
    }
    tree.totalGain += gain;

    const std::uint64_t a = node.id;
    const std::uint64_t numChildren = node.numChildren;
    {
        // The reference is scoped to this block because the push_back calls below can reallocate
        // tree.nodes and leave it dangling.
        ShapeFunctionNode& stored = tree.nodes.at(a);
        // The loop does not read the node after this step.
        stored = std::move(node);
        stored.isLeaf = false;
        stored.samples.reset();
        stored.sampleBins = std::vector<std::uint64_t>();
    }
    // The slot is sized before the children are appended. Each child's id is tree.nodes.size() at
    // its push, so the ids come out consecutive in list order.
    tree.childIndices.at(a).assign(numChildren, 0);

    for (std::uint64_t i = 0; i < numChildren; ++i) {
        ShapeFunctionNode& child = children.at(i);
        child.id = tree.nodes.size();
        // The sample list is swapped out around the push, so the copy stored in the tree holds
        // none. It is then swapped back, so the caller's child keeps its list for its own split
        // step.
        arma::uvec held;
        held.swap(child.samples);
        tree.nodes.push_back(child);
        child.samples.swap(held);
        tree.childIndices.emplace_back();
        tree.childIndices[a][i] = child.id;
    }
}

}  // namespace mrv
