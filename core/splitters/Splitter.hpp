// Best threshold split of an interval of samples sorted by one feature. The criteria differ only
// in how they keep the statistics of the two sides, move one sample across and measure
// impurity; the threshold sweep and the child construction are shared here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/UnivariateSplitCandidate.hpp"

namespace mrv {

// OutputStat: the statistics of one output (a class histogram, {Σw·y, Σw·y²}, or nothing).
// Prediction: one entry per output.
//
// All arrays are indexed by sorted position and are held by reference: they must outlive the
// splitter and must not change while it is in use.
template <typename OutputStat, typename Prediction>
class Splitter {
public:
    using Statistics = std::vector<OutputStat>;  // one entry per output
    using StatisticsPair = std::pair<Statistics, Statistics>;
    // Keyed by start, then by end.
    template <typename Value>
    using IntervalMap = std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, Value>>;

    Splitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
             std::uint64_t numOutputs);

    virtual ~Splitter() = default;

    virtual UnivariateSplitCandidate makeRoot() = 0;
    virtual Prediction predict(const UnivariateSplitCandidate& candidate) const = 0;
    virtual double partitionImpurity(const UnivariateSplitCandidate& candidate) const = 0;
    // start and end delimit the interval the statistics describe (inclusive; end < start is empty).
    virtual double impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const = 0;
    // Stores the best split in the candidate and returns true, or returns false and leaves the
    // candidate unchanged.
    virtual bool findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize);
    virtual const Statistics& partitionStats(const UnivariateSplitCandidate& candidate) const;
    virtual Statistics emptyStats() const = 0;
    // Sample i leaves `from` and joins `to`.
    virtual void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const = 0;

    // The children of a candidate whose split findBestSplit found: right child first, then left.
    std::vector<UnivariateSplitCandidate> makeChildren(const UnivariateSplitCandidate& node);

    const arma::Row<float>& featureValues;
    const arma::Row<float>& sampleWeights;
    std::uint64_t numOutputs;
    IntervalMap<StatisticsPair> splitCache;  // best split's {left, right} statistics per interval
    IntervalMap<Statistics> statsCache;      // statistics per interval
    std::vector<double> prefixWeights;       // n + 1 running sums of the weights, from 0

protected:
    // cache[start], made on first use with the map's in-object single bucket: most starts see
    // one to three ends, and a bucket array per start was a tenth of a training's allocations.
    // The load factor (above the 11 elements a first insert plans for) bounds the chain before
    // the map grows an array.
    template <typename Value>
    static std::unordered_map<std::uint64_t, Value>& endsOf(IntervalMap<Value>& cache, std::uint64_t start) {
        const auto [entry, made] = cache.try_emplace(start);
        if (made) entry->second.max_load_factor(16.0f);
        return entry->second;
    }

    // Room for the starts of an interval tree over n samples in both caches. Each split adds at
    // most one start, and a tree grown down to pure bins splits about as often as there are
    // samples: reserving once at the root spares the caches every rehash on the way.
    void reserveCaches(std::uint64_t n) {
        statsCache.reserve(n);
        splitCache.reserve(n);
    }

    // The root candidate over all n sorted samples, its statistics cached for the sweeps.
    UnivariateSplitCandidate cacheRoot(Statistics stats, std::uint64_t n) {
        UnivariateSplitCandidate root{};
        root.start = 0;
        root.end = n - 1;
        root.count = n;
        root.weight = prefixWeights.at(n) - prefixWeights[0];
        root.impurity = impurity(stats, 0, n - 1);
        root.upperBound = std::numeric_limits<double>::infinity();
        reserveCaches(n);
        endsOf(statsCache, 0).insert_or_assign(n - 1, std::move(stats));
        return root;
    }

    // Weight of the sorted positions start .. end; 0 when end < start.
    double intervalWeight(std::uint64_t start, std::uint64_t end) const;

    // findBestSplit over the scratch Statistics below: the sweep, then the cache entry.
    // `partition` is the node's statistics and `empty` those of no sample; moveOne(from, to, i)
    // and impurityOf(stats, start, end) are the criterion's moveSample and impurity, passed as
    // callables so that a concrete splitter can hand in inline, non-virtual versions.
    template <typename Move, typename Impurity>
    bool sweepAndCache(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, const Statistics& partition,
                       const Statistics& empty, Move moveOne, Impurity impurityOf);

    // The threshold sweep itself, over any statistics type a splitter keeps during a sweep.
    // left and right enter as the statistics of no sample and of the whole node; bestLeft and
    // bestRight leave as those of the best split when it returns true. It calls moveOne and
    // impurityOf at every sorted position.
    template <typename Stats, typename Move, typename Impurity>
    bool sweepBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, Stats& left, Stats& right,
                        Stats& bestLeft, Stats& bestRight, Move moveOne, Impurity impurityOf);

    // Scratch of the sweep, kept between calls so that a sweep allocates only the pair it caches.
    Statistics sweepLeft;
    Statistics sweepRight;
    Statistics sweepBestLeft;
    Statistics sweepBestRight;
};

