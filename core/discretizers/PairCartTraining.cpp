/*
 * Grows a small CART tree over the two axes of a pair discretizer, where each axis is one
 * continuous row of X or a group of one-hot rows, and reports its leaves as bins. PairCartGrower
 * is templated on a statistics class: class histograms with Gini or entropy, or target sums with
 * squared or absolute error. That class supplies weight sums, impurities, node filling and a Sweep
 * that scores threshold cuts. grow() seeds a root with every column of X, then grows depth-first
 * or best-first. A sample missing on the split axis goes to a third child.
 */
#include "core/discretizers/PairCartTraining.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace mrv {

namespace {

// The tolerance 2^-52 is used both for preferring the earlier of two near-equal split scores and
// for comparing gain with minGainSplit.
constexpr double kEpsilon = 0x1p-52;

// Accumulates in double even though the weights are float, so long sample lists lose less
// precision.
double weightSumOf(const arma::Row<float>& w, SampleList samples) {
    double sum = 0.0;
    for (const std::uint64_t s : samples) sum += static_cast<double>(w(s));
    return sum;
}

// A later candidate must beat the best score by more than the tolerance: ties keep the first.
bool beats(double score, double best) { return !(score >= best - kEpsilon); }

}  // namespace

// An empty weight row stands for unit weights, one per column of X. Any non-empty row whose length
// differs from X.n_cols throws.
arma::Row<float> pairCartWeights(const arma::Mat<float>& X, const arma::Row<float>& sample_weights) {
    arma::Row<float> w = sample_weights;
    if (w.is_empty()) {
        w.ones(X.n_cols);
    }
    if (w.n_elem != X.n_cols) {
        throw std::invalid_argument("pair CART sample weight length mismatch");
    }
    return w;
}

// Every routing column of the pair must index a row of X. Later growth reads X(row, sample)
// without bounds checks.
void requirePairRowsInRange(const PairDiscretizer& pair, const arma::Mat<float>& X) {
    for (const unsigned long long row : pair.routingColumns) {
        if (row >= X.n_rows) {
            throw std::invalid_argument("pair CART feature out of range");
        }
    }
}

// ---- class histograms ----

PairClassStatistics::PairClassStatistics(const arma::Mat<unsigned long long>& y,
                                         const std::vector<std::uint64_t>& nClassesPerOutput,
                                         const arma::Row<float>& w, LearningCriterion criterion)
    : y(y), nClassesPerOutput(nClassesPerOutput), w(w), criterion(criterion) {}

double PairClassStatistics::weightSum(SampleList samples) const { return weightSumOf(w, samples); }

// Builds one histogram per output row of y, sized by nClassesPerOutput[o]. .at() throws
// std::out_of_range for a label at or past that count, or for an output with no class count.
OutputStats PairClassStatistics::accumulateClassWeights(SampleList samples) const {
    OutputStats histograms(y.n_rows);
    for (arma::uword o = 0; o < y.n_rows; ++o) histograms[o].assign(nClassesPerOutput.at(o), 0.0);
    for (const std::uint64_t s : samples) {
        const double v = static_cast<double>(w(s));
        for (arma::uword o = 0; o < y.n_rows; ++o) histograms[o].at(y(o, s)) += v;
    }
    return histograms;
}

// Only Gini and Entropy are served; any other criterion throws whenever an impurity is asked for.
double PairClassStatistics::histogramImpurity(const OutputStats& histograms) const {
    switch (criterion) {
        case LearningCriterion::Gini:
            return giniOfClassCounts(histograms);
        case LearningCriterion::Entropy:
            return entropyOfClassCounts(histograms);
        default:
            throw std::invalid_argument("pair CART requires a classification criterion");
    }
}

