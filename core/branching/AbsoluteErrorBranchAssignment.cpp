/*
 * Keeps, per partition and output, the targets of the assigned leaves sorted by value together
 * with their weights and leaf ids. Each partition's impurity, the sum over outputs of
 * weightedMedianSorted's mean absolute deviation, is then read from already sorted data. The
 * constructor sorts each leaf's targets once per output, builds every partition by merging its
 * leaves' runs, then sets each partition's impurity. assign merges one leaf's runs into a
 * partition and removeLeaf filters them out; each then recomputes only that partition's impurity.
 * The totals and the checks come from base-class helpers.
 */
#include "core/branching/AbsoluteErrorBranchAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/RadixSort.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace mrv {

namespace {

// The ascending order of ys when it is the only one: no NaN and no two targets equal (-0 and
// +0 count as equal). Equal targets take the comparison sort's order among them, which orders
// their weights in the sums, so with any tie (or few targets) this returns false.
bool sortDistinctByRadix(const std::vector<float>& ys, std::vector<std::uint64_t>& keyed,
                         std::vector<std::size_t>& order) {
    const std::size_t n = ys.size();
    // Small leaves go to the comparison sort, and above the uint32 range the index would not fit
    // the 32-bit index that keyedEntry takes.
    if (n < kRadixSortPaysFrom || n > std::numeric_limits<std::uint32_t>::max()) return false;
    keyed.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Any NaN target also sends the output to the comparison sort.
        if (std::isnan(ys[i])) return false;
        keyed[i] = keyedEntry(orderedBits(ys[i]), static_cast<std::uint32_t>(i));
    }
    radixSortByKey(keyed);
    // After sorting, equal keys sit next to each other, so checking neighbours finds every tie; ys
    // {2, 1, 2} gives keys for 1, 2, 2 and returns false.
    for (std::size_t k = 1; k < n; ++k) {
        if (entryKey(keyed[k - 1]) == entryKey(keyed[k])) return false;
    }
    order.resize(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = entryIndex(keyed[k]);
    return true;
}

}  // namespace

AbsoluteErrorBranchAssignment::AbsoluteErrorBranchAssignment(
    std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<std::vector<float>>>& leafYs, const std::vector<std::vector<float>>& leafWs,
    const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts)
    : AbsoluteErrorBranchAssignmentBase(assignments, numPartitions, leafYs, leafWs, leafWeights, leafSampleCounts) {
    const std::size_t n = leafYs.size();
    leafSortedYs.resize(n);
    leafSortedWs.resize(n);
    for (std::size_t leaf = 0; leaf < n; ++leaf) prepareLeaf(leaf);

    // Every partition starts with one empty list per output, so the merges can index [p][o]
    // whether or not a leaf lands there.
    const std::vector<std::vector<float>> noValues(numOutputs);
    partitionYs.assign(numPartitions, noValues);
    partitionWs.assign(numPartitions, noValues);
    partitionLeafIds.assign(numPartitions, std::vector<std::vector<std::uint64_t>>(numOutputs));
    addAllLeafTotals();
    mergeAllLeaves();
    // totalWeight and the impurities are set only after addAllLeafTotals and the merge have run,
    // from the finished partition weights and sorted runs.
    for (std::uint64_t p = 0; p < numPartitions; ++p) {
        totalWeight += partitionWeights[p];
        setPartitionMae(p, partitionImpurity(p));
    }
}

// Each output is sorted in its own order, while all outputs share the leaf's one weight vector, so
// a weight follows its sample into every output's sorted list.
void AbsoluteErrorBranchAssignment::prepareLeaf(std::uint64_t leaf) {
    const std::size_t outputs = outputsOf(leaf);
    const std::vector<float>& ws = leafWs[leaf];
    leafSortedYs[leaf].resize(outputs);
    leafSortedWs[leaf].resize(outputs);
    std::vector<std::size_t> order;
    std::vector<std::uint64_t> keyed;
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::vector<float>& ys = leafYs[leaf][o];
        if (!sortDistinctByRadix(ys, keyed, order)) {
            // The fallback sorts the indexes 0..n-1 with NanLastLess, which also covers NaN
            // targets and small leaves.
            order.resize(ys.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            std::sort(order.begin(), order.end(),
                      [&](std::size_t a, std::size_t b) { return NanLastLess{}(ys[a], ys[b]); });
        }
        std::vector<float>& sortedYs = leafSortedYs[leaf][o];
        std::vector<float>& sortedWs = leafSortedWs[leaf][o];
        sortedYs.resize(ys.size());
        sortedWs.resize(ys.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            sortedYs[i] = ys[order[i]];
            sortedWs[i] = ws[order[i]];
        }
    }
}

