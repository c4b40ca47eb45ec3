// Cuts the axis of one continuous feature into intervals: the leaves of a small interval tree grown
// over the samples sorted by that feature. Bins 0 .. L−1 are the intervals in ascending order;
// bin L holds the samples whose value is not finite. The member order is a binary contract between
// extension modules built from these headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/discretizers/PagedVector.hpp"
#include "core/discretizers/SlotByStart.hpp"
#include "core/discretizers/SortedVectorMap.hpp"
#include "core/discretizers/UnivariateThresholds.hpp"
#include "core/splitters/Splitter.hpp"
#include "core/splitters/UnivariateSplitCandidate.hpp"

namespace mrv {

// A leaf interval of the growth: the fields Splitter::makeChildren sets, which are all a leaf
// candidate carries (its split fields stay zero), in under half a candidate's size.
struct UnivariateLeafInterval {
    std::uint64_t depth = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    double weight = 0.0;
    double impurity = 0.0;
    double upperBound = 0.0;

    static UnivariateLeafInterval of(const UnivariateSplitCandidate& c) {
        return {c.depth, c.start, c.end, c.count, c.weight, c.impurity, c.upperBound};
    }
    UnivariateSplitCandidate candidate() const {
        UnivariateSplitCandidate c{};
        c.depth = depth;
        c.start = start;
        c.end = end;
        c.count = count;
        c.weight = weight;
        c.impurity = impurity;
        c.upperBound = upperBound;
        return c;
    }
};

using LeafIntervals = PagedVector<UnivariateLeafInterval>;

template <typename StatsEntry, typename Prediction>
class UnivariateDiscretizer : public virtual InnerDiscretizer<StatsEntry>, public UnivariateThresholds {
public:
    using SplitterType = Splitter<StatsEntry, Prediction>;
    using LeafMap = SortedVectorMap<std::pair<std::uint64_t, std::uint64_t>, UnivariateLeafInterval>;

    // Number of leaf intervals L, without the missing bin.
    std::uint64_t numLeaves() const override { return this->leafCount; }
    void transform(const arma::Mat<float>& X, arma::Row<unsigned long long>& out) const override;
    // Reads featureValues[0] only.
    std::uint64_t routeSample(const std::vector<float>& featureValues) const override;
    const std::vector<double>& thresholds() const override { return binThresholds; }

    // Index of the missing-value bin: the number of bounds (the bin count of the per-bin
    // vectors minus 1).
    std::uint64_t missingBinIndex() const;

    // Grows the interval tree into `leaves`; returns the number of leaf intervals.
    std::uint64_t buildTree(SplitterType& splitter, std::uint64_t minLeafSize, double minGainSplit,
                            std::uint64_t maxDepth, std::uint64_t maxLeafNodes);
    // Turns `leaves` into the bins; `order` is the sorted order of the finite samples. Frees the
    // splitter's caches once it has read the leaves' statistics.
    void processLeaves(const arma::Col<unsigned long long>& order, SplitterType& splitter);
    // The growth loop's attach step: the children replace their parent among the leaves.
    void attachChildren(const UnivariateSplitCandidate& parent,
                        const std::vector<UnivariateSplitCandidate>& children);

    std::int32_t fitState = 0;  // 0 new, 1 tree built, 2 leaves processed
    std::uint64_t featureIndex = 0;
    // False for the routers a tree trains: no tree reads a bin's prediction, and a grown-out
    // router has about a bin per sample. Stand-alone discretizers expose theirs. Such routers
    // also keep their per-bin sample lists flat (see flatBinStarts), and their statistics too
    // when every bin, the missing one included, has one shape (see flatLeafNodeStats).
    bool keepsBinPredictions = true;
    std::vector<Prediction> binPredictions;  // per leaf bin, not for the missing bin (if kept)
    std::vector<double> binThresholds;       // per leaf bin: its upper bound; ascending, last +inf
    LeafMap leaves;                          // keyed by (start, end) of the sorted positions; emptied
                                             // once processLeaves has made the bins
    std::vector<StatsEntry> missingStats;    // per output, over the non-finite samples
    std::uint64_t missingSampleCount = 0;
    double missingWeight = 0.0;
    std::vector<std::uint64_t> missingSamples;  // ascending sample indices

protected:
    // Everything a training run replaces, so that a run can be committed or undone as a whole.
    struct TrainingState {
        std::int32_t fitState = 0;
        std::uint64_t featureIndex = 0;
        std::vector<Prediction> binPredictions;
        std::vector<double> binThresholds;
        LeafMap leaves;
        std::vector<StatsEntry> missingStats;
        std::uint64_t missingSampleCount = 0;
        double missingWeight = 0.0;
        std::vector<std::uint64_t> missingSamples;
        std::vector<std::vector<std::uint64_t>> inSampleDiscretizations;
        std::vector<std::uint64_t> leafNodeSampleCounts;
        std::vector<double> leafNodeWeights;
        std::vector<std::vector<StatsEntry>> leafNodeStats;
        std::uint64_t leafCount = 0;
        std::vector<std::uint64_t> flatBinStarts;
        std::vector<std::uint64_t> flatBinSamples;
        BinStatsTable flatLeafNodeStats;
    };