// Fills the node's histograms and weight in a single pass over its samples, then derives its
// impurity from those histograms.
void PairClassStatistics::fillNode(PairWorkNode& node) const {
    node.stats = OutputStats(y.n_rows);
    for (arma::uword o = 0; o < y.n_rows; ++o) node.stats[o].assign(nClassesPerOutput.at(o), 0.0);
    node.weight = 0.0;
    for (const std::uint64_t s : node.samples) {
        const double v = static_cast<double>(w(s));
        node.weight += v;
        for (arma::uword o = 0; o < y.n_rows; ++o) node.stats[o].at(y(o, s)) += v;
    }
    node.impurity = histogramImpurity(node.stats);
}

// The sweep starts with every present sample on the right and empty left histograms of the same
// shapes. advance then moves samples across one at a time, so each cut costs one sample's update.
PairClassStatistics::Sweep::Sweep(const PairClassStatistics& statistics, SampleList present)
    : statistics(statistics), right(statistics.accumulateClassWeights(present)) {
    left.resize(right.size());
    for (std::size_t o = 0; o < right.size(); ++o) left[o].assign(right[o].size(), 0.0);
}

// Moves one sample's weight from the right histogram to the left for every output, and keeps
// leftWeight in step with it.
void PairClassStatistics::Sweep::advance(std::uint64_t sample) {
    const double v = static_cast<double>(statistics.w(sample));
    for (arma::uword o = 0; o < statistics.y.n_rows; ++o) {
        const unsigned long long label = statistics.y(o, sample);
        left[o].at(label) += v;
        right[o].at(label) -= v;
    }
    leftWeight += v;
}

// Returns the weighted mean of the missing, right and left impurities over the node weight. The
// right weight is derived rather than summed: node 10, missing 2, left 3 gives right 5.
double PairClassStatistics::Sweep::score(SampleList /*sorted*/, std::size_t /*cut*/, double nodeWeight,
                                         double missingWeight, double missingImpurity) const {
    const double wL = leftWeight;
    return (missingImpurity * missingWeight +
            ((nodeWeight - missingWeight - wL) * statistics.histogramImpurity(right) +
             statistics.histogramImpurity(left) * wL)) /
           nodeWeight;
}

// ---- target sums ----

PairTargetStatistics::PairTargetStatistics(const arma::Mat<float>& y, const arma::Row<float>& w,
                                           LearningCriterion criterion)
    : y(y), w(w), criterion(criterion) {}

double PairTargetStatistics::weightSum(SampleList samples) const { return weightSumOf(w, samples); }

// An empty list has impurity 0, so a missing side with no samples adds nothing to a score. The
// method reuses member scratch buffers (sums, values, weights) across calls.
double PairTargetStatistics::impurity(SampleList samples) const {
    if (samples.empty()) return 0.0;
    const arma::uword outputs = y.n_rows;
    if (criterion == LearningCriterion::SquaredError) {
        // Per output, this holds {Σw·y, Σw·y²}, the same layout fillNode stores in node.stats.
        sums.assign(outputs, std::vector<double>{0.0, 0.0});
        double total = 0.0;
        for (const std::uint64_t s : samples) {
            const double v = static_cast<double>(w(s));
            total += v;
            for (arma::uword o = 0; o < outputs; ++o) {
                const double t = static_cast<double>(y(o, s));
                sums[o][0] += t * v;
                sums[o][1] += (t * v) * t;
            }
        }
        return varianceFromSums(sums, total);
    }
    // Every criterion other than SquaredError takes this path. It sums each output's
    // weighted-median mean absolute deviation.
    double acc = 0.0;
    for (arma::uword o = 0; o < outputs; ++o) {
        values.clear();
        weights.clear();
        for (const std::uint64_t s : samples) {
            values.push_back(y(o, s));
            weights.push_back(w(s));
        }
        acc += weightedMedian(values, weights).meanAbsoluteDeviation;
    }
    return acc;
}

