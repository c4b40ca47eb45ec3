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
    const Statistics& partition = partitionStats(node);
    // A single output, the common case, is swept over fixed arrays with unchecked reads of the
    // targets; anything unusual goes the checked way, which then fails exactly as it always did.
    if (numOutputs == 1 && partition.size() == 1 && partition[0].size() == 2 && node.end < targets.n_cols) {
        return sweepOneOutput(node, minLeafSize, partition);
    }
    return sweepAndCache(
        node, minLeafSize, partition, noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveTargetSample(from, to, i); },
        [this](const Statistics& stats, std::uint64_t start, std::uint64_t end) {
            return inlined::variance(stats, intervalWeight(start, end));
        });
}

bool SquaredErrorSplitter::sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                          const Statistics& partition) {
    using Sums = std::array<double, 2>;
    Sums left{};
    Sums right{partition[0][0], partition[0][1]};
    Sums bestLeft{};
    Sums bestRight{};
    const float* weights = sampleWeights.memptr();
    const float* targetsOf = targets.memptr();
    const arma::uword stride = targets.n_rows;
    const bool found = sweepBestSplit(
        node, minLeafSize, left, right, bestLeft, bestRight,
        [weights, targetsOf, stride](Sums& from, Sums& to, std::uint64_t i) {
            const double w = static_cast<double>(weights[i]);
            const double y = static_cast<double>(targetsOf[i * stride]);
            const double e = y * w;
            from[0] -= e;
            to[0] += e;
            from[1] -= e * y;
            to[1] += e * y;
        },
        [prefix = prefixWeights.data()](const Sums& sums, std::uint64_t start, std::uint64_t end) {
            // intervalWeight, inline: the sweep only asks for intervals inside the node, whose
            // end it has checked against the sample count.
            const double weight = end < start ? 0.0 : prefix[end + 1] - prefix[start];
            if (weight <= 0.0) return 0.0;
            return inlined::addVariance(0.0, sums, weight);
        });
    if (found) {
        endsOf(splitCache, node.start).insert_or_assign(
            node.end, StatisticsPair{Statistics{std::vector<double>(bestLeft.begin(), bestLeft.end())},
                                     Statistics{std::vector<double>(bestRight.begin(), bestRight.end())}});
    }
    return found;
}

}  // namespace mrv