    void swapTrainingState(TrainingState& state) noexcept;
    // No finite value: the discretizer keeps the new missing record and nothing else.
    void commitUntrained(TrainingState& staged) noexcept;
    // Installs the staged record, grows the tree and fills the bins; on an exception the previous
    // training is restored before the exception leaves.
    void fitAndCommit(TrainingState& staged, SplitterType& splitter, const arma::Col<unsigned long long>& finiteOrder,
                      std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                      std::uint64_t maxLeafNodes);

    // The leaf intervals of a growth, in its own slots (a child takes over its parent's), and the
    // slot of each start position (none: no leaf starts there).
    struct GrownLeaves {
        LeafIntervals slots;
        SlotByStart slotAtStart;
    };
    static constexpr std::size_t kNoSlot = SlotByStart::kNone;
    // Grows the interval tree into `grown`, which holds the leaves reached so far should the
    // growth throw.
    static void growLeaves(SplitterType& splitter, std::uint64_t minLeafSize, double minGainSplit,
                           std::uint64_t maxDepth, std::uint64_t maxLeafNodes, GrownLeaves& grown);
    // The grown leaves ordered by start, emptying `grown`.
    static LeafIntervals leavesByStart(GrownLeaves& grown);
    // processLeaves after its check, over the leaves ordered by start, which it empties.
    void makeBins(LeafIntervals& ordered, const arma::Col<unsigned long long>& order,
                  SplitterType& splitter);

    // The first `count` entries of the order, as an alias that must only be read.
    static arma::Col<unsigned long long> leadingEntries(const arma::Col<unsigned long long>& order,
                                                              std::uint64_t count);
    // Row f of X (f < X.n_rows), to be read only: an alias of X's data when X is that one row,
    // else a copy. Not the matrix library's own row extraction, which binds a reference to the
    // data of an X without columns, which has none.
    static arma::Row<float> featureRow(const arma::Mat<float>& X, std::uint64_t f);
    // values[order[k]] for the first `count` entries of an order sorted from `values`.
    static arma::Row<float> gatherRow(const arma::Row<float>& values, const arma::Col<unsigned long long>& order,
                                      std::uint64_t count);
    // The columns of m at the first `count` entries of the order.
    template <typename Elem>
    static arma::Mat<Elem> gatherColumns(const arma::Mat<Elem>& m, const arma::Col<unsigned long long>& order,
                                         std::uint64_t count);
    // Weight of sample v: 1 without weights, else sample_weights(v), bounds-checked.
    static float sampleWeight(const arma::Row<float>& sampleWeights, std::uint64_t v) {
        return sampleWeights.is_empty() ? 1.0f : sampleWeights(v);
    }

    std::uint64_t binOf(float x) const;
};

template <typename StatsEntry, typename Prediction>
template <typename Elem>
arma::Mat<Elem> UnivariateDiscretizer<StatsEntry, Prediction>::gatherColumns(const arma::Mat<Elem>& m,
                                                                           const arma::Col<unsigned long long>& order,
                                                                           std::uint64_t count) {
    if (count > order.n_elem) throw std::logic_error("gatherColumns: count exceeds the order's length");
    const arma::uword rows = m.n_rows;
    // Without rows there is nothing to copy, and no column to point into.
    if (rows == 0) return arma::Mat<Elem>(rows, count);
    arma::Mat<Elem> gathered(rows, count, arma::fill::none);  // every entry is written below
    const unsigned long long* entries = order.memptr();
    if (rows == 1) {
        // One output, the common case: a plain gather.
        const Elem* source = m.memptr();
        Elem* target = gathered.memptr();
        for (std::uint64_t k = 0; k < count; ++k) target[k] = source[entries[k]];
        return gathered;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        // Order entries are column indices of m by construction.
        const Elem* source = m.colptr(entries[k]);
        Elem* target = gathered.colptr(k);
        for (arma::uword j = 0; j < rows; ++j) {
            target[j] = source[j];
        }
    }
    return gathered;
}

extern template class UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
extern template class UnivariateDiscretizer<std::vector<double>, std::vector<float>>;

}  // namespace mrv