// node.stats always receives the squared-error sums, whatever the criterion. The impurity is then
// computed separately from the samples by impurity().
void PairTargetStatistics::fillNode(PairWorkNode& node) const {
    const arma::uword outputs = y.n_rows;
    node.stats.assign(outputs, std::vector<double>{0.0, 0.0});
    node.weight = 0.0;
    for (const std::uint64_t s : node.samples) {
        const double v = static_cast<double>(w(s));
        node.weight += v;
        for (arma::uword o = 0; o < outputs; ++o) {
            const double t = static_cast<double>(y(o, s));
            node.stats[o][0] += t * v;
            node.stats[o][1] += (t * v) * t;
        }
    }
    node.impurity = impurity(node.samples);
}

// This sweep keeps no running sums of its own. score re-derives both sides from the sorted list,
// so each cut costs a pass over all present samples.
PairTargetStatistics::Sweep::Sweep(const PairTargetStatistics& statistics, SampleList /*present*/)
    : statistics(statistics) {}

double PairTargetStatistics::Sweep::score(SampleList sorted, std::size_t cut, double nodeWeight,
                                          double missingWeight, double missingImpurity) const {
    // The first cut samples of the sorted order form the left side, and the rest form the right.
    const SampleList left = sorted.first(cut);
    const SampleList right = sorted.subspan(cut);
    const double wL = statistics.weightSum(left);
    const double wR = statistics.weightSum(right);
    return (statistics.impurity(right) * wR + statistics.impurity(left) * wL + missingImpurity * missingWeight) /
           nodeWeight;
}

// ---- growth ----

template <typename Statistics>
PairCartGrower<Statistics>::PairCartGrower(const PairDiscretizer& pair, const arma::Mat<float>& X,
                                           const Statistics& statistics, const PairCartGrowth& growth)
    : pair(pair), X(X), statistics(statistics), growth(growth) {}

// A new node takes ownership of its sample list and gets its weight, statistics and impurity
// filled straight away.
template <typename Statistics>
PairWorkNode PairCartGrower<Statistics>::makeNode(std::vector<std::uint64_t> samples, std::uint64_t depth) const {
    PairWorkNode node;
    node.samples = std::move(samples);
    node.depth = depth;
    statistics.fillNode(node);
    return node;
}

// On a continuous axis, a sample is missing when its one value is NaN or infinite. On a one-hot
// axis, it is missing when no column is at least 0.5.
template <typename Statistics>
bool PairCartGrower<Statistics>::sampleMissing(std::uint64_t axis, std::uint64_t sample) const {
    const arma::Col<unsigned long long>& columns = pair.axes[axis].indices;
    if (pair.isContinuousAxis(axis)) {
        return !std::isfinite(X(columns(0), sample));
    }
    for (const unsigned long long c : columns) {
        if (X(c, sample) >= 0.5f) return false;  // NaN is not active
    }
    return true;
}

// Tries each one-hot column as a split: samples active in it (at least 0.5) go right and the rest
// go left. Both sides must hold at least minSize samples.
template <typename Statistics>
void PairCartGrower<Statistics>::searchOneHot(const PairWorkNode& node, std::uint64_t axis, std::uint64_t minSize,
                                              double totalWeight, const std::vector<std::uint64_t>& present,
                                              const std::vector<std::uint64_t>& missing, double missingWeight,
                                              double missingImpurity, double& best, PairSplitResult& result) const {
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> right;
    for (const unsigned long long c : pair.axes[axis].indices) {
        left.clear();
        right.clear();
        for (const std::uint64_t s : present) {
            (X(c, s) >= 0.5f ? right : left).push_back(s);
        }
        if (left.size() < minSize || right.size() < minSize) continue;
        const double wL = statistics.weightSum(left);
        const double wR = statistics.weightSum(right);
        double score = 0.0;
        // A node of zero weight scores 0 rather than dividing by zero.
        if (node.weight > 0.0) {
            score = (statistics.impurity(right) * wR + statistics.impurity(left) * wL +
                     missingImpurity * missingWeight) /
                    node.weight;
        }
        if (!beats(score, best)) continue;
        best = score;
        result.found = true;
        result.axis = axis;
        result.column = c;
        // Kind 1 marks a one-hot split on column c, with threshold 0.5.
        result.kind = 1;
        result.threshold = 0.5;
        // Gain is the impurity drop scaled by the node's share of the root weight. For example,
        // impurity 0.5, score 0.3 and weight 20 of 100 give 0.04.
        result.gain = totalWeight > 0.0 ? (node.impurity - score) * (node.weight / totalWeight) : 0.0;
        // Swapping hands the sides to the result without copying. The vectors left behind are
        // cleared at the top of the next iteration.
        std::swap(result.leftSamples, left);
        std::swap(result.rightSamples, right);
        result.missingSamples = missing;
    }
}

