#include "core/splitters/SquaredErrorSplitter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/maths/Impurity.hpp"
#include "core/maths/ImpurityKernels.hpp"
#include "core/maths/ScoreBound.hpp"

namespace mrv {

SquaredErrorSplitter::SquaredErrorSplitter(const arma::Row<float>& featureValues_,
                                           const arma::Row<float>& sampleWeights_, const arma::Mat<float>& targets_)
    : RegressionSplitterBase(featureValues_, sampleWeights_, targets_.n_rows), targets(targets_) {
    noSamples = emptyStats();
}

UnivariateSplitCandidate SquaredErrorSplitter::makeRoot() {
    Statistics stats = emptyStats();
    const std::uint64_t n = targets.n_cols;
    if (n > sampleWeights.n_elem || (n > 0 && numOutputs > targets.n_rows))
        throw std::out_of_range("Mat::operator(): index out of bounds");
    const float* weights = sampleWeights.memptr();
    const float* targetsOf = targets.memptr();
    const arma::uword stride = targets.n_rows;
    if (numOutputs == 1) {
        // The common case keeps its two sums in registers.
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const double w = static_cast<double>(weights[i]);
            const double y = static_cast<double>(targetsOf[i * stride]);
            s1 += y * w;
            s2 += (y * w) * y;
        }
        stats[0][0] = s1;
        stats[0][1] = s2;
        return cacheRoot(std::move(stats), n);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const double w = static_cast<double>(weights[i]);
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const double y = static_cast<double>(targetsOf[i * stride + j]);
            stats[j][0] += y * w;
            stats[j][1] += (y * w) * y;
        }
    }

    return cacheRoot(std::move(stats), n);
}

void SquaredErrorSplitter::refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) {
    if (summed) {
        if (numOutputs == 1 && entryWidth() == 2) {
            // variance() of the one entry, read in place rather than through a copy.
            const double* values = entryValues(entry);
            const double weight = child.weight;
            child.impurity =
                weight <= 0.0 ? 0.0 : inlined::addVariance(0.0, std::array<double, 2>{values[0], values[1]}, weight);
            return;
        }
        child.impurity = inlined::variance(entryStatistics(entry), child.weight);
        return;
    }
    const std::uint64_t start = child.start;
    const std::uint64_t end = child.end;
    if (end >= start && (end >= targets.n_cols || end >= sampleWeights.n_elem))
        throw std::out_of_range("Mat::operator(): index out of bounds");
    double* values = entryValues(entry);
    const float* weights = sampleWeights.memptr();
    const float* targetsOf = targets.memptr();
    const arma::uword stride = targets.n_rows;
    // One pass in sorted order, each sum as makeRoot and ownWeight form it; a single output, the
    // common case, keeps its sums in registers.
    double weight = 0.0;
    if (numOutputs == 1 && entryWidth() == 2) {
        double s1 = 0.0;
        double s2 = 0.0;
        if (unitWeights) {
            // Weights of 1: y * w is y, and the ones sum to the count exactly. Not reading them
            // halves what a large child streams from memory.
            for (std::uint64_t i = start; i <= end; ++i) {
                const double y = static_cast<double>(targetsOf[i * stride]);
                s1 += y;
                s2 += y * y;
            }
            weight = end >= start ? static_cast<double>(end - start + 1) : 0.0;
        } else {
            for (std::uint64_t i = start; i <= end; ++i) {
                const double w = static_cast<double>(weights[i]);
                const double y = static_cast<double>(targetsOf[i * stride]);
                weight = w + weight;
                s1 += y * w;
                s2 += (y * w) * y;
            }
        }
        values[0] = s1;
        values[1] = s2;
        child.weight = weight;
        child.impurity = weight <= 0.0 ? 0.0 : inlined::addVariance(0.0, std::array<double, 2>{s1, s2}, weight);
        return;
    }
    std::fill(values, values + entryWidth(), 0.0);
    for (std::uint64_t i = start; i <= end; ++i) {
        const double w = static_cast<double>(weights[i]);
        weight = w + weight;
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const double y = static_cast<double>(targetsOf[i * stride + j]);
            double* sums = values + outputStart[j];
            sums[0] += y * w;
            sums[1] += (y * w) * y;
        }
    }
    child.weight = weight;
    child.impurity = inlined::variance(entryStatistics(entry), weight);
}

