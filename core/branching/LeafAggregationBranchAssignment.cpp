/*
 * Keeps, for a bin-to-partition map, each partition's summed statistics, weight, sample count and
 * impurity, plus totalWeight and the running sum of impurity times weight, so a bin move updates
 * only the partition it touches. The constructor validates its inputs, then sums either into
 * packed slots through initPacked, when leafRecords.build accepts the bins, or into nested
 * per-output vectors; assign and removeLeaf dispatch on the same flag. A move is removeLeaf then
 * assign: in the nested path removeLeaf marks the bin with numPartitions, so a second removeLeaf
 * throws until assign places the bin. impurityOf chooses an inlined formula by the processor's
 * exact type, otherwise calling the processor.
 */
#include "core/branching/LeafAggregationBranchAssignment.hpp"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

namespace mrv::leaf_aggregate {

template <typename StatsT>
LeafAggregationBranchAssignment<StatsT>::LeafAggregationBranchAssignment(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    BinStatsView leafStats, const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts,
    std::uint64_t numOutputs, std::unique_ptr<Processor> processor)
    : BranchAssignment(assignments, numPartitions, leafSampleCounts),
      leafStats(leafStats),
      leafWeights(leafWeights),
      numOutputs(numOutputs),
      processor(std::move(processor)) {
    // Map, statistics, weights and sample counts must all have one entry per bin, and every map
    // entry must name an existing partition.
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
    // Reads the member because the parameter was moved into it.
    if (!this->processor) {
        throw std::invalid_argument("LeafAggregationBranchAssignment: processor must not be null");
    }

    // Each partition starts with numOutputs empty vectors and zero weight and impurity.
    partitionStats.assign(numPartitions, std::vector<StatsT>(numOutputs));
    partitionWeights.assign(numPartitions, 0.0);
    partitionImpurity.assign(numPartitions, 0.0);
    // When the packed records are built, initPacked sums into slots and the nested copy and sums
    // below are skipped.
    packed = leafRecords.build(leafStats, leafWeights, leafSampleCounts, numOutputs);
    if (packed) {
        initPacked();
        return;
    }

    // Bin b's runs are leafRuns[firstRunOf[b] .. firstRunOf[b + 1]), each run an offset and length
    // into leafValues; the extra last entry closes the final bin, so bins of 2 and 1 outputs give
    // {0, 2, 3}.
    firstRunOf.reserve(numLeaves + 1);
    for (std::size_t b = 0; b < numLeaves; ++b) {
        firstRunOf.push_back(leafRuns.size());
        const std::size_t outputs = outputsOf(b);
        for (std::size_t o = 0; o < outputs; ++o) {
            const std::span<const double> leaf = leafStats.entries(b, o);
            leafRuns.push_back({leafValues.size(), leaf.size()});
            leafValues.insert(leafValues.end(), leaf.begin(), leaf.end());
        }
    }
    firstRunOf.push_back(leafRuns.size());

    // Adds each bin's weight, sample count and per-output statistics into the partition the map
    // names.
    for (std::size_t b = 0; b < numLeaves; ++b) {
        const std::uint64_t p = assignments[b];
        partitionWeights[p] += leafWeights[b];
        partitionSampleCounts[p] += leafSampleCounts[b];
        const std::size_t outputs = outputsOf(b);
        for (std::size_t o = 0; o < outputs; ++o) {
            const std::span<const double> leaf = leafStats.entries(b, o);
            StatsT& sums = partitionStats[p][o];
            growTo(sums, leaf.size());
            for (std::size_t i = 0; i < leaf.size(); ++i) sums[i] += leaf[i];
        }
    }
    // A partition with no bins adds its impurity times zero weight, so it leaves
    // weightedImpuritySum unchanged.
    for (std::size_t p = 0; p < numPartitions; ++p) {
        totalWeight += partitionWeights[p];
        partitionImpurity[p] = impurityOf(p);
        weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    }
}

// The same sums, in the same order, as the nested path of the constructor.
template <typename StatsT>
void LeafAggregationBranchAssignment<StatsT>::initPacked() {
    // Two slots per partition, 2p and 2p + 1, each holding the weight followed by width summed
    // values; the starting sums go into slot 2p.
    const std::size_t width = leafRecords.width();
    slotSize = 1 + width;
    slotSums.assign(2 * numPartitions * slotSize, 0.0);
    slotImpurity.assign(2 * numPartitions, 0.0);
    slotKnown.assign(2 * numPartitions, 0);
    currentSlot.assign(numPartitions, 0);
    touched.assign(numPartitions, 0);

    for (std::size_t b = 0; b < assignments.size(); ++b) {
        const std::uint64_t p = assignments[b];
        const double* record = leafRecords.record(b);
        const double* stats = PackedLeafRecords::values(record);
        double* sums = slotSums.data() + 2 * p * slotSize;
        sums[0] += PackedLeafRecords::weight(record);
        partitionSampleCounts[p] += PackedLeafRecords::sampleCount(record);
        for (std::size_t i = 0; i < width; ++i) sums[1 + i] += stats[i];
        // Marks each partition that received at least one bin.
        touched[p] = 1;
    }
    // Fixes the formula before the first impurities are computed, so they match the processor.
    refreshFormula();
    for (std::uint64_t p = 0; p < numPartitions; ++p) {
        const double* sums = sumsOfSlot(2 * p);
        totalWeight += sums[0];
        withRuntimeShape([&](auto shape) {
            using Shape = decltype(shape);
            slotImpurity[2 * p] = packedImpurity<Shape>(p, sums);
            slotKnown[2 * p] = Shape::reusesImpurity;
        });
        weightedImpuritySum += slotImpurity[2 * p] * sums[0];
    }
    publishAll();
}

// Returns false, leaving stats and weights untouched, when there are no bins, a length disagrees,
// a map entry is out of range or a bin's output lengths differ from bin 0's; only the first
// numOutputs outputs are summed.
template <typename StatsT>
bool LeafAggregationBranchAssignment<StatsT>::sumPartitions(const std::vector<std::uint64_t>& map,
                                                            std::uint64_t numPartitions,
                                                            BinStatsView leafStats,
                                                            const std::vector<double>& leafWeights,
                                                            std::uint64_t numOutputs,
                                                            std::vector<std::vector<StatsT>>& stats,
                                                            std::vector<double>& weights) {
    const std::size_t n = leafStats.size();
    if (n == 0 || map.size() != n || leafWeights.size() != n || leafStats.outputCount(0) < numOutputs) return false;
    // The shape is checked as the bins are summed: one pass over bins that lie apart in memory.
    std::vector<std::size_t> lengths(numOutputs);
    for (std::size_t o = 0; o < numOutputs; ++o) lengths[o] = leafStats.entries(0, o).size();
    // As initPacked and publishAll leave them: a partition without bins keeps empty vectors.
    std::vector<std::vector<StatsT>> sums(numPartitions, std::vector<StatsT>(numOutputs));
    std::vector<double> sumWeights(numPartitions, 0.0);
    std::vector<char> reached(numPartitions, 0);
    for (std::size_t b = 0; b < n; ++b) {
        const std::uint64_t p = map[b];
        if (p >= numPartitions || leafStats.outputCount(b) < numOutputs) return false;
        for (std::size_t o = 0; o < numOutputs; ++o) {
            if (leafStats.entries(b, o).size() != lengths[o]) return false;
        }
        sumWeights[p] += leafWeights[b];
        std::vector<StatsT>& partition = sums[p];
        if (!reached[p]) {
            for (std::size_t o = 0; o < numOutputs; ++o) partition[o].assign(lengths[o], 0.0);
            reached[p] = 1;
        }
        for (std::size_t o = 0; o < numOutputs; ++o) {
            auto* target = partition[o].data();
            const double* source = leafStats.entries(b, o).data();
            for (std::size_t i = 0; i < lengths[o]; ++i) target[i] += source[i];
        }
    }
    stats = std::move(sums);
    weights = std::move(sumWeights);
    return true;
}

template <typename StatsT>
void LeafAggregationBranchAssignment<StatsT>::refreshFormula() {
    // Cached per processor object, so the type checks run again only after the processor changes.
    if (processor.get() == formulaOf) return;
    formulaOf = processor.get();
    const Processor& used = *processor;
    Formula read = Formula::Processor;
    if constexpr (std::is_same_v<StatsT, std::vector<double>>) {
        // The exact-type test sends any other processor type to the virtual call.
        if (typeid(used) == typeid(GiniProcessor)) {
            read = Formula::Gini;
        } else if (typeid(used) == typeid(EntropyProcessor)) {
            read = Formula::Entropy;
        } else if (typeid(used) == typeid(SquaredErrorProcessor)) {
            read = Formula::SquaredError;
        }
    }
    // Impurities kept for reuse came from the previous formula.
    if (read != formula) std::fill(slotKnown.begin(), slotKnown.end(), 0);
    formula = read;
}

template <typename StatsT>
double LeafAggregationBranchAssignment<StatsT>::impurityOf(std::uint64_t p) {
    refreshFormula();
    if constexpr (std::is_same_v<StatsT, std::vector<double>>) {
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
void LeafAggregationBranchAssignment<StatsT>::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkLeafIndex(leaf, "assign: leaf index out of range");
    if (partition >= numPartitions) throw std::out_of_range("assign: partition index out of range");
    const std::uint64_t p = partition;
    if (packed) {
        movePublic<true>(leaf, p);
        return;
    }

    // Swaps the partition's old contribution for its new one: impurity 0.5 at weight 4 adds 2, and
    // if a bin of weight 2 lowers it to 0.4 the partition adds 2.4, so the sum grows by 0.4. The
    // bin is not taken out of any other partition, so it must be removed first.
    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    addLeafTo<true>(leaf, partitionStats[p]);
    partitionWeights[p] += leafWeights[leaf];
    partitionSampleCounts[p] += leafSampleCounts[leaf];
    totalWeight += leafWeights[leaf];
    partitionImpurity[p] = impurityOf(p);
    weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    // The map entry is written only after every sum has been updated.
    assignments[leaf] = p;
}

template <typename StatsT>
void LeafAggregationBranchAssignment<StatsT>::removeLeaf(std::uint64_t leaf) {
    checkLeafIndex(leaf, "removeLeaf: leaf index out of range");
    // The partition is read from the map, so a bin already marked with numPartitions throws here.
    const std::uint64_t p = assignments[leaf];
    if (p >= numPartitions) throw std::runtime_error("removeLeaf: leaf is not assigned to a valid partition");
    if (packed) {
        movePublic<false>(leaf, p);
        return;
    }

    weightedImpuritySum -= partitionImpurity[p] * partitionWeights[p];
    totalWeight -= leafWeights[leaf];
    partitionWeights[p] -= leafWeights[leaf];
    partitionSampleCounts[p] -= leafSampleCounts[leaf];
    addLeafTo<false>(leaf, partitionStats[p]);
    partitionImpurity[p] = impurityOf(p);
    weightedImpuritySum += partitionImpurity[p] * partitionWeights[p];
    // numPartitions marks the bin as belonging to no partition until the next assign.
    assignments[leaf] = numPartitions;
}

// Only vector-of-double statistics are compiled, which the static cast in runCoordinateDescent
// relies on.
template class LeafAggregationBranchAssignment<std::vector<double>>;

}  // namespace mrv::leaf_aggregate
