#include "core/discretizers/UnivariateDiscretizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "core/frontiers/GrowthLoop.hpp"

namespace mrv {

template <typename StatsEntry, typename Prediction>
std::uint64_t UnivariateDiscretizer<StatsEntry, Prediction>::missingBinIndex() const {
    this->requireTrained();
    // From the bounds, one per leaf bin, never from leafCount, which may be overwritten from
    // outside; a router stored in a tree keeps its bounds but not its per-bin statistics.
    return binThresholds.size();
}

template <typename StatsEntry, typename Prediction>
std::uint64_t UnivariateDiscretizer<StatsEntry, Prediction>::binOf(float x) const {
    // A value equal to a bound belongs to the interval that bound closes. The last bound is
    // +infinity, so a finite value always lands in a leaf bin.
    const auto it = std::lower_bound(binThresholds.begin(), binThresholds.end(), static_cast<double>(x));
    return static_cast<std::uint64_t>(it - binThresholds.begin());
}

template <typename StatsEntry, typename Prediction>
std::uint64_t UnivariateDiscretizer<StatsEntry, Prediction>::routeSample(const std::vector<float>& featureValues) const {
    this->requireTrained();
    if (featureValues.empty()) {
        throw std::runtime_error("featureValues is empty");
    }
    const float x = featureValues[0];
    if (!std::isfinite(x)) {
        return missingBinIndex();
    }
    return binOf(x);
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::transform(const arma::Mat<float>& X,
                                                             arma::Row<unsigned long long>& out) const {
    this->requireTrained();
    if (featureIndex >= X.n_rows) {
        throw std::invalid_argument("Trained feature must be an index < X.n_rows");
    }
    const std::uint64_t missingBin = missingBinIndex();
    const arma::uword n = X.n_cols;
    // Every entry is written below.
    out.set_size(n);
    for (arma::uword i = 0; i < n; ++i) {
        // featureIndex < n_rows was checked above.
        const float x = X.at(featureIndex, i);
        out[i] = std::isfinite(x) ? binOf(x) : missingBin;
    }
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::growLeaves(SplitterType& splitter, std::uint64_t minLeafSize,
                                                              double minGainSplit, std::uint64_t maxDepth,
                                                              std::uint64_t maxLeafNodes, GrownLeaves& grown) {
    const GrowthConfig config{minLeafSize, minGainSplit, maxDepth, maxLeafNodes, 0x1p-52};
    UnivariateSplitCandidate root = splitter.makeRoot();

    // The loop replaces a parent by its children once per interval node, and a grown-out tree
    // has about as many nodes as samples: a map update per step cost more than the sweeps. The
    // leaves of an interval tree are disjoint intervals, so their start positions name them. A
    // child takes over its parent's slot. In blocks rather than one array: a growing array's
    // last doubling held both copies, with the growth's statistics at their largest.
    LeafIntervals& attached = grown.slots;
    SlotByStart& leafAtStart = grown.slotAtStart;
    attached.clear();
    attached.push_back(UnivariateLeafInterval::of(root));
    leafAtStart.reset(root.end >= root.start ? root.end + 1 : root.start + 1, maxLeafNodes != 0);
    leafAtStart[root.start] = 0;
    const auto attach = [&](const UnivariateSplitCandidate& parent,
                            const std::array<UnivariateSplitCandidate, 2>& children) {
        std::size_t freed = kNoSlot;
        std::size_t& parentSlot = leafAtStart[parent.start];
        if (parentSlot != kNoSlot && attached[parentSlot].end == parent.end) {
            freed = parentSlot;
            parentSlot = kNoSlot;
        }
        for (const UnivariateSplitCandidate& child : children) {
            if (freed != kNoSlot) {
                attached[freed] = UnivariateLeafInterval::of(child);
                leafAtStart[child.start] = freed;
                freed = kNoSlot;
            } else {
                leafAtStart[child.start] = attached.size();
                attached.push_back(UnivariateLeafInterval::of(child));
            }
        }
    };
    growTree(
        config, root,
        [&splitter](UnivariateSplitCandidate& node, std::uint64_t minSize) {
            return splitter.findBestSplit(node, minSize);
        },
        [&splitter](UnivariateSplitCandidate& node) { return splitter.makeChildPair(node); },
        [&attach](UnivariateSplitCandidate& parent, std::array<UnivariateSplitCandidate, 2>& children) {
            attach(parent, children);
        });
}

template <typename StatsEntry, typename Prediction>
LeafIntervals UnivariateDiscretizer<StatsEntry, Prediction>::leavesByStart(GrownLeaves& grown) {
    LeafIntervals ordered;
    const std::size_t live = grown.slotAtStart.count();
    if (live == grown.slots.size()) {
        // Every slot holds a leaf (a child always takes over its parent's): each is moved to its
        // rank by start in place, cycle after cycle of the permutation.
        std::vector<std::size_t> rankOfSlot(live);
        std::size_t rank = 0;
        grown.slotAtStart.forEach([&](std::size_t slot) { rankOfSlot[slot] = rank++; });
        grown.slotAtStart.release();
        ordered.swap(grown.slots);
        for (std::size_t i = 0; i < live; ++i) {
            UnivariateLeafInterval& here = ordered[i];
            while (rankOfSlot[i] != i) {
                const std::size_t target = rankOfSlot[i];
                std::swap(here, ordered[target]);
                std::swap(rankOfSlot[i], rankOfSlot[target]);
            }
        }
        return ordered;
    }
    grown.slotAtStart.forEach([&](std::size_t slot) { ordered.push_back(grown.slots[slot]); });
    grown.slots.clear();
    grown.slotAtStart.release();
    return ordered;
}

template <typename StatsEntry, typename Prediction>
std::uint64_t UnivariateDiscretizer<StatsEntry, Prediction>::buildTree(SplitterType& splitter,
                                                                      std::uint64_t minLeafSize,
                                                                      double minGainSplit, std::uint64_t maxDepth,
                                                                      std::uint64_t maxLeafNodes) {
    leaves.clear();
    GrownLeaves grown;
    // The map is filled once, in its own order, when the loop ends (or fails).
    const auto fillLeaves = [&]() {
        leaves.reserve(grown.slotAtStart.count());
        grown.slotAtStart.forEach([&](std::size_t slot) {
            const UnivariateLeafInterval& leaf = grown.slots[slot];
            leaves.insert_or_assign({leaf.start, leaf.end}, leaf);
        });
    };
    try {
        growLeaves(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, grown);
    } catch (...) {
        fillLeaves();
        throw;
    }
    fillLeaves();
    fitState = 1;
    this->leafCount = leaves.size();
    return this->leafCount;
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::attachChildren(
    const UnivariateSplitCandidate& parent, const std::vector<UnivariateSplitCandidate>& children) {
    leaves.erase({parent.start, parent.end});
    for (const UnivariateSplitCandidate& child : children) {
        leaves.insert_or_assign({child.start, child.end}, UnivariateLeafInterval::of(child));
    }
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::processLeaves(const arma::Col<unsigned long long>& order,
                                                                 SplitterType& splitter) {
    if (fitState != 1) {
        throw std::runtime_error("tree must be fit before leaves are processed");
    }
    LeafIntervals ordered;
    for (const auto& [key, interval] : leaves) ordered.push_back(interval);
    // The bins carry everything routing and the search read; the leaf candidates were the
    // growth's working state, and a trained router kept for the life of a tree would otherwise
    // hold them all.
    leaves.release();
    makeBins(ordered, order, splitter);
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::makeBins(LeafIntervals& ordered,
                                                            const arma::Col<unsigned long long>& order,
                                                            SplitterType& splitter) {
    auto& bins = this->inSampleDiscretizations;
    auto& counts = this->leafNodeSampleCounts;
    auto& weights = this->leafNodeWeights;
    auto& stats = this->leafNodeStats;
    auto& flatStarts = this->flatBinStarts;
    auto& flatSamples = this->flatBinSamples;
    const bool flatLists = !keepsBinPredictions;
    this->flatLeafNodeStats = BinStatsTable();
    bins.clear();
    flatStarts.clear();
    flatSamples.clear();
    binPredictions.clear();
    binThresholds.clear();
    stats.clear();
    counts.clear();
    weights.clear();

    const std::size_t leafCount = ordered.size();
    const std::size_t binCount = leafCount + 1;
    if (keepsBinPredictions) binPredictions.reserve(leafCount);
    binThresholds.reserve(leafCount);
    counts.reserve(binCount);
    weights.reserve(binCount);

    // A grown-out tree has about a leaf per sample. The leaves' statistics are read from the
    // splitter into one array, and the splitter's caches (several entries per leaf) freed, before
    // the per-bin lists and statistics are made, which take the leaves' place as the leaves are
    // dropped. Bins of one shape (what every splitter gives) share it; should one differ, the
    // statistics are made per bin from there on, straight from the splitter.
    using Value = typename StatsEntry::value_type;
    std::vector<Value> leafValues;
    std::vector<std::size_t> shape;  // per output, its entries in every bin so far
    std::size_t width = 0;           // the sum of shape
    std::size_t uniformBins = 0;     // bins whose statistics are in leafValues
    bool uniform = true;
    const auto sameShape = [&shape](const std::vector<StatsEntry>& s) {
        if (s.size() != shape.size()) return false;
        for (std::size_t j = 0; j < s.size(); ++j)
            if (s[j].size() != shape[j]) return false;
        return true;
    };
    const auto unpack = [&](std::size_t b) {
        std::vector<StatsEntry> bin(shape.size());
        std::size_t offset = b * width;
        for (std::size_t j = 0; j < shape.size(); ++j) {
            bin[j].assign(leafValues.begin() + static_cast<std::ptrdiff_t>(offset),
                          leafValues.begin() + static_cast<std::ptrdiff_t>(offset + shape[j]));
            offset += shape[j];
        }
        return bin;
    };
    for (std::size_t b = 0; b < leafCount; ++b) {
        const UnivariateLeafInterval& interval = ordered[b];
        counts.push_back(interval.count);
        weights.push_back(interval.weight);
        binThresholds.push_back(interval.upperBound);
        const UnivariateSplitCandidate leaf = interval.candidate();
        // subvec raises the matrix library's range error for an interval outside the order.
        static_cast<void>(order.subvec(leaf.start, leaf.end));
        if (keepsBinPredictions) {
            binPredictions.push_back(splitter.predict(leaf));
        } else {
            // A bin the splitter cannot predict fails every training alike.
            splitter.checkPredictable(leaf);
        }
        if (uniform && b > 0) {
            // The statistics as they lie in the splitter, when it keeps them flat in the shape
            // of the first bin's.
            const std::span<const double> flat = splitter.flatStats(leaf);
            if (!flat.empty() && flat.size() == width) {
                // Element by element into their place: a range insert of a length known only at
                // run time is a library call, per bin of a router with about as many bins as
                // samples.
                Value* to = leafValues.data() + uniformBins * width;
                for (std::size_t j = 0; j < width; ++j) to[j] = flat[j];
                ++uniformBins;
                continue;
            }
        }
        const std::vector<StatsEntry>& leafStats = splitter.partitionStats(leaf);
        if (uniform && b == 0) {
            for (const StatsEntry& output : leafStats) shape.push_back(output.size());
            width = std::accumulate(shape.begin(), shape.end(), std::size_t{0});
            // Room for every bin's statistics, the missing bin's included; cut to the bins
            // written once they are.
            leafValues.resize(binCount * width);
        }
        if (uniform && !sameShape(leafStats)) {
            stats.reserve(binCount);
            for (std::size_t u = 0; u < uniformBins; ++u) stats.push_back(unpack(u));
            std::vector<Value>().swap(leafValues);
            uniform = false;
        }
        if (uniform) {
            Value* to = leafValues.data() + uniformBins * width;
            for (const StatsEntry& output : leafStats) to = std::copy(output.begin(), output.end(), to);
            ++uniformBins;
        } else {
            stats.push_back(leafStats);
        }
    }
    splitter.releaseCaches();
    if (uniform) leafValues.resize(uniformBins * width);

    if (flatLists) {
        flatStarts.reserve(binCount + 1);
        std::size_t samples = missingSamples.size();
        for (std::size_t b = 0; b < leafCount; ++b) samples += ordered[b].end - ordered[b].start + 1;
        flatSamples.reserve(samples);
    } else {
        bins.reserve(binCount);
    }
    // A router whose missing bin has the leaves' shape too keeps the leaves' array as its table.
    const bool flatStats = flatLists && uniform && leafCount > 0 && sameShape(missingStats);
    if (uniform && !flatStats) stats.reserve(binCount);
    for (std::size_t b = 0; b < leafCount; ++b) {
        const UnivariateLeafInterval& interval = ordered[b];
        const unsigned long long* first = order.memptr() + interval.start;
        const unsigned long long* last = first + (interval.end - interval.start + 1);
        if (flatLists) {
            flatStarts.push_back(flatSamples.size());
            if (last - first <= 4) {
                // The few samples of a small bin one by one, rather than by a library call.
                for (const unsigned long long* sample = first; sample != last; ++sample) flatSamples.push_back(*sample);
            } else {
                flatSamples.insert(flatSamples.end(), first, last);
            }
        } else {
            bins.emplace_back(first, last);
        }
        if (uniform && !flatStats) stats.push_back(unpack(b));
        // Frees the leaves block by block as the bins take their place.
        ordered.releaseBefore(b + 1);
    }
    ordered.clear();
    if (flatStats) {
        for (const StatsEntry& output : missingStats) leafValues.insert(leafValues.end(), output.begin(), output.end());
        std::vector<std::uint64_t> widths(shape.begin(), shape.end());
        this->flatLeafNodeStats = BinStatsTable::uniform(binCount, std::move(widths), std::move(leafValues));
    } else {
        stats.push_back(missingStats);
    }
    std::vector<Value>().swap(leafValues);

    fitState = 2;
    if (flatLists) {
        flatStarts.push_back(flatSamples.size());
        flatSamples.insert(flatSamples.end(), missingSamples.begin(), missingSamples.end());
        flatStarts.push_back(flatSamples.size());
    } else {
        bins.push_back(missingSamples);
    }
    counts.push_back(missingSampleCount);
    weights.push_back(missingWeight);
    this->trained = 1;
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::swapTrainingState(TrainingState& state) noexcept {
    using std::swap;
    swap(fitState, state.fitState);
    swap(featureIndex, state.featureIndex);
    swap(binPredictions, state.binPredictions);
    swap(binThresholds, state.binThresholds);
    swap(leaves, state.leaves);
    swap(missingStats, state.missingStats);
    swap(missingSampleCount, state.missingSampleCount);
    swap(missingWeight, state.missingWeight);
    swap(missingSamples, state.missingSamples);
    swap(this->inSampleDiscretizations, state.inSampleDiscretizations);
    swap(this->leafNodeSampleCounts, state.leafNodeSampleCounts);
    swap(this->leafNodeWeights, state.leafNodeWeights);
    swap(this->leafNodeStats, state.leafNodeStats);
    swap(this->leafCount, state.leafCount);
    swap(this->flatBinStarts, state.flatBinStarts);
    swap(this->flatBinSamples, state.flatBinSamples);
    swap(this->flatLeafNodeStats, state.flatLeafNodeStats);
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::commitUntrained(TrainingState& staged) noexcept {
    // Bins of an earlier run would describe another sample set; a discretizer that cannot route
    // anything must say so rather than keep them.
    swapTrainingState(staged);
    this->trained = 0;
}

template <typename StatsEntry, typename Prediction>
void UnivariateDiscretizer<StatsEntry, Prediction>::fitAndCommit(TrainingState& staged, SplitterType& splitter,
                                                                const arma::Col<unsigned long long>& finiteOrder,
                                                                std::uint64_t minLeafSize, double minGainSplit,
                                                                std::uint64_t maxDepth,
                                                                std::uint64_t maxLeafNodes) {
    // From here on `staged` holds the previous training, to be put back if the run fails.
    swapTrainingState(staged);
    try {
        // buildTree and processLeaves without the leaf map between them: the leaves go from the
        // growth's slots, ordered in place, straight into the bins.
        leaves.clear();
        // Nothing asks this splitter about an interval after its split.
        splitter.forgetsSplitIntervals = true;
        GrownLeaves grown;
        growLeaves(splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, grown);
        LeafIntervals ordered = leavesByStart(grown);
        fitState = 1;
        this->leafCount = ordered.size();
        makeBins(ordered, finiteOrder, splitter);
    } catch (...) {
        // processLeaves marks the discretizer trained only as its last step, so `trained` still
        // describes the restored state.
        swapTrainingState(staged);
        throw;
    }
}

template <typename StatsEntry, typename Prediction>
arma::Col<unsigned long long> UnivariateDiscretizer<StatsEntry, Prediction>::leadingEntries(
    const arma::Col<unsigned long long>& order, std::uint64_t count) {
    if (count > order.n_elem) {
        throw std::logic_error("leadingEntries: count exceeds the order's length");
    }
    // An alias of the first entries (no copy); callers only read it.
    return arma::Col<unsigned long long>(const_cast<unsigned long long*>(order.memptr()), count, false, true);
}

template <typename StatsEntry, typename Prediction>
arma::Row<float> UnivariateDiscretizer<StatsEntry, Prediction>::featureRow(const arma::Mat<float>& X,
                                                                          std::uint64_t f) {
    const arma::uword n = X.n_cols;
    // A one-row X (what a tree node trains its routers on) already is the row: an alias of it
    // (no copy), only read. Without columns there is no data to point into.
    if (X.n_rows == 1 && f == 0 && n > 0) {
        return arma::Row<float>(const_cast<float*>(X.memptr()), n, false, true);
    }
    if (f >= X.n_rows) throw std::logic_error("featureRow: feature is not a row of X");
    arma::Row<float> row(n, arma::fill::none);  // every entry is written below
    const float* source = X.memptr() + f;
    float* target = row.memptr();
    const arma::uword stride = X.n_rows;
    for (arma::uword i = 0; i < n; ++i) target[i] = source[i * stride];
    return row;
}

template <typename StatsEntry, typename Prediction>
arma::Row<float> UnivariateDiscretizer<StatsEntry, Prediction>::gatherRow(const arma::Row<float>& values,
                                                                         const arma::Col<unsigned long long>& order,
                                                                         std::uint64_t count) {
    if (count > order.n_elem) throw std::logic_error("gatherRow: count exceeds the order's length");
    arma::Row<float> gathered(count, arma::fill::none);  // every entry is written below
    const float* source = values.memptr();
    const unsigned long long* entries = order.memptr();
    float* target = gathered.memptr();
    // The order was sorted from these very values, so each entry indexes them.
    for (std::uint64_t k = 0; k < count; ++k) target[k] = source[entries[k]];
    return gathered;
}

template class UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
template class UnivariateDiscretizer<std::vector<double>, std::vector<float>>;

}  // namespace mrv
