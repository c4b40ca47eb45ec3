// Absolute-error branch assignment, default back end: each partition keeps, per output, all its
// leaves' values in one sorted array (with their weights and owning leaves), so the weighted
// median is one linear scan; a move merges the leaf's presorted run in or filters it out.
#pragma once

#include <cstdint>
#include <vector>

#include "core/branching/AbsoluteErrorBranchAssignmentBase.hpp"

namespace mrv {

class AbsoluteErrorBranchAssignment final : public AbsoluteErrorBranchAssignmentBase {
public:
    // Every leaf must be assigned. Throws std::runtime_error on invalid input (nothing built).
    AbsoluteErrorBranchAssignment(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                  const std::vector<std::vector<std::vector<float>>>& leafYs,
                                  const std::vector<std::vector<float>>& leafWs, const std::vector<double>& leafWeights,
                                  const std::vector<std::uint64_t>& leafSampleCounts);

    // The leaf must be unassigned (not checked). Throws std::out_of_range for a leaf or
    // partition index out of range, before anything changes.
    void assign(std::uint64_t leaf, std::uint64_t partition) override;
    // Throws std::runtime_error for an unassigned leaf, std::out_of_range for a leaf index out
    // of range; nothing changes in either case.
    void removeLeaf(std::uint64_t leaf) override;

    // Sum over outputs of the mean absolute deviation of partition p's sorted values.
    double partitionImpurity(std::uint64_t p) const;

    // Per leaf, per output: the leaf's values ascending (NaN last) and their weights.
    std::vector<std::vector<std::vector<float>>> leafSortedYs;
    std::vector<std::vector<std::vector<float>>> leafSortedWs;
    // Per partition, per output, parallel arrays: values ascending, weights, owning leaf.
    std::vector<std::vector<std::vector<float>>> partitionYs;
    std::vector<std::vector<std::vector<float>>> partitionWs;
    std::vector<std::vector<std::vector<std::uint64_t>>> partitionLeafIds;

private:
    void prepareLeaf(std::uint64_t leaf);
    // Construction: every leaf's values into its partition's arrays, as mergeLeafValues leaf
    // after leaf would place them.
    void mergeAllLeaves();
    void mergeLeafValues(std::uint64_t leaf, std::uint64_t p);
    void removeLeafValues(std::uint64_t leaf, std::uint64_t p);

    // Merge targets, swapped with the partition's arrays after each merge so that their
    // capacity is reused instead of allocated per move.
    std::vector<float> mergedYs;
    std::vector<float> mergedWs;
    std::vector<std::uint64_t> mergedLeafIds;
};

}  // namespace mrv
