#include "core/splitters/AbsoluteErrorSplitter.hpp"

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
    root.weight = prefixWeights.at(n) - prefixWeights[0];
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

bool AbsoluteErrorSplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    struct NoSides {};  // no statistics: the cursors answer for both sides
    NoSides sides;
    NoSides best;
    const bool found = sweepBestSplit(
        node, minLeafSize, sides, best, [](NoSides&, std::uint64_t) {},
        [this](const NoSides&, std::uint64_t start, std::uint64_t i, std::uint64_t end) {
            const double left = sideImpurity(leftCursors, start, i - 1);
            return DoublePair{left, sideImpurity(rightCursors, i, end)};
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
