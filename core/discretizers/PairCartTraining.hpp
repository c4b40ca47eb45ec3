// Growth of a pair discretizer's CART on the samples of one node: splits on either axis, by a
// threshold on a continuous axis or by one category of a one-hot axis, with the samples missing on
// the split's axis sent to a third child. The procedure is one template over the node statistics:
// class histograms (PairClassStatistics) or target sums (PairTargetStatistics).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/PairDiscretizer.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

// A node of a training run. The inherited fields are what the trained node table keeps.
struct PairWorkNode : PairTreeNode {
    std::vector<std::uint64_t> samples;  // columns of X
    OutputStats stats;                   // per output: class histogram, or {Σw·y, Σw·y·y}
    double weight = 0.0;
    double impurity = 0.0;
    std::uint64_t depth = 0;
};

struct PairSplitResult {
    bool found = false;
    std::uint64_t axis = 0;
    std::uint64_t column = 0;
    std::int32_t kind = 0;
    double threshold = 0.0;
    double gain = 0.0;
    std::vector<std::uint64_t> leftSamples;
    std::vector<std::uint64_t> rightSamples;
    std::vector<std::uint64_t> missingSamples;
};

struct PairCartGrowth {
    std::uint64_t minLeafSize = 1;
    double minGainSplit = 0.0;
    std::uint64_t maxDepth = 0;      // 0 = unlimited
    std::uint64_t maxLeafNodes = 0;  // 0 = depth-first without a budget
};

using SampleList = std::span<const std::uint64_t>;

// The weights of a run: sample_weights, or all ones when it is empty. std::invalid_argument
// "pair CART sample weight length mismatch" for any other length than X.n_cols.
arma::Row<float> pairCartWeights(const arma::Mat<float>& X, const arma::Row<float>& sample_weights);
// std::invalid_argument "pair CART feature out of range" unless every routing column is a row of X.
void requirePairRowsInRange(const PairDiscretizer& pair, const arma::Mat<float>& X);

class PairClassStatistics {
public:
    // Labels must be below their output's class count (the trainer checks them first).
    PairClassStatistics(const arma::Mat<unsigned long long>& y, const std::vector<std::uint64_t>& nClassesPerOutput,
                        const arma::Row<float>& w, LearningCriterion criterion);

    double weightSum(SampleList samples) const;
    OutputStats accumulateClassWeights(SampleList samples) const;
    // std::invalid_argument "pair CART requires a classification criterion" unless Gini or Entropy.
    double histogramImpurity(const OutputStats& histograms) const;
    double impurity(SampleList samples) const { return histogramImpurity(accumulateClassWeights(samples)); }
    // Stats, weight and impurity of node.samples.
    void fillNode(PairWorkNode& node) const;
    bool keepsLeafStats() const { return true; }

    // The threshold sweep along one continuous axis: histograms moved one sample per cut position.
    class Sweep {
    public:
        Sweep(const PairClassStatistics& statistics, SampleList present);
        // Moves the sample before the next cut position from the right side to the left.
        void advance(std::uint64_t sample);
        double score(SampleList sorted, std::size_t cut, double nodeWeight, double missingWeight,
                     double missingImpurity) const;

    private:
        const PairClassStatistics& statistics;
        OutputStats left;
        OutputStats right;
        double leftWeight = 0.0;
    };

private:
    const arma::Mat<unsigned long long>& y;
    const std::vector<std::uint64_t>& nClassesPerOutput;
    const arma::Row<float>& w;
    LearningCriterion criterion;
};

class PairTargetStatistics {
public:
    // criterion SquaredError, or else absolute error.
    PairTargetStatistics(const arma::Mat<float>& y, const arma::Row<float>& w, LearningCriterion criterion);

    double weightSum(SampleList samples) const;
    // 0 for an empty list; squared error: the weighted variance of fresh sums over the list;
    // absolute error: Σ over outputs of the weighted mean absolute deviation about the median.
    double impurity(SampleList samples) const;
    void fillNode(PairWorkNode& node) const;
    // Absolute-error bins carry no statistics.
    bool keepsLeafStats() const { return criterion == LearningCriterion::SquaredError; }

    // The threshold sweep: both sides recomputed from their lists at every examined cut, so that
    // a side's impurity is exactly that of its list.
    class Sweep {
    public:
        Sweep(const PairTargetStatistics& statistics, SampleList present);
        void advance(std::uint64_t /*sample*/) {}
        double score(SampleList sorted, std::size_t cut, double nodeWeight, double missingWeight,
                     double missingImpurity) const;

    private:
        const PairTargetStatistics& statistics;
    };

private:
    const arma::Mat<float>& y;
    const arma::Row<float>& w;
    LearningCriterion criterion;
    // Scratch for impurity(), reused across calls.
    mutable OutputStats sums;
    mutable std::vector<float> values;
    mutable std::vector<float> weights;
};

template <typename Statistics>
class PairCartGrower {
public:
    // Every reference must outlive the grower; X rows were checked against the routing columns.
    PairCartGrower(const PairDiscretizer& pair, const arma::Mat<float>& X, const Statistics& statistics,
                   const PairCartGrowth& growth);

    // Grows from the root holding every column of X and numbers the leaves as bins.
    PairCartOutputs grow();

    PairWorkNode makeNode(std::vector<std::uint64_t> samples, std::uint64_t depth) const;
    PairSplitResult findBestSplit(const PairWorkNode& node, std::uint64_t minLeafSize, double totalWeight) const;
    void splitNode(std::uint64_t index, PairSplitResult& result);
    // Visits nodes in recursive preorder (left, right, then an own missing child) with an
    // explicit stack, since the depth follows the data.
    void growDepthFirst(std::uint64_t index);
    // Each pass splits the eligible leaf of largest gain, until the split counter reaches
    // maxLeafNodes or no leaf has a candidate.
    void growBestFirst();

    std::vector<PairWorkNode> nodes;

private:
    bool sampleMissing(std::uint64_t axis, std::uint64_t sample) const;
    // The candidate search along one axis; `best` is the best score so far.
    void searchOneHot(const PairWorkNode& node, std::uint64_t axis, std::uint64_t minSize, double totalWeight,
                      const std::vector<std::uint64_t>& present, const std::vector<std::uint64_t>& missing,
                      double missingWeight, double missingImpurity, double& best, PairSplitResult& result) const;
    void searchThresholds(const PairWorkNode& node, std::uint64_t axis, std::uint64_t minSize, double totalWeight,
                          const std::vector<std::uint64_t>& present, const std::vector<std::uint64_t>& missing,
                          double missingWeight, double missingImpurity, double& best,
                          PairSplitResult& result) const;
    bool splittable(const PairSplitResult& result) const;

    const PairDiscretizer& pair;
    const arma::Mat<float>& X;
    const Statistics& statistics;
    PairCartGrowth growth;
    double totalWeight = 0.0;
    std::uint64_t splitCounter = 1;
};

extern template class PairCartGrower<PairClassStatistics>;
extern template class PairCartGrower<PairTargetStatistics>;

}  // namespace mrv
