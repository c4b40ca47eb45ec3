// Absolute-error branch assignment without a value store: a changed partition gathers and sorts
// its leaves' values from scratch. Membership is read from the caller's map, which therefore
// must be current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/branching/AbsoluteErrorBranchAssignmentBase.hpp"

namespace mrv {

class AbsoluteErrorBranchAssignmentSort final : public AbsoluteErrorBranchAssignmentBase {
public:
    // Every leaf must be assigned. Throws std::runtime_error on invalid input (nothing built).
    AbsoluteErrorBranchAssignmentSort(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                      const std::vector<std::vector<std::vector<float>>>& leafYs,
                                      const std::vector<std::vector<float>>& leafWs,
                                      const std::vector<double>& leafWeights,
                                      const std::vector<std::uint64_t>& leafSampleCounts);

    // The leaf must be unassigned (not checked). Throws std::out_of_range for a leaf or
    // partition index out of range, before anything changes.
    void assign(std::uint64_t leaf, std::uint64_t partition) override;
    // Throws std::runtime_error for an unassigned leaf, std::out_of_range for a leaf index out
    // of range; nothing changes in either case.
    void removeLeaf(std::uint64_t leaf) override;

    // Sum over outputs of the mean absolute deviation of the values of the leaves the map
    // currently sends to p.
    double partitionImpurity(std::uint64_t p);

private:
    // Gathering buffers, kept between calls so that a move allocates nothing once warmed up.
    std::vector<float> gatheredYs;
    std::vector<float> gatheredWs;
    std::vector<std::size_t> order;
    std::vector<float> sortedYs;
    std::vector<float> sortedWs;
};

}  // namespace mrv
