/*
 * Validates the inputs shared by the absolute-error assignments and sets up their per-partition
 * totals. The constructor checks lengths and partition indices, picks the output count, and zeroes
 * the weight and impurity arrays. A derived constructor then calls addAllLeafTotals and enters
 * each partition's impurity and weight into the objective.
 */
#include "core/branching/AbsoluteErrorBranchAssignmentBase.hpp"

namespace mrv {

AbsoluteErrorBranchAssignmentBase::AbsoluteErrorBranchAssignmentBase(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<std::vector<float>>>& leafYs, const std::vector<std::vector<float>>& leafWs,
    const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts)
    : BranchAssignment(assignments, numPartitions, leafSampleCounts),
      leafYs(leafYs),
      leafWs(leafWs),
      leafWeights(leafWeights) {
    const std::size_t n = leafYs.size();
    if (assignments.size() != n || leafWs.size() != n || leafWeights.size() != n) {
        throw std::runtime_error("assignments, leafYs, leafWs, and leafWeights must have the same length");
    }
    if (leafSampleCounts.size() != n) {
        throw std::runtime_error("leafSampleCounts must have the same length as bin statistics");
    }
    // The output count comes from the first leaf that has any outputs; when every leaf is empty it
    // stays 0.
    for (std::size_t i = 0; i < n; ++i) {
        if (!leafYs[i].empty()) {
            numOutputs = leafYs[i].size();
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (assignments[i] >= numPartitions) throw std::runtime_error("assignments[i] must be a valid partition index");
        for (const std::vector<float>& ys : leafYs[i]) {
            if (ys.size() != leafWs[i].size()) {
                throw std::runtime_error("leafYs[i][o] and leafWs[i] must have the same length");
            }
        }
    }
    partitionWeights.assign(numPartitions, 0.0);
    partitionMae.assign(numPartitions, 0.0);
}

void AbsoluteErrorBranchAssignmentBase::addAllLeafTotals() {
    // Touches neither totalWeight nor weightedImpuritySum; the derived constructors add each
    // partition's weight to totalWeight afterwards.
    for (std::size_t leaf = 0; leaf < assignments.size(); ++leaf) {
        const std::uint64_t p = assignments[leaf];
        partitionWeights[p] += leafWeights[leaf];
        partitionSampleCounts[p] += leafSampleCounts[leaf];
    }
}

}  // namespace mrv
