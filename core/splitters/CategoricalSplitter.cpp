/*
 * Grows a categorical discretizer's chain of nodes. makeRoot opens a node over every column of X
 * and all category columns. findBestSplit tries each open column as category-versus-rest and
 * records the best on the candidate. makeChildren, meant for after findBestSplit returned true,
 * turns that record into a no child that keeps searching and a final yes child. makeNode fills
 * count, weight and impurity through the concrete splitter's impurity().
 */
#include "core/splitters/CategoricalSplitter.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

namespace mrv {

template <typename StatsEntry, typename Prediction>
double CategoricalSplitter<StatsEntry, Prediction>::weightSum(const SampleList& samples) const {
    double acc = 0.0;
    for (const std::uint64_t s : samples) {
        acc = acc + static_cast<double>(sampleWeights(s));
    }
    return acc;
}

template <typename StatsEntry, typename Prediction>
CategoricalSplitCandidate CategoricalSplitter<StatsEntry, Prediction>::makeNode(
    std::uint64_t depth, SampleList samples, std::vector<std::uint64_t> remainingColumns, bool done) const {
    CategoricalSplitCandidate node;
    node.depth = depth;
    node.samples = std::move(samples);
    node.remainingColumns = std::move(remainingColumns);
    node.count = node.samples.size();
    node.weight = weightSum(node.samples);
    node.impurity = impurity(node.samples);
    node.done = done;
    return node;
}

template <typename StatsEntry, typename Prediction>
CategoricalSplitCandidate CategoricalSplitter<StatsEntry, Prediction>::makeRoot() const {
    // Samples are the columns of X, numbered 0 to n_cols − 1; with no columns the root is empty,
    // its weight 0, and findBestSplit refuses it.
    SampleList all(X.n_cols);
    std::iota(all.begin(), all.end(), std::uint64_t{0});
    return makeNode(0, std::move(all), categoryColumns, false);
}

template <typename StatsEntry, typename Prediction>
bool CategoricalSplitter<StatsEntry, Prediction>::findBestSplit(CategoricalSplitCandidate& candidate,
                                                                std::uint64_t minLeafSize) const {
    if (candidate.done) {
        return false;
    }
    const SampleList& samples = candidate.samples;
    // Recomputed from the samples instead of read from candidate.impurity, so the score is
    // measured against the current list.
    const double nodeImpurity = impurity(samples);
    const double W = weightSum(samples);
    // No positive weight leaves nothing to divide by, and no open column nothing to try; either
    // way the gain is 0.
    if (W <= 0.0 || candidate.remainingColumns.empty()) {
        candidate.gain = 0.0;
        return false;
    }

    // A side without samples is never a candidate, whatever the minimum: the other side would
    // hold every sample of the node, so the split would make no progress.
    const std::uint64_t minSide = std::max<std::uint64_t>(1, minLeafSize);
    // Minus infinity lets a negative score still win, so any qualifying column is recorded.
    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    std::uint64_t bestColumn = 0;
    SampleList bestYes;
    SampleList bestNo;
    for (const std::uint64_t c : candidate.remainingColumns) {
        SampleList yes;
        SampleList no;
        yes.reserve(samples.size());
        no.reserve(samples.size());
        for (const std::uint64_t s : samples) {
            // A NaN is not >= 0.5, so it counts as not having the category.
            if (X(c, s) >= 0.5f) {
                yes.push_back(s);
            } else {
                no.push_back(s);
            }
        }
        // Both sides are sample counts, compared directly: no arithmetic on the minimum.
        if (yes.size() < minSide || no.size() < minSide) {
            continue;
        }
        const double wYes = weightSum(yes);
        const double wNo = weightSum(no);
        // E.g. node impurity 0.5, W = 4, no side weight 2 and impurity 0.5, yes side weight 2 and
        // impurity 0: 0.5 − (1 + 0) / 4 = 0.25.
        const double score = nodeImpurity - (impurity(no) * wNo + impurity(yes) * wYes) / W;
        // Strictly greater, so among equal scores the earlier column in remainingColumns keeps the
        // split.
        if (score > best) {
            best = score;
            found = true;
            bestColumn = c;
            bestYes = std::move(yes);
            bestNo = std::move(no);
        }
    }

    if (!found) {
        candidate.gain = 0.0;
        return false;
    }
    candidate.splitColumn = bestColumn;
    candidate.yesSamples = std::move(bestYes);
    candidate.noSamples = std::move(bestNo);
    candidate.gain = best;
    return true;
}

template <typename StatsEntry, typename Prediction>
std::vector<CategoricalSplitCandidate> CategoricalSplitter<StatsEntry, Prediction>::makeChildren(
    const CategoricalSplitCandidate& candidate) const {
    // Every copy of the split column goes: the no side has none of its category, so a duplicate
    // left open could only split off an empty bin.
    std::vector<std::uint64_t> remaining;
    remaining.reserve(candidate.remainingColumns.size());
    for (const std::uint64_t c : candidate.remainingColumns) {
        if (c != candidate.splitColumn) {
            remaining.push_back(c);
        }
    }
    std::vector<CategoricalSplitCandidate> children;
    children.reserve(2);
    // The no child comes first, one level deeper, with the no samples in their inherited order and
    // the remaining columns.
    children.push_back(makeNode(candidate.depth + 1, candidate.noSamples, std::move(remaining), false));
    // No open columns and done = true, so findBestSplit returns false for the yes child.
    children.push_back(makeNode(candidate.depth + 1, candidate.yesSamples, {}, true));
    return children;
}

// Compiled here for the two pairs the extern declarations name: class predictions and float
// predictions.
template class CategoricalSplitter<std::vector<double>, std::vector<unsigned long long>>;
template class CategoricalSplitter<std::vector<double>, std::vector<float>>;

}  // namespace mrv
