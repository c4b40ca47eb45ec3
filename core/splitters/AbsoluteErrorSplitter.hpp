// Sum over outputs of the weighted mean absolute deviation about the weighted median. Every
// side's median and deviation come straight from one wavelet tree per output, so no running
// statistics are kept and moving a sample costs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/WaveletPath.hpp"
#include "core/maths/WaveletTree.hpp"
#include "core/splitters/Splitter.hpp"

namespace mrv {

class AbsoluteErrorSplitter : public RegressionSplitterBase {
public:
    // targets: one row per output, one column per sorted position; numOutputs = its row count.
    // Targets may be NaN. Throws std::invalid_argument when the targets and the weights differ
    // in length (from WaveletTreeMAE).
    AbsoluteErrorSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                          const arma::Mat<float>& targets);

    // Caches nothing: the statistics of every interval are placeholderStats.
    UnivariateSplitCandidate makeRoot() override;
    // Weighted median per output.
    std::vector<float> predict(const UnivariateSplitCandidate& candidate) const override;
    double partitionImpurity(const UnivariateSplitCandidate& candidate) const override;
    // stats are ignored.
    double impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const override;
    // The shared sweep, each side's deviation from a cursor that follows it along the sweep.
    bool findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) override;
    const Statistics& partitionStats(const UnivariateSplitCandidate& candidate) const override;
    // Its statistics are no cached entries.
    std::span<const double> flatStats(const UnivariateSplitCandidate&) const override { return {}; }
    Statistics emptyStats() const override;
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const override;

    const arma::Mat<float>& targets;
    std::vector<std::unique_ptr<WaveletTreeMAE>> medianTrees;  // one per output
    Statistics placeholderStats;                               // numOutputs empty entries

private:
    // Per output, over medianTrees: the sweep's left sides grow at their end and its right
    // sides shrink at their start, so each cursor's next range is its last one moved forward.
    std::vector<WaveletCursor> leftCursors;
    std::vector<WaveletCursor> rightCursors;

    double sideImpurity(std::vector<WaveletCursor>& cursors, std::uint64_t start, std::uint64_t end);

    // Side impurities a sweep computed, kept for the sweeps of its interval's children: a child
    // keeps one end of its parent, so the sides that reach that end were all asked already. A
    // left side [start, i − 1] is kept by its start, a right side [i, end] by its end, each at
    // its cut i.
    struct SideTable {
        std::uint64_t firstCut = 0;  // values[k] is the side at cut firstCut + k
        std::vector<double> values;
        std::vector<std::uint8_t> known;
    };
    std::unordered_map<std::uint64_t, SideTable> leftSides;   // by start
    std::unordered_map<std::uint64_t, SideTable> rightSides;  // by end
    std::uint64_t keptSides = 0;                              // entries of all tables, bounded

    // The table kept under key, trimmed to the cuts firstCut .. lastCut, or made for them when
    // there is none, make is set and the bound allows it; nullptr otherwise.
    SideTable* sideTable(std::unordered_map<std::uint64_t, SideTable>& tables, std::uint64_t key,
                         std::uint64_t firstCut, std::uint64_t lastCut, bool make);
    // Drops the entries of cuts outside firstCut .. lastCut.
    void trimSideTable(SideTable& table, std::uint64_t firstCut, std::uint64_t lastCut);

protected:
    // Only the weight: there are no sums, and the sweep's impurity of the child is the wavelet
    // trees' answer for exactly its interval.
    void refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) override;
};

}  // namespace mrv