std::vector<float> SquaredErrorSplitter::predict(const UnivariateSplitCandidate& candidate) const {
    if (candidate.weight <= 0.0)
        throw std::runtime_error("Not possible to have a partition of weight 0 for a decision tree");
    const Statistics& stats = partitionStats(candidate);
    std::vector<float> prediction(numOutputs, 0.0f);
    for (std::uint64_t j = 0; j < numOutputs && j < stats.size(); ++j)
        prediction[j] = static_cast<float>(stats[j].at(0) / candidate.weight);
    return prediction;
}

void SquaredErrorSplitter::checkPredictable(const UnivariateSplitCandidate& candidate) const {
    // predict's two failures: every cached entry has both sums of every output.
    if (candidate.weight <= 0.0)
        throw std::runtime_error("Not possible to have a partition of weight 0 for a decision tree");
    static_cast<void>(cachedValues(candidate));
}

double SquaredErrorSplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double SquaredErrorSplitter::impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const {
    return varianceFromSums(stats, intervalWeight(start, end));
}

auto SquaredErrorSplitter::emptyStats() const -> Statistics {
    return Statistics(numOutputs, std::vector<double>{0.0, 0.0});
}

bool SquaredErrorSplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    const double* partition = cachedValues(node);
    // A single output, the common case, is swept over fixed arrays with unchecked reads of the
    // targets; anything unusual goes the checked way, which then fails exactly as it always did.
    if (numOutputs == 1 && outputStart.size() == 2 && entryWidth() == 2 && node.end < targets.n_cols) {
        return sweepOneOutput(node, minLeafSize, partition);
    }
    return sweepAndCache(
        node, minLeafSize, partitionStats(node), noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveTargetSample(from, to, i); },
        [this](const Statistics& stats, std::uint64_t start, std::uint64_t end) {
            return inlined::variance(stats, intervalWeight(start, end));
        });
}

