// Absolute-error branch assignment over weighted MAE search trees: one tree per partition and
// output, so a move costs a logarithmic tree operation per moved value and a logarithmic query.
// Weights of 1e-15 or less are not stored, and a negative weight is refused (the other back
// ends let a partition output holding one contribute 0).
#pragma once

#include <cstdint>
#include <vector>

#include "core/branching/AbsoluteErrorBranchAssignmentBase.hpp"
#include "core/branching/WeightedMaeTree.hpp"

namespace mrv {

class AbsoluteErrorBranchAssignmentBst final : public AbsoluteErrorBranchAssignmentBase {
public:
    // Every leaf must be assigned. Throws std::runtime_error on invalid input, and the trees'
    // std::invalid_argument for a negative weight.
    AbsoluteErrorBranchAssignmentBst(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                     const std::vector<std::vector<std::vector<float>>>& leafYs,
                                     const std::vector<std::vector<float>>& leafWs,
                                     const std::vector<double>& leafWeights,
                                     const std::vector<std::uint64_t>& leafSampleCounts);

    // The leaf must be unassigned (not checked). Throws std::out_of_range for a leaf or
    // partition index out of range, before anything changes; the trees' errors pass through.
    void assign(std::uint64_t leaf, std::uint64_t partition) override;
    // Throws std::runtime_error for an unassigned leaf, std::out_of_range for a leaf index out
    // of range (nothing changes in either case); the trees' errors pass through.
    void removeLeaf(std::uint64_t leaf) override;

    // Sum over outputs of the mean absolute deviation each of partition p's trees reports.
    double partitionImpurity(std::uint64_t p) const;

    // Per partition, numOutputs trees.
    std::vector<std::vector<WeightedMAETree>> partitionTrees;

private:
    void insertLeaf(std::uint64_t leaf, std::uint64_t p);
};

}  // namespace mrv
