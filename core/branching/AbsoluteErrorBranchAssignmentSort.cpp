/*
 * Recomputes a partition's impurity from scratch whenever it changes. For each output it gathers
 * the values and weights of every leaf the map sends there, sorts them with NaN last, and scans
 * them for the weighted median's mean absolute deviation. assign and removeLeaf therefore update
 * the map before recomputing, and a move costs a pass over all leaves plus a sort.
 */
#include "core/branching/AbsoluteErrorBranchAssignmentSort.hpp"

#include <algorithm>
#include <numeric>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace mrv {

AbsoluteErrorBranchAssignmentSort::AbsoluteErrorBranchAssignmentSort(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<std::vector<float>>>& leafYs, const std::vector<std::vector<float>>& leafWs,
    const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts)
    : AbsoluteErrorBranchAssignmentBase(assignments, numPartitions, leafYs, leafWs, leafWeights, leafSampleCounts) {
    addAllLeafTotals();
    for (std::uint64_t p = 0; p < numPartitions; ++p) {
        totalWeight += partitionWeights[p];
        setPartitionMae(p, partitionImpurity(p));
    }
}

// Not const, because it reuses the member buffers.
double AbsoluteErrorBranchAssignmentSort::partitionImpurity(std::uint64_t p) {
    double sum = 0.0;
    for (std::size_t o = 0; o < numOutputs; ++o) {
        gatheredYs.clear();
        gatheredWs.clear();
        // Each recomputation scans the whole map, not just the changed partition's leaves.
        for (std::size_t j = 0; j < assignments.size(); ++j) {
            // A leaf without this output adds neither values nor weights, so the two lists
            // stay aligned.
            if (assignments[j] != p || leafYs[j].size() <= o) continue;
            const std::vector<float>& ys = leafYs[j][o];
            gatheredYs.insert(gatheredYs.end(), ys.begin(), ys.end());
            gatheredWs.insert(gatheredWs.end(), leafWs[j].begin(), leafWs[j].end());
        }
        // Fewer than two values need no sort: the scan of weightedMedianSorted then gives what
        // weightedMedian would.
        const std::size_t m = gatheredYs.size();
        // Sorting an index permutation keeps each weight paired with its value, and sortedYs and
        // sortedWs then hold both in ascending value order.
        order.resize(m);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return NanLastLess{}(gatheredYs[a], gatheredYs[b]); });
        sortedYs.resize(m);
        sortedWs.resize(m);
        for (std::size_t i = 0; i < m; ++i) {
            sortedYs[i] = gatheredYs[order[i]];
            sortedWs[i] = gatheredWs[order[i]];
        }
        sum += weightedMedianSorted(sortedYs, sortedWs).meanAbsoluteDeviation;
    }
    return sum;
}

void AbsoluteErrorBranchAssignmentSort::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkAssign(leaf, partition);
    addLeafTotals(leaf, partition);
    assignments[leaf] = partition;  // the recomputation reads the map
    setPartitionMae(partition, partitionImpurity(partition));
}

void AbsoluteErrorBranchAssignmentSort::removeLeaf(std::uint64_t leaf) {
    const std::uint64_t p = checkRemove(leaf);
    subtractLeafTotals(leaf, p);
    // Set before the recomputation, so the removed leaf's values are no longer gathered into p.
    assignments[leaf] = numPartitions;
    setPartitionMae(p, partitionImpurity(p));
}

}  // namespace mrv
