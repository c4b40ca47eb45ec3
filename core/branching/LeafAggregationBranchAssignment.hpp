// Branch assignments for the criteria whose impurity is a function of summed per-leaf
// statistics (Entropy, Gini, SquaredError). Each partition keeps the element-wise sum of its
// leaves' statistics, so a move costs one pass over the moved leaf plus one impurity call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/branching/BranchAssignment.hpp"
#include "core/branching/LeafAggregateProcessors.hpp"
#include "core/maths/ImpurityKernels.hpp"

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
    // The processor's impurity of partition p. For the library's own processors the formula is
    // evaluated inline (the same arithmetic): coordinate descent asks for it at every move.
    double impurityOf(std::uint64_t p);
    enum class Formula { Processor, Gini, Entropy, SquaredError };
    // processor may be replaced from outside, so the formula is tied to the processor it was
    // read from.
    const Processor* formulaOf = nullptr;
    Formula formula = Formula::Processor;

    // The leaves' statistics copied into one array, leaf after leaf, output after output: the
    // descent visits the leaves in random order, and reading each through its own nested
    // vectors cost a cache miss or two per move.
    struct LeafRun {
        std::size_t offset;
        std::size_t length;
    };
    std::vector<typename StatsT::value_type> leafValues;
    std::vector<LeafRun> leafRuns;        // per leaf, one per output it contributes
    std::vector<std::size_t> firstRunOf;  // per leaf its first run, then the run count
    // sums[i] += (or -=) the leaf's statistics for each output it contributes.
    template <bool add>
    void addLeafTo(std::uint64_t leaf, std::vector<StatsT>& sums) {
        const std::size_t first = firstRunOf[leaf];
        const std::size_t last = firstRunOf[leaf + 1];
        for (std::size_t r = first; r < last; ++r) {
            const LeafRun run = leafRuns[r];
            const auto* values = leafValues.data() + run.offset;
            StatsT& output = sums[r - first];
            growTo(output, run.length);
            for (std::size_t i = 0; i < run.length; ++i) {
                if constexpr (add) {
                    output[i] += values[i];
                } else {
                    output[i] -= values[i];
                }
            }
        }
    }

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

    firstRunOf.reserve(numLeaves + 1);
    for (std::size_t b = 0; b < numLeaves; ++b) {
        firstRunOf.push_back(leafRuns.size());
        const std::size_t outputs = outputsOf(b);
        for (std::size_t o = 0; o < outputs; ++o) {
            const StatsT& leaf = leafStats[b][o];
            leafRuns.push_back({leafValues.size(), leaf.size()});
            leafValues.insert(leafValues.end(), leaf.begin(), leaf.end());
        }
    }
    firstRunOf.push_back(leafRuns.size());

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
        partitionImpurity[p] = impurityOf(p);
        weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    }
}

template <typename StatsT>
inline double LeafAggregationBranchAssignment<StatsT>::impurityOf(std::uint64_t p) {
    if constexpr (std::is_same_v<StatsT, std::vector<double>>) {
        if (processor.get() != formulaOf) {
            formulaOf = processor.get();
            const Processor& used = *processor;
            if (typeid(used) == typeid(GiniProcessor)) {
                formula = Formula::Gini;
            } else if (typeid(used) == typeid(EntropyProcessor)) {
                formula = Formula::Entropy;
            } else if (typeid(used) == typeid(SquaredErrorProcessor)) {
                formula = Formula::SquaredError;
            } else {
                formula = Formula::Processor;
            }
        }
        switch (formula) {
            case Formula::Gini:
                return inlined::gini(partitionStats[p]);
            case Formula::Entropy:
                return inlined::entropy(partitionStats[p]);
            case Formula::SquaredError:
                return inlined::variance(partitionStats[p], partitionWeights[p]);
            case Formula::Processor:
                break;
        }
    }
    return processor->impurity(partitionStats[p], partitionWeights[p]);
}

template <typename StatsT>
inline double LeafAggregationBranchAssignment<StatsT>::objective() const {
    return totalWeight > 0.0 ? weightedImpuritySum / totalWeight : 0.0;
}

template <typename StatsT>
inline void LeafAggregationBranchAssignment<StatsT>::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkLeafIndex(leaf, "assign: leaf index out of range");
    if (partition >= numPartitions) throw std::out_of_range("assign: partition index out of range");
    const std::uint64_t p = partition;

    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    addLeafTo<true>(leaf, partitionStats[p]);
    partitionWeights[p] += leafWeights[leaf];
    partitionSampleCounts[p] += leafSampleCounts[leaf];
    totalWeight += leafWeights[leaf];
    partitionImpurity[p] = impurityOf(p);
    weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    assignments[leaf] = p;
}

template <typename StatsT>
inline void LeafAggregationBranchAssignment<StatsT>::removeLeaf(std::uint64_t leaf) {
    checkLeafIndex(leaf, "removeLeaf: leaf index out of range");
    const std::uint64_t p = assignments[leaf];
    if (p >= numPartitions) throw std::runtime_error("removeLeaf: leaf is not assigned to a valid partition");

    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    totalWeight -= leafWeights[leaf];
    partitionWeights[p] -= leafWeights[leaf];
    partitionSampleCounts[p] -= leafSampleCounts[leaf];
    addLeafTo<false>(leaf, partitionStats[p]);
    partitionImpurity[p] = impurityOf(p);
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