template <typename Statistics>
void PairCartGrower<Statistics>::searchThresholds(const PairWorkNode& node, std::uint64_t axis,
                                                  std::uint64_t minSize, double totalWeight,
                                                  const std::vector<std::uint64_t>& present,
                                                  const std::vector<std::uint64_t>& missing, double missingWeight,
                                                  double missingImpurity, double& best,
                                                  PairSplitResult& result) const {
    // A continuous axis has a single column, its first index.
    const unsigned long long c = pair.axes[axis].indices(0);
    const std::size_t n = present.size();
    // Cut positions minSize .. n − minSize, compared without forming n − minSize before it is known
    // not to wrap.
    if (n < 2 || n < minSize || n - minSize < minSize) return;
    // Example: n = 10 and minSize = 3 allow cuts 3 through 7. With n = 5, 5 − 3 = 2 is less than
    // 3, so the search returns.
    const std::size_t lastCut = n - minSize;

    std::vector<std::uint64_t> sorted = present;
    const auto lessByFeatureValue = [&](std::uint64_t a, std::uint64_t b) {
        return NanLastLess{}(X(c, a), X(c, b));
    };
    // The stable sort keeps samples with equal values in their original order, so ties between
    // cuts resolve the same way on every run.
    std::stable_sort(sorted.begin(), sorted.end(), lessByFeatureValue);

    // Built from the unsorted present list: the class sweep's starting histograms do not depend on
    // sample order.
    typename Statistics::Sweep sweep(statistics, present);
    // Here i is the number of samples on the left. The sweep is advanced before the minSize test,
    // so its state always matches cut i.
    for (std::size_t i = 1; i <= lastCut; ++i) {
        sweep.advance(sorted[i - 1]);
        if (i < minSize) continue;
        const float xa = X(c, sorted[i - 1]);
        const float xb = X(c, sorted[i]);
        const float bound = xa + 1e-7f;
        // Cuts between values that differ by no more than 1e-7 are skipped. Once xa is large
        // enough that adding 1e-7f leaves it unchanged, this only requires xb > xa.
        if (!(xb > bound)) continue;
        // The midpoint is formed from halves so that large values of opposite sign cannot
        // overflow. If it is not finite, or it rounds up to xb, xa itself is used.
        double threshold = 0.5 * static_cast<double>(xb) + 0.5 * static_cast<double>(xa);
        if (!std::isfinite(threshold) || threshold == static_cast<double>(xb)) {
            threshold = static_cast<double>(xa);
        }
        double score = 0.0;
        if (node.weight > 0.0) {
            score = sweep.score(sorted, i, node.weight, missingWeight, missingImpurity);
        }
        if (!beats(score, best)) continue;
        best = score;
        result.found = true;
        result.axis = axis;
        result.column = c;
        result.kind = 0;
        result.threshold = threshold;
        result.gain = totalWeight > 0.0 ? (node.impurity - score) * (node.weight / totalWeight) : 0.0;
        // The left side is the first i sorted samples, and the right side is the rest.
        result.leftSamples.assign(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(i));
        result.rightSamples.assign(sorted.begin() + static_cast<std::ptrdiff_t>(i), sorted.end());
        result.missingSamples = missing;
    }
}