// Merging the runs pairwise, level by level, the earlier run's entries first on equal values,
// orders every entry by value, then by leaf, then by its place in its run: what merging the
// leaves one after another in leaf order gives, in n · log(runs) steps instead of n · runs.
void AbsoluteErrorBranchAssignment::mergeAllLeaves() {
    std::vector<std::size_t> bounds;
    std::vector<std::size_t> mergedBounds;
    for (std::uint64_t p = 0; p < numPartitions; ++p) {
        for (std::size_t o = 0; o < numOutputs; ++o) {
            std::vector<float>& ys = partitionYs[p][o];
            std::vector<float>& ws = partitionWs[p][o];
            std::vector<std::uint64_t>& ids = partitionLeafIds[p][o];
            // The partition's leaves are first appended in leaf order, one sorted run each, and
            // bounds records where each run ends; bounds starts as {0}.
            bounds.assign(1, 0);
            for (std::size_t leaf = 0; leaf < assignments.size(); ++leaf) {
                // A leaf with fewer than o + 1 outputs, or no targets in output o, adds no run.
                if (assignments[leaf] != p || leafSortedYs[leaf].size() <= o) continue;
                const std::vector<float>& runYs = leafSortedYs[leaf][o];
                if (runYs.empty()) continue;
                const std::vector<float>& runWs = leafSortedWs[leaf][o];
                ys.insert(ys.end(), runYs.begin(), runYs.end());
                ws.insert(ws.end(), runWs.begin(), runWs.end());
                ids.insert(ids.end(), runYs.size(), leaf);
                bounds.push_back(ys.size());
            }
            const std::size_t total = ys.size();
            const auto take = [&](std::size_t from, std::size_t out) {
                mergedYs[out] = ys[from];
                mergedWs[out] = ws[from];
                mergedLeafIds[out] = ids[from];
            };
            // Each pass merges runs 0 and 1, 2 and 3, and so on, until at most one run is left:
            // five runs become three, then two, then one. With no leaves or only one leaf, the
            // loop is skipped.
            while (bounds.size() > 2) {
                mergedYs.resize(total);
                mergedWs.resize(total);
                mergedLeafIds.resize(total);
                mergedBounds.assign(1, 0);
                std::size_t k = 0;
                for (; k + 2 < bounds.size(); k += 2) {
                    std::size_t i = bounds[k];
                    std::size_t j = bounds[k + 1];
                    const std::size_t iEnd = j;
                    const std::size_t jEnd = bounds[k + 2];
                    // Writing each merged pair at the offset it already had keeps the new bounds
                    // aligned with the positions in the scratch arrays.
                    std::size_t out = i;
                    while (i < iEnd && j < jEnd) take(NanLastLess{}(ys[j], ys[i]) ? j++ : i++, out++);
                    while (i < iEnd) take(i++, out++);
                    while (j < jEnd) take(j++, out++);
                    mergedBounds.push_back(jEnd);
                }
                if (k + 1 < bounds.size()) {  // an odd run out goes on to the next level as it is
                    for (std::size_t from = bounds[k]; from < bounds[k + 1]; ++from) take(from, from);
                    mergedBounds.push_back(bounds[k + 1]);
                }
                // After the swap the merged arrays are current, and the old ones become scratch
                // for the next pass and the next output.
                ys.swap(mergedYs);
                ws.swap(mergedWs);
                ids.swap(mergedLeafIds);
                bounds.swap(mergedBounds);
            }
        }
    }
}