template <typename OutputStat, typename Prediction>
Splitter<OutputStat, Prediction>::Splitter(const arma::Row<float>& featureValues_,
                                           const arma::Row<float>& sampleWeights_, std::uint64_t numOutputs_)
    : featureValues(featureValues_), sampleWeights(sampleWeights_), numOutputs(numOutputs_) {
    const std::uint64_t n = sampleWeights.n_elem;
    prefixWeights.resize(n + 1);
    prefixWeights[0] = 0.0;
    for (std::uint64_t i = 0; i < n; ++i)
        prefixWeights[i + 1] = static_cast<double>(sampleWeights[i]) + prefixWeights[i];
}

template <typename OutputStat, typename Prediction>
double Splitter<OutputStat, Prediction>::intervalWeight(std::uint64_t start, std::uint64_t end) const {
    if (end < start) return 0.0;
    return prefixWeights.at(end + 1) - prefixWeights.at(start);
}

template <typename OutputStat, typename Prediction>
auto Splitter<OutputStat, Prediction>::partitionStats(const UnivariateSplitCandidate& candidate) const
    -> const Statistics& {
    const auto outer = statsCache.find(candidate.start);
    if (outer != statsCache.end()) {
        const auto inner = outer->second.find(candidate.end);
        if (inner != outer->second.end()) return inner->second;
    }
    throw std::runtime_error("stats for the given split partition does not exist");
}

template <typename OutputStat, typename Prediction>
bool Splitter<OutputStat, Prediction>::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    const Statistics empty = emptyStats();
    return sweepAndCache(
        node, minLeafSize, partitionStats(node), empty,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveSample(from, to, i); },
        [this](const Statistics& stats, std::uint64_t first, std::uint64_t last) {
            return impurity(stats, first, last);
        });
}

template <typename OutputStat, typename Prediction>
template <typename Move, typename Impurity>
bool Splitter<OutputStat, Prediction>::sweepAndCache(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                                     const Statistics& partition, const Statistics& empty,
                                                     Move moveOne, Impurity impurityOf) {
    // Copy-assigning reuses the scratch storage of earlier sweeps.
    sweepLeft = empty;
    sweepRight = partition;
    const bool found =
        sweepBestSplit(node, minLeafSize, sweepLeft, sweepRight, sweepBestLeft, sweepBestRight, moveOne, impurityOf);
    if (found) endsOf(splitCache, node.start).insert_or_assign(node.end, StatisticsPair{sweepBestLeft, sweepBestRight});
    return found;
}

