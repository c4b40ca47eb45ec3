// Best threshold split of an interval of samples sorted by one feature. The criteria differ only
// in how they keep the statistics of the two sides, move one sample across and measure
// impurity; the threshold sweep and the child construction are shared here.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/DoublePair.hpp"
#include "core/splitters/IntervalTable.hpp"
#include "core/splitters/StatsPool.hpp"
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
    // The reference stays valid until the next call (the statistics are kept flat and copied
    // out on request).
    virtual const Statistics& partitionStats(const UnivariateSplitCandidate& candidate) const;
    virtual Statistics emptyStats() const = 0;
    // Sample i leaves `from` and joins `to`.
    virtual void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const = 0;
    // Declared after the operations above, whose order in the table of virtual functions stays.
    // Fails exactly as predict(candidate) would, without making the prediction: a router that
    // keeps no predictions still refuses a bin it could not predict.
    virtual void checkPredictable(const UnivariateSplitCandidate& candidate) const {
        static_cast<void>(predict(candidate));
    }
    // The candidate's cached statistics, output after output, as partitionStats gives them;
    // empty for a splitter that keeps its statistics otherwise. Throws as partitionStats does.
    virtual std::span<const double> flatStats(const UnivariateSplitCandidate& candidate) const {
        return {cachedValues(candidate), entryWidth()};
    }

    // The children of a candidate whose split findBestSplit found: right child first, then left.
    // Each child's statistics, weight and impurity are summed afresh over its own samples.
    std::vector<UnivariateSplitCandidate> makeChildren(const UnivariateSplitCandidate& node) {
        const std::array<UnivariateSplitCandidate, 2> children = makeChildPair(node);
        return {children[0], children[1]};
    }
    // The same two children without a vector: the growth makes a pair per interval node.
    std::array<UnivariateSplitCandidate, 2> makeChildPair(const UnivariateSplitCandidate& node);

    // Frees what the growth cached (interval statistics, found splits, prefix weights, sweep
    // scratch) once the leaves' statistics have been read: a grown-out tree caches a few entries
    // per sample. Afterwards the splitter knows no interval, as if none had been seen.
    void releaseCaches() {
        splitCache = IntervalTable();
        statsCache = IntervalTable();
        StatsPool().swap(statsPool);
        poolEntries = 0;
        std::vector<double>().swap(prefixWeights);
        unitWeights = false;  // no sums at all, stored or counted
        sweepSides = Sides{};
        sweepBest = Sides{};
        lookedUp = Statistics{};
        std::vector<std::uint8_t>().swap(pairState);
        std::vector<std::uint64_t>().swap(freePairs);
    }

    const arma::Row<float>& featureValues;
    const arma::Row<float>& sampleWeights;
    std::uint64_t numOutputs;
    // The statistics themselves live in statsPool; both caches map an interval to an entry of it.
    IntervalTable splitCache;          // per interval with a found split: its best left side's entry
                                       // (the right side's is the next one)
    IntervalTable statsCache;          // per interval: the entry of its statistics
    // n + 1 running sums of the weights, from 0; left empty for unit weights, whose sums are
    // the counts themselves.
    std::vector<double> prefixWeights;
    bool unitWeights = false;          // every weight is 1 (and there are fewer than 2^53)

    // The sum of the first i weights, unchecked.
    double prefixWeight(std::uint64_t i) const {
        return unitWeights ? static_cast<double>(i) : prefixWeights[i];
    }
    // The same, failing for i past n as a read of the stored sums would.
    double prefixWeightAt(std::uint64_t i) const {
        const std::uint64_t size = unitWeights ? sampleWeights.n_elem + 1 : prefixWeights.size();
        if (i >= size)
            throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(i) +
                                    ") >= this->size() (which is " + std::to_string(size) + ")");
        return prefixWeight(i);
    }
    // Set by a growth that asks each interval for its split at most once and reads only its
    // leaves afterwards: makeChildPair then forgets the split interval, and a pair of pool entries
    // whose two intervals were both split is reused. A grown-out tree would otherwise keep a few
    // entries per sample that nothing reads again.
    bool forgetsSplitIntervals = false;