// Merges each of the leaf's sorted runs into partition p, output by output, writing into the
// scratch arrays and then swapping them in; e.g. partition {1, 3} and run {2, 3} give 1, 2, the
// partition's 3, then the leaf's 3.
void AbsoluteErrorBranchAssignment::mergeLeafValues(std::uint64_t leaf, std::uint64_t p) {
    const std::size_t outputs = leafSortedYs[leaf].size();
    for (std::size_t o = 0; o < outputs; ++o) {
        const std::vector<float>& runYs = leafSortedYs[leaf][o];
        const std::vector<float>& runWs = leafSortedWs[leaf][o];
        if (runYs.empty()) continue;
        std::vector<float>& ys = partitionYs[p][o];
        std::vector<float>& ws = partitionWs[p][o];
        std::vector<std::uint64_t>& ids = partitionLeafIds[p][o];
        // An empty partition output simply takes the run.
        if (ys.empty()) {
            ys.assign(runYs.begin(), runYs.end());
            ws.assign(runWs.begin(), runWs.end());
            ids.assign(runYs.size(), leaf);
            continue;
        }
        const std::size_t total = ys.size() + runYs.size();
        mergedYs.resize(total);
        mergedWs.resize(total);
        mergedLeafIds.resize(total);
        std::size_t i = 0;
        std::size_t j = 0;
        std::size_t out = 0;
        // On equal values the partition's entries come first.
        while (i < ys.size() && j < runYs.size()) {
            if (!NanLastLess{}(runYs[j], ys[i])) {
                mergedYs[out] = ys[i];
                mergedWs[out] = ws[i];
                mergedLeafIds[out] = ids[i];
                ++i;
            } else {
                mergedYs[out] = runYs[j];
                mergedWs[out] = runWs[j];
                mergedLeafIds[out] = leaf;
                ++j;
            }
            ++out;
        }
        for (; i < ys.size(); ++i, ++out) {
            mergedYs[out] = ys[i];
            mergedWs[out] = ws[i];
            mergedLeafIds[out] = ids[i];
        }
        for (; j < runYs.size(); ++j, ++out) {
            mergedYs[out] = runYs[j];
            mergedWs[out] = runWs[j];
            mergedLeafIds[out] = leaf;
        }
        ys.swap(mergedYs);
        ws.swap(mergedWs);
        ids.swap(mergedLeafIds);
    }
}

// Each output is compacted in place, dropping the leaf's entries; the rest keep their order, so
// the arrays stay sorted and need no new merge.
void AbsoluteErrorBranchAssignment::removeLeafValues(std::uint64_t leaf, std::uint64_t p) {
    for (std::size_t o = 0; o < partitionYs[p].size(); ++o) {
        std::vector<float>& ys = partitionYs[p][o];
        std::vector<float>& ws = partitionWs[p][o];
        std::vector<std::uint64_t>& ids = partitionLeafIds[p][o];
        std::size_t kept = 0;
        for (std::size_t i = 0; i < ys.size(); ++i) {
            if (ids[i] == leaf) continue;
            ys[kept] = ys[i];
            ws[kept] = ws[i];
            ids[kept] = ids[i];
            ++kept;
        }
        ys.resize(kept);
        ws.resize(kept);
        ids.resize(kept);
    }
}

// Reads each output's sorted targets and weights directly; nothing is re-sorted.
double AbsoluteErrorBranchAssignment::partitionImpurity(std::uint64_t p) const {
    double sum = 0.0;
    for (std::size_t o = 0; o < partitionYs[p].size(); ++o) {
        sum += weightedMedianSorted(partitionYs[p][o], partitionWs[p][o]).meanAbsoluteDeviation;
    }
    return sum;
}

// The leaf's totals and values join the partition before its impurity is recomputed, and
// assignments[leaf] changes only at the end.
void AbsoluteErrorBranchAssignment::assign(std::uint64_t leaf, std::uint64_t partition) {
    checkAssign(leaf, partition);
    addLeafTotals(leaf, partition);
    mergeLeafValues(leaf, partition);
    setPartitionMae(partition, partitionImpurity(partition));
    assignments[leaf] = partition;
}

void AbsoluteErrorBranchAssignment::removeLeaf(std::uint64_t leaf) {
    const std::uint64_t p = checkRemove(leaf);
    subtractLeafTotals(leaf, p);
    removeLeafValues(leaf, p);
    setPartitionMae(p, partitionImpurity(p));
    // numPartitions is no valid partition, so the leaf is in none, and mergeAllLeaves would skip
    // it for every p.
    assignments[leaf] = numPartitions;
}

}  // namespace mrv
