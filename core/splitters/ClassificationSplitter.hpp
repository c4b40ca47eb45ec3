// Class-weight histograms per output; the impurity measure is left to GiniSplitter and
// EntropySplitter.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/Splitter.hpp"

namespace mrv {

class ClassificationSplitter : public ClassificationSplitterBase {
public:
    // labels: one row per output, one column per sorted position. Throws std::invalid_argument
    // when classesPerOutput does not have numOutputs entries ("nClassesPerOutput length must
    // equal y.n_rows") or a label is not below its output's class count ("label >= numClasses"),
    // so that no histogram write can leave its histogram.
    ClassificationSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                           std::uint64_t numOutputs, const arma::Mat<unsigned long long>& labels,
                           const std::vector<std::uint64_t>& classesPerOutput);

    UnivariateSplitCandidate makeRoot() override;
    // Per output the first class of largest weight (0 for an empty histogram).
    std::vector<unsigned long long> predict(const UnivariateSplitCandidate& candidate) const override;
    Statistics emptyStats() const override;
    // Final: the concrete sweeps call moveClassSample directly.
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const final { moveClassSample(from, to, i); }

    const arma::Mat<unsigned long long>& labels;
    std::vector<std::uint64_t> classesPerOutput;

protected:
    // Inline so that the sweep of GiniSplitter and EntropySplitter pays no call per position.
    void moveClassSample(Statistics& from, Statistics& to, std::uint64_t i) const {
        const double w = static_cast<double>(sampleWeights(i));
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const unsigned long long c = labels(j, i);
            to[j][c] += w;
            from[j][c] -= w;
        }
    }

    // findBestSplit for either criterion. addImpurity(acc, counts) adds one output's impurity
    // term to acc for a histogram of any range type. A single output of two or three classes,
    // the common case, is swept over fixed arrays; anything else over Statistics.
    template <typename AddImpurity>
    bool sweepClassCounts(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, AddImpurity addImpurity);

    Statistics noSamples;  // emptyStats(), built once for the sweeps

private:
    template <std::size_t K, typename AddImpurity>
    bool sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, const Statistics& partition,
                        AddImpurity addImpurity);
};

template <typename AddImpurity>
bool ClassificationSplitter::sweepClassCounts(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                              AddImpurity addImpurity) {
    const Statistics& partition = partitionStats(node);
    // The array sweep reads labels unchecked: it needs the label of every position it moves (all
    // checked below their class count by the constructor). Anything unusual goes the checked way,
    // which then fails exactly as it always did.
    const bool oneOutput = numOutputs == 1 && partition.size() == 1 && partition[0].size() == classesPerOutput[0] &&
                           node.end < labels.n_cols;
    if (oneOutput && classesPerOutput[0] == 2) return sweepOneOutput<2>(node, minLeafSize, partition, addImpurity);
    if (oneOutput && classesPerOutput[0] == 3) return sweepOneOutput<3>(node, minLeafSize, partition, addImpurity);
    return sweepAndCache(
        node, minLeafSize, partition, noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveClassSample(from, to, i); },
        [&addImpurity](const Statistics& stats, std::uint64_t, std::uint64_t) {
            double acc = 0.0;
            for (const auto& counts : stats) acc = addImpurity(acc, counts);
            return acc;
        });
}

template <std::size_t K, typename AddImpurity>
bool ClassificationSplitter::sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                            const Statistics& partition, AddImpurity addImpurity) {
    using Counts = std::array<double, K>;
    Counts left{};
    Counts right{};
    std::copy(partition[0].begin(), partition[0].end(), right.begin());
    Counts bestLeft{};
    Counts bestRight{};
    const float* weights = sampleWeights.memptr();
    const unsigned long long* labelsOf = labels.memptr();
    const arma::uword stride = labels.n_rows;
    const bool found = sweepBestSplit(
        node, minLeafSize, left, right, bestLeft, bestRight,
        [weights, labelsOf, stride](Counts& from, Counts& to, std::uint64_t i) {
            const double w = static_cast<double>(weights[i]);
            const unsigned long long c = labelsOf[i * stride];
            to[c] += w;
            from[c] -= w;
        },
        [&addImpurity](const Counts& counts, std::uint64_t, std::uint64_t) { return addImpurity(0.0, counts); });
    if (found) {
        endsOf(splitCache, node.start).insert_or_assign(
            node.end, StatisticsPair{Statistics{std::vector<double>(bestLeft.begin(), bestLeft.end())},
                                     Statistics{std::vector<double>(bestRight.begin(), bestRight.end())}});
    }
    return found;
}

}  // namespace mrv