protected:
    // Entry e of the pool holds the statistics of one interval, output after output, in
    // statsPool[e * width .. (e + 1) * width); every entry has the shape of the first one stored.
    StatsPool statsPool;
    std::vector<std::size_t> outputStart;  // per output where its values begin within an entry, then the width
    std::uint64_t poolEntries = 0;

    std::size_t entryWidth() const { return outputStart.empty() ? 0 : outputStart.back(); }

    // Appends count entries and returns the first one's number. Their values are unset: the
    // caller writes every one of them.
    std::uint64_t appendEntries(std::uint64_t count) {
        if (forgetsSplitIntervals && count == 2 && !freePairs.empty()) {
            const std::uint64_t first = freePairs.back();
            freePairs.pop_back();
            pairState[first] = kFirstOfPair;
            pairState[first + 1] = kSecondOfPair;
            return first;
        }
        const std::uint64_t first = poolEntries;
        poolEntries += count;
        statsPool.resize(static_cast<std::size_t>(poolEntries) * entryWidth());
        if (forgetsSplitIntervals) {
            pairState.resize(static_cast<std::size_t>(poolEntries), 0);
            if (count == 2) {
                pairState[first] = kFirstOfPair;
                pairState[first + 1] = kSecondOfPair;
            }
        }
        return first;
    }
    double* entryValues(std::uint64_t entry) { return statsPool.data() + entry * entryWidth(); }
    const double* entryValues(std::uint64_t entry) const { return statsPool.data() + entry * entryWidth(); }

    // Appends stats as one entry and returns its number. The first entry fixes the shape.
    std::uint64_t appendStatistics(const Statistics& stats) {
        if (outputStart.empty()) {
            outputStart.push_back(0);
            for (const OutputStat& output : stats) outputStart.push_back(outputStart.back() + output.size());
        }
        if (stats.size() + 1 != outputStart.size()) throw std::logic_error("splitter statistics changed shape");
        for (std::size_t j = 0; j < stats.size(); ++j)
            if (stats[j].size() != outputStart[j + 1] - outputStart[j])
                throw std::logic_error("splitter statistics changed shape");
        const std::uint64_t entry = appendEntries(1);
        double* values = entryValues(entry);
        for (const OutputStat& output : stats) values = std::copy(output.begin(), output.end(), values);
        return entry;
    }

    // Entry e of the pool as statistics; the reference is partitionStats' and lives as long.
    const Statistics& entryStatistics(std::uint64_t entry) const;

    // The cached values of the candidate's interval; throws like partitionStats when there are none.
    const double* cachedValues(const UnivariateSplitCandidate& candidate) const {
        const std::uint64_t* entry = statsCache.find(candidate.start, candidate.end);
        if (entry == nullptr) throw std::runtime_error("stats for the given split partition does not exist");
        return entryValues(*entry);
    }

    // Records that the node's best split has its left side's statistics in entry leftEntry and
    // its right side's in leftEntry + 1.
    void cacheSplit(const UnivariateSplitCandidate& node, std::uint64_t leftEntry) {
        splitCache.insertOrAssign(node.start, node.end, leftEntry);
    }

    // The root candidate over all n sorted samples, its statistics cached for the sweeps.
    UnivariateSplitCandidate cacheRoot(Statistics stats, std::uint64_t n) {
        UnivariateSplitCandidate root{};
        root.start = 0;
        root.end = n - 1;
        root.count = n;
        root.weight = prefixWeightAt(n) - prefixWeight(0);
        root.impurity = impurity(stats, 0, n - 1);
        root.upperBound = std::numeric_limits<double>::infinity();
        statsCache.insertOrAssign(0, n - 1, appendStatistics(stats));
        return root;
    }

    // Weight of the sorted positions start .. end; 0 when end < start.
    double intervalWeight(std::uint64_t start, std::uint64_t end) const;
    // The same weight summed sample after sample in sorted order, as makeRoot sums the root's:
    // a difference of prefix sums loses the small weights next to a huge one.
    double ownWeight(std::uint64_t start, std::uint64_t end) const;

    // What a child keeps is summed afresh over its own samples in sorted order: the sweep's
    // right side, updated by subtraction, only scores thresholds (a huge target or weight that
    // passed through it wipes out the small ones). Writes the child's statistics into pool
    // entry `entry` and sets its weight, then sets its impurity from the two. With `summed` the
    // entry and the weight already are such sums, as the sweep's left side is: it starts empty
    // and only gains samples, in sorted order, by the same operations.
    virtual void refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) = 0;

    // The statistics of the two sides of a threshold as the generic sweep keeps them.
    struct Sides {
        Statistics left;
        Statistics right;
    };

    // findBestSplit over the scratch Sides below: the sweep, then the cache entry. `partition`
    // is the node's statistics and `empty` those of no sample; moveOne(from, to, i) and
    // impurityOf(stats, start, end) are the criterion's moveSample and impurity, passed as
    // callables so that a concrete splitter can hand in inline, non-virtual versions.
    template <typename Move, typename Impurity>
    bool sweepAndCache(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, const Statistics& partition,
                       const Statistics& empty, Move moveOne, Impurity impurityOf);

    // Scores every position.
    struct NoPruning {
        void setBest(double) {}
        template <typename SweepSides>
        bool losing(const SweepSides&, double, double) const {
            return false;
        }
    };

    // The threshold sweep itself, over whatever a splitter keeps of the two sides during a sweep.
    // sides enters as {no sample, the whole node}; best leaves as the sides of the best split when
    // it returns true. moveOne(sides, i) moves sample i from the right side to the left, and
    // impurities(sides, start, i, end, {wL, wR}) gives the impurities of the left side
    // [start, i - 1] and the right side [i, end], of weights wL and wR (intervalWeight's), in
    // lanes 0 and 1: a criterion may evaluate both at once.
    // prune.losing(sides, wL, wR) may answer true only for a position whose score is certainly
    // <= the best so far, which prune.setBest(score) hears of; such positions skip the impurities.
    template <typename SweepSides, typename Move, typename Impurities, typename Prune = NoPruning>
    bool sweepBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, SweepSides& sides,
                        SweepSides& best, Move moveOne, Impurities impurities, Prune prune = {});

    // The prefix sums as the sweep reads them: stored, or the counts of unit weights.
    struct StoredPrefix {
        const double* sums;
        double operator[](std::uint64_t i) const { return sums[i]; }
    };
    struct CountedPrefix {
        // Below 2^53, so the signed conversion (one instruction, no test of the top bit) is exact.
        double operator[](std::uint64_t i) const { return static_cast<double>(static_cast<std::int64_t>(i)); }
    };
    template <typename Prefix, typename SweepSides, typename Move, typename Impurities, typename Prune>
    bool sweepWith(Prefix prefix, UnivariateSplitCandidate& node, std::uint64_t minLeafSize, SweepSides& sides,
                   SweepSides& best, Move& moveOne, Impurities& impurities, Prune& prune);

    // Scratch of the generic sweep, kept between calls so that a sweep allocates only the pair it
    // caches.
    Sides sweepSides;
    Sides sweepBest;