bool SquaredErrorSplitter::sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                          const double* partition) {
    // Σw·y and Σw·y² of the left side in lane 0, of the right side in lane 1.
    struct PairedSums {
        DoublePair s1;
        DoublePair s2;
    };
    PairedSums sides{DoublePair{0.0, partition[0]}, DoublePair{0.0, partition[1]}};
    PairedSums best{};
    const float* weights = sampleWeights.memptr();
    const float* targetsOf = targets.memptr();
    const arma::uword stride = targets.n_rows;
    // Finite sums of the node mean finite targets in it; its Σw·y², summed over its own samples
    // in sorted order, is the sum of the very terms the sweep moves.
    struct Pruning {
        bound::VarianceScoreBound bound;
        void setBest(double score) { bound.setBest(score); }
        bool losing(const PairedSums& sums, double wL, double wR) const { return bound.losing(sums.s1, wL, wR); }
    };
    if (finiteWeights_ < 0)
        finiteWeights_ = unitWeights || bound::nonNegativeFinite(sampleWeights.memptr(), sampleWeights.n_elem) ? 1 : 0;
    const bool valid = pruneSweeps && finiteWeights_ > 0 && std::isfinite(partition[0]) && std::isfinite(partition[1]);
    const std::uint64_t count = node.end >= node.start ? node.end - node.start + 1 : 0;
    const Pruning pruning{bound::VarianceScoreBound(valid, partition[1], count)};
    const auto move = [weights, targetsOf, stride](PairedSums& sums, std::uint64_t i) {
        const double w = static_cast<double>(weights[i]);
        const double y = static_cast<double>(targetsOf[i * stride]);
        const double e = y * w;
        const double ey = e * y;
        // Adding the negation is subtracting: the right lane rounds as from[j] -= e would.
        sums.s1 += DoublePair{e, -e};
        sums.s2 += DoublePair{ey, -ey};
    };
    // The same move when every weight is 1: y * 1 is y exactly.
    const auto moveUnit = [targetsOf, stride](PairedSums& sums, std::uint64_t i) {
        const double y = static_cast<double>(targetsOf[i * stride]);
        const double ey = y * y;
        sums.s1 += DoublePair{y, -y};
        sums.s2 += DoublePair{ey, -ey};
    };
    const auto impurities = [](const PairedSums& sums, std::uint64_t, std::uint64_t, std::uint64_t,
                               DoublePair weight) { return inlined::variancePair(sums.s1, sums.s2, weight); };
    // Most positions of a sweep lose: these are moved two at a time, exactly as the loop would
    // move them, and both tested at once; the first pair that does not surely lose is left to the
    // loop, which then has the sweep to itself for a few positions.
    constexpr std::uint64_t kPairPause = 16;
    struct PairPassing : Pruning {
        // sums: those of position `from`, whose left side ends before it. The node's first
        // position is the loop's own: its value has a test of its own there.
        std::uint64_t passBlock(PairedSums& sums, std::uint64_t from, std::uint64_t stop) {
            if (from < resumeAt || from == first) return from;
            // The loop stops at the first value that is not finite: a pair moves while the
            // values right of both its samples are finite (below finiteEnd).
            const std::uint64_t limit = std::min(stop, finiteEnd > 0 ? finiteEnd - 1 : 0);
            std::uint64_t at = from;
            // Both sides' weights are counts, whole numbers whatever the order of their sums.
            DoublePair wL = DoublePair{1.0, 2.0} + static_cast<double>(at - first);
            // Each lane of the sums on its own, with the loop's additions (subtracting is adding
            // the negation), so that no target is packed into a pair to be moved.
            double left1 = sums.s1[0], right1 = sums.s1[1], left2 = sums.s2[0], right2 = sums.s2[1];
            while (at + 2 <= limit) {
                const double y0 = static_cast<double>(targets[at * stride]);
                const double y1 = static_cast<double>(targets[(at + 1) * stride]);
                const double left1One = left1 + y0, right1One = right1 - y0;
                const double left1Two = left1One + y1, right1Two = right1One - y1;
                const DoublePair wR = samples - wL;
                if (!this->bound.bothLosing(DoublePair{left1One, left1Two}, DoublePair{right1One, right1Two}, wL,
                                            wR)) {
                    resumeAt = at + kPairPause;
                    break;
                }
                const double e0 = y0 * y0, e1 = y1 * y1;
                left1 = left1Two;
                right1 = right1Two;
                left2 = (left2 + e0) + e1;
                right2 = (right2 - e0) - e1;
                at += 2;
                wL += 2.0;
            }
            sums.s1 = DoublePair{left1, right1};
            sums.s2 = DoublePair{left2, right2};
            return at;
        }
        const float* targets;
        arma::uword stride;
        std::uint64_t finiteEnd;  // the first sorted position whose value is not finite, or n
        std::uint64_t first;      // the node's first position
        double samples;           // and its count
        std::uint64_t resumeAt = 0;
    };
    bool found = false;
    if (unitWeights && valid) {
        if (finiteEnd_ > featureValues.n_elem)
            finiteEnd_ = bound::firstNonFinite(featureValues.memptr(), featureValues.n_elem);
        found = sweepBestSplit(node, minLeafSize, sides, best, moveUnit, impurities,
                               PairPassing{pruning, targetsOf, stride, finiteEnd_, node.start,
                                           static_cast<double>(count)});
    } else {
        found = unitWeights ? sweepBestSplit(node, minLeafSize, sides, best, moveUnit, impurities, pruning)
                            : sweepBestSplit(node, minLeafSize, sides, best, move, impurities, pruning);
    }
    if (found) {
        const std::uint64_t leftEntry = appendEntries(2);
        double* values = entryValues(leftEntry);
        values[0] = best.s1[0];
        values[1] = best.s2[0];
        values[2] = best.s1[1];
        values[3] = best.s2[1];
        cacheSplit(node, leftEntry);
    }
    return found;
}

}  // namespace mrv
