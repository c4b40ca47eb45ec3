#include "core/splitters/AbsoluteErrorSplitter.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace mrv {

namespace {

// The trees hold at most 2^31 − 1 values, so every real position fits; a larger one (or the
// wrapped end of an empty interval) becomes −1, which the trees answer as an empty range instead
// of aliasing it to some other position.
std::int32_t treePosition(std::uint64_t position) {
    return position > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? -1
               : static_cast<std::int32_t>(position);
}

// Bound of the kept side impurities, per sorted sample and side.
constexpr std::uint64_t kMaxKeptSidesPerSample = 16;

}  // namespace

AbsoluteErrorSplitter::AbsoluteErrorSplitter(const arma::Row<float>& featureValues_,
                                             const arma::Row<float>& sampleWeights_, const arma::Mat<float>& targets_)
    : RegressionSplitterBase(featureValues_, sampleWeights_, targets_.n_rows),
      targets(targets_),
      placeholderStats(targets_.n_rows) {
    medianTrees.reserve(numOutputs);
    for (std::uint64_t j = 0; j < numOutputs; ++j) {
        const arma::Row<float> outputTargets = targets.row(j);
        medianTrees.push_back(std::make_unique<WaveletTreeMAE>(outputTargets, sampleWeights));
    }
    leftCursors.reserve(numOutputs);
    rightCursors.reserve(numOutputs);
    for (const auto& tree : medianTrees) {
        leftCursors.emplace_back(*tree);
        rightCursors.emplace_back(*tree);
    }
}

UnivariateSplitCandidate AbsoluteErrorSplitter::makeRoot() {
    const std::uint64_t n = targets.n_cols;
    UnivariateSplitCandidate root{};
    root.start = 0;
    root.end = n - 1;
    root.count = n;
    root.weight = prefixWeightAt(n) - prefixWeight(0);
    root.impurity = impurity(emptyStats(), 0, n - 1);
    root.upperBound = std::numeric_limits<double>::infinity();
    return root;
}

void AbsoluteErrorSplitter::refreshChild(UnivariateSplitCandidate& child, std::uint64_t /*entry*/, bool summed) {
    if (!summed) child.weight = ownWeight(child.start, child.end);
}

std::vector<float> AbsoluteErrorSplitter::predict(const UnivariateSplitCandidate& candidate) const {
    std::vector<float> prediction(numOutputs, 0.0f);
    const std::int32_t l = treePosition(candidate.start);
    const std::int32_t r = treePosition(candidate.end);
    for (std::uint64_t j = 0; j < numOutputs; ++j) prediction[j] = static_cast<float>(medianTrees[j]->query(l, r).median);
    return prediction;
}

double AbsoluteErrorSplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(emptyStats(), candidate.start, candidate.end);
}

double AbsoluteErrorSplitter::impurity(const Statistics& /*stats*/, std::uint64_t start, std::uint64_t end) const {
    const std::int32_t l = treePosition(start);
    const std::int32_t r = treePosition(end);
    double total = 0.0;
    for (const auto& tree : medianTrees) total += tree->query(l, r).meanAbsoluteDeviation;
    return total;
}

// What impurity gives for the side, output after output, to the bit.
double AbsoluteErrorSplitter::sideImpurity(std::vector<WaveletCursor>& cursors, std::uint64_t start,
                                           std::uint64_t end) {
    const std::int32_t l = treePosition(start);
    const std::int32_t r = treePosition(end);
    double total = 0.0;
    for (WaveletCursor& cursor : cursors) total += cursor.query(l, r).meanAbsoluteDeviation;
    return total;
}

