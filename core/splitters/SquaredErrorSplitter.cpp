#include "core/splitters/SquaredErrorSplitter.hpp"

#include <array>
#include <limits>
#include <stdexcept>

#include "core/maths/Impurity.hpp"
#include "core/maths/ImpurityKernels.hpp"

namespace mrv {

SquaredErrorSplitter::SquaredErrorSplitter(const arma::Row<float>& featureValues_,
                                           const arma::Row<float>& sampleWeights_, const arma::Mat<float>& targets_)
    : RegressionSplitterBase(featureValues_, sampleWeights_, targets_.n_rows), targets(targets_) {
    noSamples = emptyStats();
}

UnivariateSplitCandidate SquaredErrorSplitter::makeRoot() {
    Statistics stats = emptyStats();
    const std::uint64_t n = targets.n_cols;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double w = static_cast<double>(sampleWeights(i));
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const double y = static_cast<double>(targets(j, i));
            stats[j][0] += y * w;
            stats[j][1] += (y * w) * y;
        }
    }

    return cacheRoot(std::move(stats), n);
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
    const double* prefix = prefixWeights.data();
    const bool found = sweepBestSplit(
        node, minLeafSize, sides, best,
        [weights, targetsOf, stride](PairedSums& sums, std::uint64_t i) {
            const double w = static_cast<double>(weights[i]);
            const double y = static_cast<double>(targetsOf[i * stride]);
            const double e = y * w;
            const double ey = e * y;
            // Adding the negation is subtracting: the right lane rounds as from[j] -= e would.
            sums.s1 += DoublePair{e, -e};
            sums.s2 += DoublePair{ey, -ey};
        },
        [prefix](const PairedSums& sums, std::uint64_t start, std::uint64_t i, std::uint64_t end) {
            // intervalWeight of both sides, inline: the sweep only asks for non-empty intervals
            // inside the node, whose end it has checked against the sample count.
            const DoublePair weight = {prefix[i] - prefix[start], prefix[end + 1] - prefix[i]};
            return inlined::variancePair(sums.s1, sums.s2, weight);
        });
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
