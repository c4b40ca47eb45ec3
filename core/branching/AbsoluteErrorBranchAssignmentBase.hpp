// What the absolute-error branch assignments share: the raw per-leaf targets they read, the
// input validation, and the incrementally kept objective. A partition's impurity is the sum over
// outputs of the weighted mean absolute deviation about the weighted median of all its leaves'
// values; the back ends differ only in how they store those values.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/branching/BranchAssignment.hpp"

namespace mrv {

class AbsoluteErrorBranchAssignmentBase : public BranchAssignment {
public:
    // leafYs: per leaf, per output, the targets of the leaf's samples; leafWs: per leaf their
    // weights in the same order (shared by all outputs); leafWeights: per leaf the weight sum.
    // Throws std::runtime_error when the lengths disagree or an entry of assignments is not a
    // valid partition index.
    AbsoluteErrorBranchAssignmentBase(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                      const std::vector<std::vector<std::vector<float>>>& leafYs,
                                      const std::vector<std::vector<float>>& leafWs,
                                      const std::vector<double>& leafWeights,
                                      const std::vector<std::uint64_t>& leafSampleCounts);

    double objective() const final { return totalWeight > 0.0 ? weightedImpuritySum / totalWeight : 0.0; }

    const std::vector<std::vector<std::vector<float>>>& leafYs;
    const std::vector<std::vector<float>>& leafWs;
    const std::vector<double>& leafWeights;
    std::uint64_t numOutputs = 0;
    double weightedImpuritySum = 0.0;
    double totalWeight = 0.0;
    std::vector<double> partitionWeights;
    std::vector<double> partitionMae;

protected:
    // The outputs of a leaf that take part: a leaf carrying fewer than numOutputs vectors
    // contributes nothing for the missing ones.
    std::size_t outputsOf(std::uint64_t leaf) const {
        const std::size_t has = leafYs[leaf].size();
        return numOutputs < has ? static_cast<std::size_t>(numOutputs) : has;
    }
    // Out-of-range indices are refused before anything changes.
    void checkAssign(std::uint64_t leaf, std::uint64_t partition) const {
        if (leaf >= assignments.size()) throw std::out_of_range("assign: leaf index out of range");
        if (partition >= numPartitions) throw std::out_of_range("assign: partition index out of range");
    }
    // Returns the leaf's partition.
    std::uint64_t checkRemove(std::uint64_t leaf) const {
        if (leaf >= assignments.size()) throw std::out_of_range("removeLeaf: leaf index out of range");
        const std::uint64_t p = assignments[leaf];
        if (p >= numPartitions) throw std::runtime_error("removeLeaf: leaf is not assigned to a valid partition");
        return p;
    }
    // The weight and count half of assign and removeLeaf, before the store changes.
    void addLeafTotals(std::uint64_t leaf, std::uint64_t p) {
        weightedImpuritySum -= partitionMae[p] * partitionWeights[p];
        partitionWeights[p] += leafWeights[leaf];
        partitionSampleCounts[p] += leafSampleCounts[leaf];
        totalWeight += leafWeights[leaf];
    }
    void subtractLeafTotals(std::uint64_t leaf, std::uint64_t p) {
        weightedImpuritySum -= partitionMae[p] * partitionWeights[p];
        totalWeight -= leafWeights[leaf];
        partitionWeights[p] -= leafWeights[leaf];
        partitionSampleCounts[p] -= leafSampleCounts[leaf];
    }
    // After the store changed: the partition's new impurity enters the sum.
    void setPartitionMae(std::uint64_t p, double mae) {
        partitionMae[p] = mae;
        weightedImpuritySum += partitionMae[p] * partitionWeights[p];
    }
    // Construction: every leaf's weight and count join its partition.
    void addAllLeafTotals();
};

}  // namespace mrv