// Searches both axes with one shared best score, so a split on axis 1 replaces one on axis 0 only
// by beating it by more than the tolerance. Each axis splits the node's samples into present and
// missing afresh.
template <typename Statistics>
PairSplitResult PairCartGrower<Statistics>::findBestSplit(const PairWorkNode& node, std::uint64_t minLeafSize,
                                                          double totalWeight) const {
    // A minimum of 0 is taken as 1: a one-hot side could otherwise be empty and leave a child
    // holding all of its parent's samples, which depth-first growth would split forever.
    const std::uint64_t minSize = std::max<std::uint64_t>(1, minLeafSize);
    PairSplitResult result;
    // Starting at infinity lets the first finite score be accepted.
    double best = std::numeric_limits<double>::infinity();
    std::vector<std::uint64_t> present;
    std::vector<std::uint64_t> missing;
    for (std::uint64_t axis = 0; axis < 2; ++axis) {
        present.clear();
        missing.clear();
        for (const std::uint64_t s : node.samples) {
            (sampleMissing(axis, s) ? missing : present).push_back(s);
        }
        const double missingWeight = statistics.weightSum(missing);
        // The missing side's weight and impurity are fixed for the axis, and every candidate score
        // on that axis adds them.
        const double missingImpurity = statistics.impurity(missing);
        if (pair.isContinuousAxis(axis)) {
            searchThresholds(node, axis, minSize, totalWeight, present, missing, missingWeight, missingImpurity,
                             best, result);
        } else {
            searchOneHot(node, axis, minSize, totalWeight, present, missing, missingWeight, missingImpurity, best,
                         result);
        }
    }
    return result;
}

// The depth is read and the parent written before any child is appended. Appending may reallocate
// nodes, which is why the parent is looked up again afterwards.
template <typename Statistics>
void PairCartGrower<Statistics>::splitNode(std::uint64_t index, PairSplitResult& result) {
    const std::uint64_t depth = nodes.at(index).depth;
    {
        PairWorkNode& node = nodes[index];
        node.isLeaf = false;
        node.column = result.column;
        node.axis = result.axis;
        node.kind = result.kind;
        node.threshold = result.threshold;
    }
    const std::uint64_t left = nodes.size();
    nodes.push_back(makeNode(std::move(result.leftSamples), depth + 1));
    const std::uint64_t right = nodes.size();
    nodes.push_back(makeNode(std::move(result.rightSamples), depth + 1));
    std::uint64_t missing = 0;
    // With no missing samples, the missing link reuses a child rather than adding an empty node.
    if (result.missingSamples.empty()) {
        // Samples first seen missing here at routing time follow the larger child, left on a tie.
        missing = nodes[left].samples.size() >= nodes[right].samples.size() ? left : right;
    } else {
        missing = nodes.size();
        nodes.push_back(makeNode(std::move(result.missingSamples), depth + 1));
    }
    PairWorkNode& node = nodes[index];
    node.left = left;
    node.right = right;
    node.missing = missing;
    // splitCounter starts at 1 and gains one per split, whether the split made two children or
    // three.
    ++splitCounter;
}

template <typename Statistics>
bool PairCartGrower<Statistics>::splittable(const PairSplitResult& result) const {
    // A split is refused only when minGainSplit exceeds its gain by more than the tolerance.
    return result.found && !(growth.minGainSplit > result.gain + kEpsilon);
}

