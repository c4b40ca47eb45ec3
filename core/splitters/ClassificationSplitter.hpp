// Class-weight histograms per output; the impurity measure is left to GiniSplitter and
// EntropySplitter.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/ScoreBound.hpp"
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
    // The same for labels the caller has just seen to be below their class counts (as it
    // gathered them), which are not read once more here.
    struct LabelsInRange {};
    ClassificationSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                           std::uint64_t numOutputs, const arma::Mat<unsigned long long>& labels,
                           const std::vector<std::uint64_t>& classesPerOutput, LabelsInRange);

    UnivariateSplitCandidate makeRoot() override;
    // Per output the first class of largest weight (0 for an empty histogram).
    std::vector<unsigned long long> predict(const UnivariateSplitCandidate& candidate) const override;
    // predict fails only when the candidate has no cached statistics.
    void checkPredictable(const UnivariateSplitCandidate& candidate) const override {
        static_cast<void>(cachedValues(candidate));
    }
    Statistics emptyStats() const override;
    // Final: the concrete sweeps call moveClassSample directly.
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const final { moveClassSample(from, to, i); }

    const arma::Mat<unsigned long long>& labels;
    std::vector<std::uint64_t> classesPerOutput;
    // Off only to compare with the sweep that scores every position: the results are the same.
    bool pruneSweeps = true;

protected:
    // The class-weight histograms as makeRoot sums them, the weight, and their impurity.
    void refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) override;

    // Inline so that the sweep of GiniSplitter and EntropySplitter pays no call per position.
    void moveClassSample(Statistics& from, Statistics& to, std::uint64_t i) const {
        const double w = static_cast<double>(sampleWeights(i));
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const unsigned long long c = labels(j, i);
            to[j][c] += w;
            from[j][c] -= w;
        }
    }

    // Per class c, the class-c weight of the left side in lane 0 and of the right side in lane 1.
    template <std::size_t K>
    struct PairedCounts {
        DoublePair lanes[K];
        DoublePair squares;  // Σ lanes[c]², kept by the sweeps that keep it (see sweepOneOutput)
    };

    // findBestSplit for either criterion. addImpurity(acc, counts) adds one output's impurity
    // term to acc for a histogram of any range type; pairImpurity(lanes) gives addImpurity(0.0, ·)
    // of both sides of a PairedCounts at once. A single output of two or three classes, the common
    // case, is swept over PairedCounts; anything else over Statistics. With GiniBounded (the
    // impurity is Gini's) the PairedCounts sweep skips positions that bound::GiniScoreBound
    // shows to lose.
    template <bool GiniBounded = false, typename AddImpurity, typename PairImpurity>
    bool sweepClassCounts(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, AddImpurity addImpurity,
                          PairImpurity pairImpurity);

    Statistics noSamples;  // emptyStats(), built once for the sweeps

private:
    // Whether every weight is a non-negative integer and their total below 2^53, so that every
    // class count and weight sum of a sweep is exact. Found on first use.
    bool wholeWeights() {
        if (wholeWeights_ < 0)
            wholeWeights_ = unitWeights || (bound::nonNegativeWhole(sampleWeights.memptr(), sampleWeights.n_elem) &&
                                            prefixWeights.back() < 0x1p53)
                                ? 1
                                : 0;
        return wholeWeights_ > 0;
    }
    signed char wholeWeights_ = -1;

    // The class counts of the sorted positions before each multiple of kCheckpointStride, for one
    // output of labels in range, so that a sweep over unit weights knows the counts at both ends
    // of a block without moving its samples. Built on first use; null past 2^32 positions.
    static constexpr std::uint64_t kCheckpointStride = 16;
    // Blocks span up to 2^kLongestBlockLevel strides.
    static constexpr unsigned kLongestBlockLevel = 6;
    std::vector<std::uint32_t> checkpoints_;
    const std::uint32_t* classCheckpoints();  // classesPerOutput[0] counts per checkpoint
    // Whether every feature value is finite, so that no block passed over would have ended the
    // sweep. Found on first use.
    bool finiteValues();
    signed char finiteValues_ = -1;

    template <std::size_t K, bool GiniBounded, typename PairImpurity>
    bool sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, const double* partition,
                        PairImpurity pairImpurity);
};