template <typename OutputStat, typename Prediction>
template <typename Stats, typename Move, typename Impurity>
bool Splitter<OutputStat, Prediction>::sweepBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                                      Stats& left, Stats& right, Stats& bestLeft, Stats& bestRight,
                                                      Move moveOne, Impurity impurityOf) {
    // count < 2·minLeafSize, without forming 2·minLeafSize (it wraps for huge minimum sizes).
    if (node.count / 2 < minLeafSize || node.weight <= 0.0) return false;

    const std::uint64_t start = node.start;
    const std::uint64_t end = node.end;
    const std::uint64_t n = sampleWeights.n_elem;
    // Checked once here so that the sweep below can index without checks and a bad interval
    // fails before the candidate is touched.
    if (end > start && (end >= featureValues.n_elem || end >= n))
        throw std::out_of_range("Mat::operator(): index out of bounds");

    // Copy-assigning into these reuses their storage: no allocation per improvement.
    bestLeft = left;
    bestRight = right;
    double best = -std::numeric_limits<double>::infinity();
    bool found = false;
    const double nodeWeight = node.weight;
    const double totalWeight = prefixWeights[n];

    for (std::uint64_t i = start + 1; i <= end; ++i) {
        const float x = featureValues[i];
        if (!std::isfinite(x)) break;
        moveOne(right, left, i - 1);
        if (i - start < minLeafSize) continue;
        if (end - i + 1 < minLeafSize) break;  // the right side only shrinks from here
        const float p = featureValues[i - 1];
        if (!std::isfinite(p)) throw std::runtime_error("NaN value passed to findBestSplit");
        // Single precision on purpose: values closer than this are never separated.
        const float gapEdge = p + 1e-7f;
        if (!(x > gapEdge)) continue;

        const double wL = prefixWeights[i] - prefixWeights[start];
        const double wR = prefixWeights[end + 1] - prefixWeights[i];
        const double impL = impurityOf(left, start, i - 1);
        const double impR = impurityOf(right, i, end);
        const double score = (-wR) * impR - impL * wL;
        // A NaN score is taken; among equal scores the first position stays.
        if (best >= score) continue;
        best = score;
        found = true;

        double threshold = 0.5 * static_cast<double>(p) + 0.5 * static_cast<double>(x);
        if (threshold == static_cast<double>(x) || !std::isfinite(threshold)) threshold = static_cast<double>(p);
        node.threshold = threshold;
        node.leftStart = start;
        node.leftEnd = i - 1;
        node.leftCount = i - start;
        node.leftWeight = wL;
        node.leftImpurity = impL;
        bestLeft = left;
        node.rightStart = i;
        node.rightEnd = end;
        node.rightCount = end - i + 1;
        node.rightWeight = wR;
        node.rightImpurity = impR;
        bestRight = right;
        const double g = node.impurity - ((wR / nodeWeight) * impR + (wL / nodeWeight) * impL);
        node.gain = totalWeight > 0.0
                        ? (nodeWeight / totalWeight) * g
                        : (static_cast<double>(node.count) / static_cast<double>(n)) * g;
    }

    return found;
}

template <typename OutputStat, typename Prediction>
std::vector<UnivariateSplitCandidate> Splitter<OutputStat, Prediction>::makeChildren(
    const UnivariateSplitCandidate& node) {
    StatisticsPair* cached = nullptr;
    const auto outer = splitCache.find(node.start);
    if (outer != splitCache.end()) {
        const auto inner = outer->second.find(node.end);
        if (inner != outer->second.end()) cached = &inner->second;
    }
    if (cached == nullptr) throw std::runtime_error("Cannot make children for a class that has not found a best split");

    UnivariateSplitCandidate right{};
    right.depth = node.depth + 1;
    right.start = node.rightStart;
    right.end = node.rightEnd;
    right.count = node.rightCount;
    right.weight = node.rightWeight;
    right.impurity = node.rightImpurity;
    right.upperBound = node.upperBound;

    UnivariateSplitCandidate left{};
    left.depth = node.depth + 1;
    left.start = node.leftStart;
    left.end = node.leftEnd;
    left.count = node.leftCount;
    left.weight = node.leftWeight;
    left.impurity = node.leftImpurity;
    left.upperBound = node.threshold;

    // The cached pair is handed over once. A repeated call finds it emptied and leaves the
    // children's statistics from the first call in place rather than replacing them with
    // empty ones, which a later sweep over a child would index out of bounds.
    const bool handedOver = cached->first.size() != numOutputs || cached->second.size() != numOutputs;
    if (!handedOver) {
        endsOf(statsCache, node.leftStart).insert_or_assign(node.leftEnd, std::move(cached->first));
        endsOf(statsCache, node.rightStart).insert_or_assign(node.rightEnd, std::move(cached->second));
        cached->first.clear();
        cached->second.clear();
    }
    return {right, left};
}

using ClassificationSplitterBase = Splitter<std::vector<double>, std::vector<unsigned long long>>;
using RegressionSplitterBase = Splitter<std::vector<double>, std::vector<float>>;

extern template class Splitter<std::vector<double>, std::vector<unsigned long long>>;
extern template class Splitter<std::vector<double>, std::vector<float>>;

}  // namespace mrv