// Uses an explicit stack instead of recursion, so a deep tree cannot overflow the call stack.
template <typename Statistics>
void PairCartGrower<Statistics>::growDepthFirst(std::uint64_t index) {
    std::vector<std::uint64_t> pending{index};
    while (!pending.empty()) {
        const std::uint64_t i = pending.back();
        pending.pop_back();
        // A maxDepth of 0 means no depth limit.
        if (growth.maxDepth != 0 && nodes[i].depth >= growth.maxDepth) continue;
        PairSplitResult result = findBestSplit(nodes[i], growth.minLeafSize, totalWeight);
        if (!splittable(result)) continue;
        splitNode(i, result);
        const PairTreeNode& node = nodes[i];
        // Pushed in reverse so that they are visited left, right, missing.
        if (node.missing != node.left && node.missing != node.right) pending.push_back(node.missing);
        pending.push_back(node.right);
        pending.push_back(node.left);
    }
}

// Each round rescans every leaf and recomputes its best split, then splits the one with the
// highest gain, the first on a tie. Growth stops when no leaf is splittable or splitCounter
// reaches maxLeafNodes.
template <typename Statistics>
void PairCartGrower<Statistics>::growBestFirst() {
    while (true) {
        bool any = false;
        // A candidate is chosen only when its gain beats every earlier one, so once a NaN gain has
        // been seen no later candidate can be chosen: nothing compares greater than NaN.
        bool nanSeen = false;
        std::uint64_t chosen = 0;
        PairSplitResult chosenResult;
        // The count is fixed before the scan, although nothing is appended until the chosen split
        // is made.
        const std::size_t count = nodes.size();
        for (std::size_t i = 0; i < count; ++i) {
            const PairWorkNode& node = nodes[i];
            if (!node.isLeaf || (growth.maxDepth != 0 && node.depth >= growth.maxDepth)) continue;
            PairSplitResult result = findBestSplit(node, growth.minLeafSize, totalWeight);
            if (!splittable(result)) continue;
            const bool nanGain = std::isnan(result.gain);
            if (!any || (!nanSeen && result.gain > chosenResult.gain)) {
                any = true;
                chosen = i;
                chosenResult = std::move(result);
            }
            nanSeen = nanSeen || nanGain;
        }
        if (!any) return;
        splitNode(chosen, chosenResult);
        if (splitCounter >= growth.maxLeafNodes) return;
    }
}

// A maxLeafNodes of 0 grows depth-first without a leaf limit, and 2 or more grows best-first. A
// value of 1 leaves the root as the single bin.
template <typename Statistics>
PairCartOutputs PairCartGrower<Statistics>::grow() {
    nodes.clear();
    std::vector<std::uint64_t> all(X.n_cols);
    std::iota(all.begin(), all.end(), std::uint64_t{0});
    nodes.push_back(makeNode(std::move(all), 0));
    totalWeight = nodes[0].weight;
    splitCounter = 1;

    if (growth.maxLeafNodes == 0) {
        growDepthFirst(0);
    } else if (growth.maxLeafNodes >= 2) {
        growBestFirst();
    }

    PairCartOutputs outputs;
    std::uint64_t bins = 0;
    // Bins are numbered by the leaves' positions in the node vector, so bin order follows creation
    // order.
    for (PairWorkNode& node : nodes) {
        if (!node.isLeaf) continue;
        node.bin = bins++;
        outputs.inSampleDiscretizations.push_back(node.samples);
        // When the statistics do not keep leaf statistics, an empty entry is pushed anyway, so
        // leafNodeStats stays one entry per bin.
        outputs.leafNodeStats.push_back(statistics.keepsLeafStats() ? node.stats : OutputStats{});
        outputs.leafNodeSampleCounts.push_back(node.samples.size());
        outputs.leafNodeWeights.push_back(node.weight);
    }
    outputs.nodes.reserve(nodes.size());
    // Each node is sliced to its PairTreeNode part, dropping the sample lists and working
    // statistics.
    for (const PairWorkNode& node : nodes) outputs.nodes.push_back(static_cast<const PairTreeNode&>(node));
    return outputs;
}

// Explicit instantiations for both statistics classes, the only two this file builds.
template class PairCartGrower<PairClassStatistics>;
template class PairCartGrower<PairTargetStatistics>;

}  // namespace mrv