template <bool GiniBounded, typename AddImpurity, typename PairImpurity>
bool ClassificationSplitter::sweepClassCounts(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                              AddImpurity addImpurity, PairImpurity pairImpurity) {
    const double* partition = cachedValues(node);
    // The array sweep reads labels unchecked: it needs the label of every position it moves (all
    // checked below their class count by the constructor). Anything unusual goes the checked way,
    // which then fails exactly as it always did.
    const bool oneOutput = numOutputs == 1 && outputStart.size() == 2 && entryWidth() == classesPerOutput[0] &&
                           node.end < labels.n_cols;
    if (oneOutput && classesPerOutput[0] == 2)
        return sweepOneOutput<2, GiniBounded>(node, minLeafSize, partition, pairImpurity);
    if (oneOutput && classesPerOutput[0] == 3)
        return sweepOneOutput<3, GiniBounded>(node, minLeafSize, partition, pairImpurity);
    return sweepAndCache(
        node, minLeafSize, partitionStats(node), noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveClassSample(from, to, i); },
        [&addImpurity](const Statistics& stats, std::uint64_t, std::uint64_t) {
            double acc = 0.0;
            for (const auto& counts : stats) acc = addImpurity(acc, counts);
            return acc;
        });
}

template <std::size_t K, bool GiniBounded, typename PairImpurity>
bool ClassificationSplitter::sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                            const double* partition, PairImpurity pairImpurity) {
    PairedCounts<K> sides{};
    for (std::size_t c = 0; c < K; ++c) sides.lanes[c] = DoublePair{0.0, partition[c]};
    PairedCounts<K> best{};
    const float* weights = sampleWeights.memptr();
    const unsigned long long* labelsOf = labels.memptr();
    const arma::uword stride = labels.n_rows;
    const auto move = [weights, labelsOf, stride](PairedCounts<K>& counts, std::uint64_t i) {
        const double w = static_cast<double>(weights[i]);
        // Adding -w is subtracting w: the right lane rounds as from[c] -= w would.
        counts.lanes[labelsOf[i * stride]] += DoublePair{w, -w};
    };
    // The same move when every weight is 1, without reading them.
    const auto moveUnit = [labelsOf, stride](PairedCounts<K>& counts, std::uint64_t i) {
        counts.lanes[labelsOf[i * stride]] += DoublePair{1.0, -1.0};
    };
    // And keeping the sums of squared counts for the bound: (c ± 1)² = c² + (2c ± 1)·(±1), each
    // step exact while the squares stay below 2^53, so they are the very sums the bound would form.
    const auto moveUnitSquares = [labelsOf, stride](PairedCounts<K>& counts, std::uint64_t i) {
        const DoublePair step = {1.0, -1.0};
        DoublePair& lane = counts.lanes[labelsOf[i * stride]];
        const DoublePair old = lane;
        lane = old + step;
        counts.squares += (old + old + step) * step;
    };
    const auto impurities = [&pairImpurity](const PairedCounts<K>& counts, std::uint64_t, std::uint64_t,
                                            std::uint64_t, DoublePair) { return pairImpurity(counts.lanes); };
    bool found = false;
    if constexpr (GiniBounded) {
        struct Pruning {
            bound::GiniScoreBound bound;
            void setBest(double score) { bound.setBest(score); }
            bool losing(const PairedCounts<K>& counts, double wL, double wR) const {
                return bound.losing(counts.lanes, wL, wR);
            }
        };
        // With whole weights the node's class counts, summed over its own samples, add up to its
        // weight exactly; checked all the same, as the bound rests on it.
        // A bad interval is left to the sweep, which fails as it always has.
        const bool inside = node.start <= node.end && node.end < sampleWeights.n_elem;
        const double nodeWeight = inside ? prefixWeight(node.end + 1) - prefixWeight(node.start) : 0.0;
        double classTotal = 0.0;
        for (std::size_t c = 0; c < K; ++c) classTotal += partition[c];
        const bool valid = pruneSweeps && inside && wholeWeights() && classTotal == nodeWeight;
        const Pruning pruning{bound::GiniScoreBound(valid, nodeWeight)};
        if (unitWeights && valid && nodeWeight < 0x1p26) {
            struct KeptSquares : Pruning {
                bool losing(const PairedCounts<K>& counts, double wL, double wR) const {
                    return this->bound.losingSquares(counts.squares, wL, wR);
                }
            };
            // The same, passing over whole blocks of positions that losingBox shows to lose.
            struct BlockSkipping : KeptSquares {
                // counts: those of position `from`, whose left side ends before it.
                std::uint64_t passBlock(PairedCounts<K>& counts, std::uint64_t from, std::uint64_t stop) {
                    // From a checkpoint to a later one, both ends' counts are known. Blocks grow
                    // while they pass and shrink when one fails, down to a single stride.
                    std::uint64_t at = from;
                    while (at % kCheckpointStride == 0) {
                        std::uint64_t strides = std::uint64_t{1} << level;
                        while (strides > 1 && stop - at < strides * kCheckpointStride) strides /= 2;
                        if (stop - at < strides * kCheckpointStride) break;
                        const std::uint64_t first = at / kCheckpointStride;
                        double moved[K];
                        for (std::size_t c = 0; c < K; ++c)
                            moved[c] = static_cast<double>(checkpoints[(first + strides) * K + c] -
                                                           checkpoints[first * K + c]);
                        // Each side's weight is its count, summed from the lanes so that it
                        // always belongs to the counts tested.
                        DoublePair weights = counts.lanes[0];
                        for (std::size_t c = 1; c < K; ++c) weights += counts.lanes[c];
                        if (!this->bound.losingBox(counts.lanes, weights[0], weights[1], moved)) {
                            if (level == 0) break;
                            --level;
                            continue;
                        }
                        // Whole numbers: each lane as the moves would have left it.
                        for (std::size_t c = 0; c < K; ++c) counts.lanes[c] += DoublePair{moved[c], -moved[c]};
                        at += strides * kCheckpointStride;
                        if (level < kLongestBlockLevel) ++level;
                    }
                    if (at != from) counts.squares = bound::GiniScoreBound::sumOfSquares(counts.lanes);
                    return at;
                }
                const std::uint32_t* checkpoints;
                unsigned level = 0;  // the next block spans 2^level strides
            };
            sides.squares = bound::GiniScoreBound::sumOfSquares(sides.lanes);
            const std::uint32_t* checkpoints = labels.n_rows == 1 && finiteValues() ? classCheckpoints() : nullptr;
            found = checkpoints != nullptr
                        ? sweepBestSplit(node, minLeafSize, sides, best, moveUnitSquares, impurities,
                                         BlockSkipping{KeptSquares{pruning}, checkpoints})
                        : sweepBestSplit(node, minLeafSize, sides, best, moveUnitSquares, impurities,
                                         KeptSquares{pruning});
        } else {
            found = unitWeights ? sweepBestSplit(node, minLeafSize, sides, best, moveUnit, impurities, pruning)
                                : sweepBestSplit(node, minLeafSize, sides, best, move, impurities, pruning);
        }
    } else {
        found = unitWeights ? sweepBestSplit(node, minLeafSize, sides, best, moveUnit, impurities)
                            : sweepBestSplit(node, minLeafSize, sides, best, move, impurities);
    }
    if (found) {
        const std::uint64_t leftEntry = appendEntries(2);
        double* values = entryValues(leftEntry);
        for (std::size_t c = 0; c < K; ++c) {
            values[c] = best.lanes[c][0];
            values[K + c] = best.lanes[c][1];
        }
        cacheSplit(node, leftEntry);
    }
    return found;
}

}  // namespace mrv
