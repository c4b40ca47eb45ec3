/*
 * Binds the caller's map and sample counts by reference and starts every partition's sample count
 * at zero; derived classes fill them in.
 */
#include "core/branching/BranchAssignment.hpp"

namespace mrv {

BranchAssignment::BranchAssignment(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                   const std::vector<std::uint64_t>& leafSampleCounts)
    : assignments(assignments),
      numPartitions(numPartitions),
      leafSampleCounts(leafSampleCounts),
      partitionSampleCounts(numPartitions, 0) {}

BranchAssignment::~BranchAssignment() = default;

}  // namespace mrv
