#include "core/splitters/SquaredErrorSplitter.hpp"

#include <limits>
#include <stdexcept>

#include "core/maths/Impurity.hpp"
#include "core/splitters/SweepImpurity.hpp"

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

    UnivariateSplitCandidate root{};
    root.start = 0;
    root.end = n - 1;
    root.count = n;
    root.weight = prefixWeights.at(n) - prefixWeights[0];
    root.impurity = impurity(stats, 0, n - 1);
    root.upperBound = std::numeric_limits<double>::infinity();
    statsCache[0].insert_or_assign(n - 1, std::move(stats));
    return root;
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
    return sweepBestSplit(
        node, minLeafSize, partitionStats(node), noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveTargetSample(from, to, i); },
        [this](const Statistics& stats, std::uint64_t start, std::uint64_t end) {
            return sweep::variance(stats, intervalWeight(start, end));
        });
}

}  // namespace mrv
