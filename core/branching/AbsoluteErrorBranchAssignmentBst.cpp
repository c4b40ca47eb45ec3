/*
 * Keeps each partition's values in one weighted MAE tree per output, so a move inserts or removes
 * only the moved leaf's values and then asks each tree for its mean absolute deviation.
 * Construction fills every tree, then enters each partition's impurity into the objective. assign
 * and removeLeaf update the totals first, then the trees, then the impurity.
 */
#include "core/branching/AbsoluteErrorBranchAssignmentBst.hpp"

namespace mrv {

AbsoluteErrorBranchAssignmentBst::AbsoluteErrorBranchAssignmentBst(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<std::vector<float>>>& leafYs, const std::vector<std::vector<float>>& leafWs,
    const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts)
    : AbsoluteErrorBranchAssignmentBase(assignments, numPartitions, leafYs, leafWs, leafWeights, leafSampleCounts) {
    partitionTrees.resize(numPartitions);
    for (std::vector<WeightedMAETree>& trees : partitionTrees) trees.resize(numOutputs);
    addAllLeafTotals();
    for (std::size_t leaf = 0; leaf < leafYs.size(); ++leaf) insertLeaf(leaf, assignments[leaf]);
    // totalWeight is summed here, not in addAllLeafTotals, and setPartitionMae weighs each tree
    // sum by the partition weight already totalled.
    for (std::uint64_t p = 0; p < numPartitions; ++p) {
        totalWeight += partitionWeights[p];
        setPartitionMae(p, partitionImpurity(p));
    }
}

void AbsoluteErrorBranchAssignmentBst::insertLeaf(std::uint64_t leaf, std::uint64_t p) {
    // Outputs beyond outputsOf(leaf) are absent from the leaf, so their trees are left untouched.
    const std::size_t outputs = outputsOf(leaf);
    for (std::size_t o = 0; o < outputs; ++o) partitionTrees[p][o].insert_batch(leafYs[leaf][o], leafWs[leaf]);
}

double AbsoluteErrorBranchAssignmentBst::partitionImpurity(std::uint64_t p) const {
    double sum = 0.0;
    for (const WeightedMAETree& tree : partitionTrees[p]) sum += tree.mae();
    return sum;
}

void AbsoluteErrorBranchAssignmentBst::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkAssign(leaf, partition);
    addLeafTotals(leaf, partition);
    insertLeaf(leaf, partition);
    setPartitionMae(partition, partitionImpurity(partition));
    assignments[leaf] = partition;
}

void AbsoluteErrorBranchAssignmentBst::removeLeaf(std::uint64_t leaf) {
    const std::uint64_t p = checkRemove(leaf);
    subtractLeafTotals(leaf, p);
    const std::size_t outputs = outputsOf(leaf);
    for (std::size_t o = 0; o < outputs; ++o) partitionTrees[p][o].remove_batch(leafYs[leaf][o], leafWs[leaf]);
    setPartitionMae(p, partitionImpurity(p));
    // numPartitions marks the leaf unassigned, and checkRemove then refuses a second removal.
    assignments[leaf] = numPartitions;
}

}  // namespace mrv