private:
    mutable Statistics lookedUp;  // partitionStats' answer

    // Pool entries appended as a pair while forgetting: per entry its place in the pair and
    // whether its interval was split; pairs whose two intervals were split, ready for reuse.
    static constexpr std::uint8_t kFirstOfPair = 1;
    static constexpr std::uint8_t kSecondOfPair = 2;
    static constexpr std::uint8_t kSplit = 4;
    std::vector<std::uint8_t> pairState;
    std::vector<std::uint64_t> freePairs;

    // The interval of `entry` was split: nothing reads the entry again.
    void retireEntry(std::uint64_t entry) {
        if (entry >= pairState.size() || (pairState[entry] & (kFirstOfPair | kSecondOfPair)) == 0) return;
        pairState[entry] |= kSplit;
        const std::uint64_t partner = (pairState[entry] & kFirstOfPair) != 0 ? entry + 1 : entry - 1;
        if ((pairState[partner] & kSplit) != 0) freePairs.push_back(std::min(entry, partner));
    }
};

template <typename OutputStat, typename Prediction>
Splitter<OutputStat, Prediction>::Splitter(const arma::Row<float>& featureValues_,
                                           const arma::Row<float>& sampleWeights_, std::uint64_t numOutputs_)
    : featureValues(featureValues_),
      sampleWeights(sampleWeights_),
      numOutputs(numOutputs_),
      splitCache(sampleWeights_.n_elem),
      statsCache(sampleWeights_.n_elem) {
    const std::uint64_t n = sampleWeights.n_elem;
    const float* weights = sampleWeights.memptr();
    // Unit weights, the usual case, sum to the exact integers, which prefixWeight gives without
    // storing them: every splitter of every node would otherwise write eight bytes per sample.
    // Or-ed into one flag, so that whole vectors of weights are compared at once: every router
    // of every node makes a splitter.
    unsigned notOne = 0;
    for (std::uint64_t i = 0; i < n; ++i) notOne |= static_cast<unsigned>(weights[i] != 1.0f);
    unitWeights = notOne == 0 && n < (std::uint64_t{1} << 53);
    if (unitWeights) return;
    prefixWeights.resize(n + 1);
    double* prefix = prefixWeights.data();
    prefix[0] = 0.0;
    double running = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        running = static_cast<double>(weights[i]) + running;
        prefix[i + 1] = running;
    }
}

