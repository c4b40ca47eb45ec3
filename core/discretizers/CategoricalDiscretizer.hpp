// Bins one categorical feature, given as a group of one-hot rows of X, by a chain of
// one-category-versus-rest splits: bin k holds the samples that reached chain node k and have its
// category, the last leaf bin the samples that reached the end of the chain. One more bin follows
// for a sample with no active column; training never fills it. The member order is a binary
// contract between extension modules built from these headers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/splitters/CategoricalSplitCandidate.hpp"
#include "core/splitters/CategoricalSplitter.hpp"

namespace mrv {

struct CategoricalTreeNode {
    bool isLeaf = true;
    std::uint64_t bin = 0;     // leaf: its bin
    std::uint64_t column = 0;  // internal: the category row of X tested here
    std::uint64_t next = 0;    // internal: the node that continues the chain for the other samples
    std::uint64_t yesBin = 0;  // internal: the bin of the samples with the category
};

template <typename StatsEntry, typename Prediction>
class CategoricalDiscretizer : public virtual InnerDiscretizer<StatsEntry> {
public:
    using SplitterType = CategoricalSplitter<StatsEntry, Prediction>;
    using PendingTable = std::map<std::uint64_t, CategoricalSplitCandidate>;

    ~CategoricalDiscretizer() override = default;

    // X holds the group's columns as rows at the trained indices. A sample with no value >= 0.5
    // in the group goes to the missing bin.
    void transform(const arma::Mat<float>& X, arma::Row<unsigned long long>& out) const override;
    // featureValues: the sample's values of featureIndices, in that order. The length is checked
    // before the training state.
    std::uint64_t routeSample(const std::vector<float>& featureValues) const override;

    // Per bin, missing bin included (and always empty), the category columns whose one-hot vector
    // routes there, in featureIndices order.
    std::vector<std::vector<std::uint64_t>> getBinCategories() const;
    // The bin count of the per-bin vectors minus 1; never read from leafCount.
    std::uint64_t missingBinIndex() const;

    // An empty sample_weights gives all ones; std::invalid_argument for a length other than
    // X.n_cols.
    static arma::Row<float> makeSampleWeights(const arma::Mat<float>& X, const arma::Row<float>& sample_weights);

    // Grows the chain into nodes and leaves; X is read through the splitter.
    void buildTree(const arma::Mat<float>& X, SplitterType& splitter, std::uint64_t minLeafSize,
                   double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes);
    // The growth loop's attach step: the yes side becomes a bin at once, the no side continues
    // the chain when it can still be split, else becomes a leaf bin.
    void applyCategorySplit(PendingTable& pending, SplitterType& splitter, std::uint64_t minLeafSize,
                            std::uint64_t maxDepth, const CategoricalSplitCandidate& parent,
                            std::vector<CategoricalSplitCandidate>& children);
    void makeLeaf(const CategoricalSplitCandidate& candidate);
    std::uint64_t addLeafBin(const std::vector<std::uint64_t>& samples);
    // Fills the per-bin outputs from leaves, then appends the missing bin.
    void processLeaves(const SplitterType& splitter);
    void addMissingBin();

    std::int32_t fitState = 0;  // 0 new, 1 chain built, 2 leaves processed
    std::vector<std::uint64_t> featureIndices;
    std::vector<Prediction> binPredictions;  // per bin; the missing bin's entry is empty
    std::vector<CategoricalTreeNode> nodes;  // node 0 is the root; the last node is the only leaf
    std::vector<std::vector<std::uint64_t>> leaves;

protected:
    // Everything a training run replaces, so that a run can be committed or undone as a whole.
    struct TrainingState {
        std::int32_t trained = 0;
        std::vector<std::vector<std::uint64_t>> inSampleDiscretizations;
        std::vector<std::uint64_t> leafNodeSampleCounts;
        std::vector<double> leafNodeWeights;
        std::vector<std::vector<StatsEntry>> leafNodeStats;
        std::uint64_t leafCount = 0;
        std::int32_t fitState = 0;
        std::vector<std::uint64_t> featureIndices;
        std::vector<Prediction> binPredictions;
        std::vector<CategoricalTreeNode> nodes;
        std::vector<std::vector<std::uint64_t>> leaves;
    };

    void swapTrainingState(TrainingState& state) noexcept;
    // Installs the new feature indices, builds a splitter over them with makeSplitter (which
    // must borrow the installed featureIndices), grows the chain and fills the bins; on an
    // exception the previous training is restored before the exception leaves.
    template <typename MakeSplitter>
    void fitAndCommit(const arma::Col<unsigned long long>& features, MakeSplitter makeSplitter,
                      const arma::Mat<float>& X, std::uint64_t minLeafSize, double minGainSplit,
                      std::uint64_t maxDepth, std::uint64_t maxLeafNodes);

    // The bin of sample i of X, whose group has at least one active column.
    std::uint64_t walkChain(const arma::Mat<float>& X, arma::uword i) const;
};

template <typename StatsEntry, typename Prediction>
template <typename MakeSplitter>
void CategoricalDiscretizer<StatsEntry, Prediction>::fitAndCommit(const arma::Col<unsigned long long>& features,
                                                                 MakeSplitter makeSplitter,
                                                                 const arma::Mat<float>& X,
                                                                 std::uint64_t minLeafSize, double minGainSplit,
                                                                 std::uint64_t maxDepth,
                                                                 std::uint64_t maxLeafNodes) {
    TrainingState staged;
    staged.featureIndices.assign(features.begin(), features.end());
    // From here on `staged` holds the previous training, to be put back if the run fails.
    swapTrainingState(staged);
    try {
        auto splitter = makeSplitter(featureIndices);
        buildTree(X, splitter, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
        processLeaves(splitter);
    } catch (...) {
        swapTrainingState(staged);
        throw;
    }
}

extern template class CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
extern template class CategoricalDiscretizer<std::vector<double>, std::vector<float>>;

}  // namespace mrv