// Only the cuts of the asking node are kept: every later sweep with the same key is one of its
// descendants (intervals with a common start, or a common end, are nested), whose cuts lie
// within its own. So the tables held at any time cover about two entries per sample, one for
// each side of the node that last asked for them.
void AbsoluteErrorSplitter::trimSideTable(SideTable& table, std::uint64_t firstCut, std::uint64_t lastCut) {
    const std::uint64_t before = table.values.size();
    if (table.firstCut < firstCut) {
        const std::uint64_t drop = std::min<std::uint64_t>(firstCut - table.firstCut, before);
        table.values.erase(table.values.begin(), table.values.begin() + static_cast<std::ptrdiff_t>(drop));
        table.known.erase(table.known.begin(), table.known.begin() + static_cast<std::ptrdiff_t>(drop));
        table.firstCut += drop;
    }
    if (lastCut < table.firstCut) {
        table.values.clear();
        table.known.clear();
    } else if (lastCut - table.firstCut + 1 < table.values.size()) {
        table.values.resize(lastCut - table.firstCut + 1);
        table.known.resize(lastCut - table.firstCut + 1);
    }
    if (table.values.size() <= table.values.capacity() / 2) {
        table.values.shrink_to_fit();
        table.known.shrink_to_fit();
    }
    keptSides -= before - table.values.size();
}

auto AbsoluteErrorSplitter::sideTable(std::unordered_map<std::uint64_t, SideTable>& tables, std::uint64_t key,
                                      std::uint64_t firstCut, std::uint64_t lastCut, bool make) -> SideTable* {
    const auto found = tables.find(key);
    if (found != tables.end()) {
        trimSideTable(found->second, firstCut, lastCut);
        return &found->second;
    }
    if (!make) return nullptr;
    const std::uint64_t cuts = lastCut - firstCut + 1;
    // A bound for growth orders that leave many tables unasked: the trimming alone bounds them
    // when every child is swept right after its parent.
    if (lastCut < firstCut || keptSides + cuts > kMaxKeptSidesPerSample * sampleWeights.n_elem + 64) return nullptr;
    keptSides += cuts;
    SideTable& table = tables[key];
    table.firstCut = firstCut;
    table.values.resize(cuts);
    table.known.assign(cuts, 0);
    return &table;
}

bool AbsoluteErrorSplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    struct NoSides {};  // no statistics: the cursors answer for both sides
    NoSides sides;
    NoSides best;
    SideTable* left = nullptr;
    SideTable* right = nullptr;
    bool tablesLookedUp = false;
    // The side at cut i from the table when it holds it; computed (and kept) otherwise.
    const auto sideAt = [](SideTable* table, std::uint64_t i, const auto& compute) {
        if (table == nullptr || i < table->firstCut || i - table->firstCut >= table->values.size()) return compute();
        const std::uint64_t k = i - table->firstCut;
        if (!table->known[k]) {
            table->values[k] = compute();
            table->known[k] = 1;
        }
        return table->values[k];
    };
    const bool found = sweepBestSplit(
        node, minLeafSize, sides, best, [](NoSides&, std::uint64_t) {},
        [&](const NoSides&, std::uint64_t start, std::uint64_t i, std::uint64_t end, DoublePair) {
            if (!tablesLookedUp) {
                // A child is swept only with at least two samples and twice the minimum leaf
                // size, and keeps at most count − max(minLeafSize, 1) of them: below that, no
                // sweep will ask for this node's sides again.
                const std::uint64_t largestChild = node.count - std::max<std::uint64_t>(minLeafSize, 1);
                const bool childSweeps = largestChild >= 2 && largestChild / 2 >= minLeafSize;
                left = sideTable(leftSides, start, start + 1, end, childSweeps);
                right = sideTable(rightSides, end, start + 1, end, childSweeps);
                tablesLookedUp = true;
            }
            const double leftImpurity = sideAt(left, i, [&] { return sideImpurity(leftCursors, start, i - 1); });
            return DoublePair{leftImpurity, sideAt(right, i, [&] { return sideImpurity(rightCursors, i, end); })};
        });
    if (found) {
        // The shapes the shared sweep caches: the empty statistics of both sides.
        const std::uint64_t leftEntry = appendStatistics(placeholderStats);
        appendStatistics(placeholderStats);
        cacheSplit(node, leftEntry);
    }
    return found;
}

auto AbsoluteErrorSplitter::partitionStats(const UnivariateSplitCandidate& /*candidate*/) const -> const Statistics& {
    return placeholderStats;
}

auto AbsoluteErrorSplitter::emptyStats() const -> Statistics { return Statistics(numOutputs); }

void AbsoluteErrorSplitter::moveSample(Statistics& /*from*/, Statistics& /*to*/, std::uint64_t /*i*/) const {}

}  // namespace mrv