template <typename OutputStat, typename Prediction>
double Splitter<OutputStat, Prediction>::intervalWeight(std::uint64_t start, std::uint64_t end) const {
    if (end < start) return 0.0;
    return prefixWeightAt(end + 1) - prefixWeightAt(start);
}

template <typename OutputStat, typename Prediction>
double Splitter<OutputStat, Prediction>::ownWeight(std::uint64_t start, std::uint64_t end) const {
    if (end < start) return 0.0;
    if (end >= sampleWeights.n_elem) throw std::out_of_range("Mat::operator(): index out of bounds");
    const float* weights = sampleWeights.memptr();
    double weight = 0.0;
    for (std::uint64_t i = start; i <= end; ++i) weight = static_cast<double>(weights[i]) + weight;
    return weight;
}

template <typename OutputStat, typename Prediction>
auto Splitter<OutputStat, Prediction>::partitionStats(const UnivariateSplitCandidate& candidate) const
    -> const Statistics& {
    const std::uint64_t* entry = statsCache.find(candidate.start, candidate.end);
    if (entry == nullptr) throw std::runtime_error("stats for the given split partition does not exist");
    return entryStatistics(*entry);
}

template <typename OutputStat, typename Prediction>
auto Splitter<OutputStat, Prediction>::entryStatistics(std::uint64_t entry) const -> const Statistics& {
    const double* values = entryValues(entry);
    const std::size_t outputs = outputStart.size() - 1;
    lookedUp.resize(outputs);
    for (std::size_t j = 0; j < outputs; ++j) lookedUp[j].assign(values + outputStart[j], values + outputStart[j + 1]);
    return lookedUp;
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
    sweepSides.left = empty;
    sweepSides.right = partition;
    const bool found = sweepBestSplit(
        node, minLeafSize, sweepSides, sweepBest,
        [&moveOne](Sides& sides, std::uint64_t i) { moveOne(sides.right, sides.left, i); },
        [&impurityOf](const Sides& sides, std::uint64_t start, std::uint64_t i, std::uint64_t end, DoublePair) {
            return DoublePair{impurityOf(sides.left, start, i - 1), impurityOf(sides.right, i, end)};
        });
    if (found) {
        const std::uint64_t leftEntry = appendStatistics(sweepBest.left);
        appendStatistics(sweepBest.right);
        cacheSplit(node, leftEntry);
    }
    return found;
}

