// Branch assignments for the criteria whose impurity is a function of summed per-leaf
// statistics (Entropy, Gini, SquaredError). Each partition keeps the element-wise sum of its
// leaves' statistics, so a move costs one pass over the moved leaf plus one impurity call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/branching/BranchAssignment.hpp"
#include "core/branching/LeafAggregateProcessors.hpp"

namespace mrv {
namespace leaf_aggregate {

template <typename StatsT>
class LeafAggregationBranchAssignment : public BranchAssignment {
public:
    using Processor = ILeafAggregateProcessor<StatsT>;

    // Every leaf must be assigned. Throws std::runtime_error on mismatched lengths or an
    // out-of-range partition index; the processor is freed when construction fails.
    LeafAggregationBranchAssignment(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                    const std::vector<std::vector<StatsT>>& leafStats,
                                    const std::vector<double>& leafWeights,
                                    const std::vector<std::uint64_t>& leafSampleCounts, std::uint64_t numOutputs,
                                    std::unique_ptr<Processor> processor);

    double objective() const override;
    // The leaf must be unassigned (not checked). Throws std::out_of_range for a leaf or
    // partition index out of range, before anything changes.
    void assign(std::uint64_t leaf, std::uint64_t partition) override;
    // Throws std::runtime_error for an unassigned leaf, std::out_of_range for a leaf index out
    // of range; nothing changes in either case.
    void removeLeaf(std::uint64_t leaf) override;

    // Aggregates, read by the search; only the assignment itself changes them.
    double weightedImpuritySum = 0.0;
    double totalWeight = 0.0;
    const std::vector<std::vector<StatsT>>& leafStats;
    const std::vector<double>& leafWeights;
    const std::uint64_t numOutputs;
    // Per partition, numOutputs sums; each grows to the longest leaf vector ever added to or
    // removed from it and never shrinks, so the descent stops allocating once warmed up.
    std::vector<std::vector<StatsT>> partitionStats;
    std::vector<double> partitionWeights;
    std::vector<double> partitionImpurity;
    std::unique_ptr<Processor> processor;

private:
    // A leaf carrying fewer than numOutputs vectors contributes nothing for the missing ones.
    std::size_t outputsOf(std::uint64_t leaf) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(numOutputs, leafStats[leaf].size()));
    }
    static void growTo(StatsT& sums, std::size_t length) {
        if (sums.size() < length) sums.resize(length);
    }
    void checkLeafIndex(std::uint64_t leaf, const char* message) const {
        if (leaf >= leafWeights.size()) throw std::out_of_range(message);
    }
};

template <typename StatsT>
LeafAggregationBranchAssignment<StatsT>::LeafAggregationBranchAssignment(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<StatsT>>& leafStats, const std::vector<double>& leafWeights,
    const std::vector<std::uint64_t>& leafSampleCounts, std::uint64_t numOutputs, std::unique_ptr<Processor> processor)
    : BranchAssignment(assignments, numPartitions, leafSampleCounts),
      leafStats(leafStats),
      leafWeights(leafWeights),
      numOutputs(numOutputs),
      processor(std::move(processor)) {
    const std::size_t numLeaves = leafStats.size();
    if (assignments.size() != numLeaves || numLeaves != leafWeights.size()) {
        throw std::runtime_error("bin statistics must all be the same length");
    }
    if (leafSampleCounts.size() != numLeaves) {
        throw std::runtime_error("leafSampleCounts must have the same length as bin statistics");
    }
    for (std::size_t b = 0; b < numLeaves; ++b) {
        if (assignments[b] >= numPartitions) {
            throw std::runtime_error("assignments[b] must be a valid partition index");
        }
    }
    if (!this->processor) {
        throw std::invalid_argument("LeafAggregationBranchAssignment: processor must not be null");
    }

    partitionStats.assign(numPartitions, std::vector<StatsT>(numOutputs));
    partitionWeights.assign(numPartitions, 0.0);
    partitionImpurity.assign(numPartitions, 0.0);

    for (std::size_t b = 0; b < numLeaves; ++b) {
        const std::uint64_t p = assignments[b];
        partitionWeights[p] += leafWeights[b];
        partitionSampleCounts[p] += leafSampleCounts[b];
        const std::size_t outputs = outputsOf(b);
        for (std::size_t o = 0; o < outputs; ++o) {
            const StatsT& leaf = leafStats[b][o];
            StatsT& sums = partitionStats[p][o];
            growTo(sums, leaf.size());
            for (std::size_t i = 0; i < leaf.size(); ++i) sums[i] += leaf[i];
        }
    }
    for (std::size_t p = 0; p < numPartitions; ++p) {
        totalWeight += partitionWeights[p];
        partitionImpurity[p] = this->processor->impurity(partitionStats[p], partitionWeights[p]);
        weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    }
}

template <typename StatsT>
double LeafAggregationBranchAssignment<StatsT>::objective() const {
    return totalWeight > 0.0 ? weightedImpuritySum / totalWeight : 0.0;
}

template <typename StatsT>
void LeafAggregationBranchAssignment<StatsT>::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkLeafIndex(leaf, "assign: leaf index out of range");
    if (partition >= numPartitions) throw std::out_of_range("assign: partition index out of range");
    const std::uint64_t p = partition;

    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    const std::size_t outputs = outputsOf(leaf);
    for (std::size_t o = 0; o < outputs; ++o) {
        const StatsT& values = leafStats[leaf][o];
        StatsT& sums = partitionStats[p][o];
        growTo(sums, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) sums[i] += values[i];
    }
    partitionWeights[p] += leafWeights[leaf];
    partitionSampleCounts[p] += leafSampleCounts[leaf];
    totalWeight += leafWeights[leaf];
    partitionImpurity[p] = processor->impurity(partitionStats[p], partitionWeights[p]);
    weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    assignments[leaf] = p;
}

template <typename StatsT>
void LeafAggregationBranchAssignment<StatsT>::removeLeaf(std::uint64_t leaf) {
    checkLeafIndex(leaf, "removeLeaf: leaf index out of range");
    const std::uint64_t p = assignments[leaf];
    if (p >= numPartitions) throw std::runtime_error("removeLeaf: leaf is not assigned to a valid partition");

    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    totalWeight -= leafWeights[leaf];
    partitionWeights[p] -= leafWeights[leaf];
    partitionSampleCounts[p] -= leafSampleCounts[leaf];
    const std::size_t outputs = outputsOf(leaf);
    for (std::size_t o = 0; o < outputs; ++o) {
        const StatsT& values = leafStats[leaf][o];
        StatsT& sums = partitionStats[p][o];
        growTo(sums, values.size());
        for (std::size_t i = 0; i < values.size(); ++i) sums[i] -= values[i];
    }
    partitionImpurity[p] = processor->impurity(partitionStats[p], partitionWeights[p]);
    weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    assignments[leaf] = numPartitions;
}

extern template class LeafAggregationBranchAssignment<std::vector<double>>;

}  // namespace leaf_aggregate

// These give the assignment its criterion; the factory pairs each with its processor.
class EntropyBranchAssignment final : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

class GiniBranchAssignment final : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

class SquaredErrorBranchAssignment final
    : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

}  // namespace mrv
