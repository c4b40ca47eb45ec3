// Common interface of the objects that score one bin-to-branch map of a node's discretizer and
// keep it current as coordinate descent moves single leaves between partitions.
#pragma once

#include <cstdint>
#include <vector>

namespace mrv {

class BranchAssignment {
public:
    // The referenced vectors belong to the caller, who keeps them alive and in place for the
    // lifetime of the assignment.
    BranchAssignment(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                     const std::vector<std::uint64_t>& leafSampleCounts);
    virtual ~BranchAssignment();

    BranchAssignment(const BranchAssignment&) = delete;
    BranchAssignment& operator=(const BranchAssignment&) = delete;

    // Weighted impurity of the partitions; valid while some leaves are unassigned.
    virtual double objective() const = 0;
    // Moves an unassigned leaf into partition `partition`.
    virtual void assign(std::uint64_t leaf, std::uint64_t partition) = 0;
    // Takes an assigned leaf out of its partition, leaving it unassigned.
    virtual void removeLeaf(std::uint64_t leaf) = 0;

    // The caller's map, kept current in place; an entry equal to numPartitions is unassigned.
    std::vector<std::uint64_t>& assignments;
    const std::uint64_t numPartitions;
    const std::vector<std::uint64_t>& leafSampleCounts;
    // Unweighted sample count of each partition (read by the minimum-leaf-size test).
    std::vector<std::uint64_t> partitionSampleCounts;
};

}  // namespace mrv