template <typename OutputStat, typename Prediction>
template <typename SweepSides, typename Move, typename Impurities, typename Prune>
bool Splitter<OutputStat, Prediction>::sweepBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize,
                                                      SweepSides& sides, SweepSides& best, Move moveOne,
                                                      Impurities impurities, Prune prune) {
    // count < 2·minLeafSize, without forming 2·minLeafSize (it wraps for huge minimum sizes).
    if (node.count / 2 < minLeafSize || node.weight <= 0.0) return false;
    // The loop reads the prefix sums at every position: one copy of it for each kind of sums.
    if (unitWeights)
        return sweepWith(CountedPrefix{}, node, minLeafSize, sides, best, moveOne, impurities, prune);
    return sweepWith(StoredPrefix{prefixWeights.data()}, node, minLeafSize, sides, best, moveOne, impurities, prune);
}

template <typename OutputStat, typename Prediction>
template <typename Prefix, typename SweepSides, typename Move, typename Impurities, typename Prune>
bool Splitter<OutputStat, Prediction>::sweepWith(Prefix prefix, UnivariateSplitCandidate& node,
                                                 std::uint64_t minLeafSize, SweepSides& sides, SweepSides& best,
                                                 Move& moveOne, Impurities& impurities, Prune& prune) {

    const std::uint64_t start = node.start;
    const std::uint64_t end = node.end;
    const std::uint64_t n = sampleWeights.n_elem;
    // Checked once here so that the sweep below can index without checks and a bad interval
    // fails before the candidate is touched.
    if (end > start && (end >= featureValues.n_elem || end >= n))
        throw std::out_of_range("Mat::operator(): index out of bounds");

    // Copy-assigning reuses the storage: no allocation per improvement.
    best = sides;
    double bestScore = -std::numeric_limits<double>::infinity();
    bool found = false;
    const double nodeWeight = node.weight;
    const double totalWeight = prefix[n];
    const float* weights = sampleWeights.memptr();
    // The best position so far and what the candidate takes from it.
    struct Best {
        std::uint64_t position;
        float left, right;  // the values on either side of the cut
        double wL, wR, impL, impR;
    } at{};
    // Unit weights: both sides' counts kept as doubles, one exact step per sample, instead of
    // three conversions per position.
    constexpr bool counted = std::is_same_v<Prefix, CountedPrefix>;
    DoublePair countedWeights = {0.0, counted ? prefix[end + 1] - prefix[start] : 0.0};

    // Positions from firstScored leave the left side minLeafSize samples, and up to stop the
    // right side; what the sweep would move beyond stop is never scored.
    const bool scoresAny = minLeafSize <= end;
    const std::uint64_t firstScored = scoresAny ? start + minLeafSize : 0;
    const std::uint64_t stop = scoresAny ? std::min(end, end + 1 - minLeafSize) : start;
    // The value left of position i, carried over from the iteration before: every one of them
    // but featureValues[start] has passed the finiteness test already.
    float p = stop > start ? featureValues[start] : 0.0f;

    for (std::uint64_t i = start + 1; i <= stop; ++i) {
        if constexpr (counted && requires { prune.passBlock(sides, i, stop); }) {
            // The policy may show whole blocks of positions from i - 1 on to lose, and land on
            // the last one as if each had been moved and tested.
            if (i - 1 >= firstScored) {
                const std::uint64_t to = prune.passBlock(sides, i - 1, stop);
                if (to != i - 1) {
                    // Ones summed one by one: whole numbers, as the per-position steps leave them.
                    const double passed = static_cast<double>(to - (i - 1));
                    countedWeights += DoublePair{passed, -passed};
                    p = featureValues[to];
                    i = to + 1;
                    if (i > stop) break;
                }
            }
        }
        const float x = featureValues[i];
        if (!std::isfinite(x)) break;
        const float left = p;
        p = x;
        moveOne(sides, i - 1);
        if constexpr (counted) countedWeights += DoublePair{1.0, -1.0};
        if (i < firstScored) continue;
        if (i == start + 1 && !std::isfinite(left)) throw std::runtime_error("NaN value passed to findBestSplit");
        // Single precision on purpose: values closer than this are never separated.
        const float gapEdge = left + 1e-7f;
        if (!(x > gapEdge)) continue;

        const double wL = counted ? countedWeights[0] : prefix[i] - prefix[start];
        const double wR = counted ? countedWeights[1] : prefix[end + 1] - prefix[i];
        if (prune.losing(sides, wL, wR)) continue;
        const DoublePair sideImpurity = impurities(sides, start, i, end, DoublePair{wL, wR});
        const double impL = sideImpurity[0];
        const double impR = sideImpurity[1];
        const double score = (-wR) * impR - impL * wL;
        // A NaN score is taken; among equal scores the first position stays.
        if (bestScore >= score) continue;
        bestScore = score;
        prune.setBest(score);
        found = true;
        // The candidate is written once, from the last best: a small node improves on its best
        // at most of its positions.
        at = Best{i, left, x, wL, wR, impL, impR};
        best = sides;
    }
    if (!found) return false;

    const std::uint64_t i = at.position;
    double threshold = 0.5 * static_cast<double>(at.left) + 0.5 * static_cast<double>(at.right);
    if (threshold == static_cast<double>(at.right) || !std::isfinite(threshold))
        threshold = static_cast<double>(at.left);
    node.threshold = threshold;
    node.leftStart = start;
    node.leftEnd = i - 1;
    node.leftCount = i - start;
    if constexpr (counted) {
        // Ones summed one by one make the count, which wL already is.
        node.leftWeight = at.wL;
    } else {
        // The left side's weight summed as ownWeight sums it, for the left child to keep; the
        // scores use the prefix sums.
        double summed = 0.0;
        for (std::uint64_t j = start; j < i; ++j) summed = static_cast<double>(weights[j]) + summed;
        node.leftWeight = summed;
    }
    node.leftImpurity = at.impL;
    node.rightStart = i;
    node.rightEnd = end;
    node.rightCount = end - i + 1;
    node.rightWeight = at.wR;
    node.rightImpurity = at.impR;
    const double g = node.impurity - ((at.wR / nodeWeight) * at.impR + (at.wL / nodeWeight) * at.impL);
    node.gain = totalWeight > 0.0 ? (nodeWeight / totalWeight) * g
                                  : (static_cast<double>(node.count) / static_cast<double>(n)) * g;
    return true;
}

