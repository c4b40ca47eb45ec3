// The split search of a categorical feature given as one-hot rows of X: the single category
// column that best separates a node's samples into those that have it (yes) and the rest (no).
// Concrete splitters supply the statistics of a sample list; the search reaches them only through
// impurity(). The member and virtual-slot order is shared with other extension modules.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/CategoricalSplitCandidate.hpp"

namespace mrv {

template <typename StatsEntry, typename Prediction>
class CategoricalSplitter {
public:
    using SampleList = std::vector<std::uint64_t>;

    // Borrowed: all three must outlive the splitter and stay unchanged while it is used.
    CategoricalSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                        const std::vector<std::uint64_t>& categoryColumns)
        : X(X), sampleWeights(sampleWeights), categoryColumns(categoryColumns) {}
    CategoricalSplitter(const CategoricalSplitter&) = delete;
    CategoricalSplitter& operator=(const CategoricalSplitter&) = delete;

    virtual ~CategoricalSplitter() = default;
    // Per output: a class index or a target value.
    virtual Prediction predict(const SampleList& samples) const = 0;
    virtual double impurity(const SampleList& samples) const = 0;
    // One statistics entry per output.
    virtual std::vector<StatsEntry> stats(const SampleList& samples) const = 0;

    // All samples (columns of X) and all category columns.
    CategoricalSplitCandidate makeRoot() const;
    // Fills gain, splitColumn, yesSamples and noSamples with the best column of
    // remainingColumns that leaves at least minLeafSize samples, and at least one, on both sides;
    // ties go to the earlier column. The score may be negative. False (gain 0) when nothing
    // qualifies; a done candidate gives false and keeps its gain.
    bool findBestSplit(CategoricalSplitCandidate& candidate, std::uint64_t minLeafSize) const;
    // [no child, yes child] of a split found by findBestSplit; the yes child is done.
    std::vector<CategoricalSplitCandidate> makeChildren(const CategoricalSplitCandidate& candidate) const;
    // Σ weights in list order, in double.
    double weightSum(const SampleList& samples) const;

    const arma::Mat<float>& X;
    const arma::Row<float>& sampleWeights;
    const std::vector<std::uint64_t>& categoryColumns;

private:
    CategoricalSplitCandidate makeNode(std::uint64_t depth, SampleList samples,
                                       std::vector<std::uint64_t> remainingColumns, bool done) const;
};

extern template class CategoricalSplitter<std::vector<double>, std::vector<unsigned long long>>;
extern template class CategoricalSplitter<std::vector<double>, std::vector<float>>;

}  // namespace mrv