template <typename OutputStat, typename Prediction>
std::array<UnivariateSplitCandidate, 2> Splitter<OutputStat, Prediction>::makeChildPair(
    const UnivariateSplitCandidate& node) {
    const std::uint64_t* cached = splitCache.find(node.start, node.end);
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

    // The children take the pool entries the sweep filled; the right one is summed again.
    const std::uint64_t leftEntry = *cached;
    refreshChild(right, leftEntry + 1, false);
    refreshChild(left, leftEntry, true);
    if (forgetsSplitIntervals) {
        splitCache.erase(node.start, node.end);
        if (const std::uint64_t* own = statsCache.find(node.start, node.end)) {
            retireEntry(*own);
            statsCache.erase(node.start, node.end);
        }
    }
    statsCache.insertOrAssign(node.leftStart, node.leftEnd, leftEntry);
    statsCache.insertOrAssign(node.rightStart, node.rightEnd, leftEntry + 1);
    return {right, left};
}

using ClassificationSplitterBase = Splitter<std::vector<double>, std::vector<unsigned long long>>;
using RegressionSplitterBase = Splitter<std::vector<double>, std::vector<float>>;

extern template class Splitter<std::vector<double>, std::vector<unsigned long long>>;
extern template class Splitter<std::vector<double>, std::vector<float>>;

}  // namespace mrv
