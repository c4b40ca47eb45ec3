// Morvane classification tree (Entropy or Gini), one or several outputs of class labels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/frontiers/GrowthLoop.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/maths/MersenneTwister64.hpp"
#include "core/trees/BranchingState.hpp"
#include "core/trees/FeatureBagging.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/PresortedOrders.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv {

class ClassificationMorvaneTree : public MorvaneTree {
public:
    // Builds every member first and checks the arguments last, in a fixed order, each failure a
    // std::invalid_argument. An empty featureBagging becomes selectAllFeatures.
    ClassificationMorvaneTree(LearningCriterion criterion, std::vector<std::uint64_t> numClasses,
                              std::uint64_t numPartitions, const TreeGrowthParams& outerParams,
                              const TreeGrowthParams& innerParams,
                              const CoordinateDescentParams& cdParams, std::uint64_t randomState,
                              FeatureBaggingFn featureBagging, std::uint64_t pairwiseCandidates,
                              double pairwisePenalty);

    // X: feature rows by sample columns; y: output rows by sample columns of labels.
    void fit(const arma::Mat<float>& X, const arma::Mat<unsigned long long>& y,
             const arma::Row<float>& sampleWeights, const std::vector<FeatureInfo>& features);
    // nOutputs rows by one column per sample of X.
    arma::Mat<unsigned long long> predict(const arma::Mat<float>& X) const;
    // One matrix per output: classesPerOutput[o] rows by one column per sample of X.
    std::vector<arma::Mat<float>> predictProba(const arma::Mat<float>& X) const;

    // Gini or entropy by criterion, summed over outputs.
    double impurityForClassCounts(const std::vector<std::vector<double>>& counts) const;
    // nOutputs histograms of classesPerOutput[o] zeros.
    std::vector<std::vector<double>> makeEmptyClassCounts() const;

    // The growth loop's three steps. X and y are the fit's inputs, which the split step reads
    // at the node's samples, and presorted (if any) holds the node's feature orders, entered at
    // this node.
    bool trySplitNode(ShapeFunctionNode& node, std::uint64_t minLeafSize, const arma::Mat<float>& X,
                      const arma::Mat<unsigned long long>& y,
                      const PresortedOrders* presorted = nullptr);
    // Each child's class counts are summed over its own samples, in the order it holds them.
    std::vector<ShapeFunctionNode> makeChildren(ShapeFunctionNode& node, const arma::Mat<unsigned long long>& y);
    void attachChildren(ShapeFunctionNode& node, std::vector<ShapeFunctionNode>& children);
    // best.binStats = the router's per-bin class counts.
    void recordBestBranching(ShapeBestBranchingState& best,
                             const ShapeBranchAssignmentSearchResult& result,
                             PerBinStats binStats) const;

    // The weighted impurity of the joint cells of two candidates over the node's labels yn and
    // weights wn, each cell weighed by its weight over totalWeight; 0 when totalWeight is not
    // above 0.
    double scorePairCandidate(const SingleFeatureCandidate& a, const SingleFeatureCandidate& b,
                              const arma::Mat<unsigned long long>& yn, const arma::Row<float>& wn,
                              double totalWeight) const;
    // The split step's pairwise section over the node's data (Xn: all rows of X at the node's
    // samples): ranks the candidates' pairs (sorting the candidates by feature), offers the kept
    // pairs' routers to best and returns the kept pairs. Draws from rng in kept-pair order.
    std::vector<PairSpec> searchFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                             const arma::Mat<float>& Xn, const arma::Mat<unsigned long long>& yn,
                                             const arma::Row<float>& wn, double nodeImpurity,
                                             ShapeBestBranchingState& best);

    std::vector<std::vector<std::vector<double>>> classCounts;  // per node, per output, per class
    // As given: one entry for all outputs, or one per output.
    std::vector<std::uint64_t> numClasses;
    std::vector<std::uint64_t> classesPerOutput;  // fixed by fit from numClasses
    std::uint64_t nOutputs = 1;
    CoordinateDescentParams cdParams;
    std::uint64_t randomState;     // reseeds rng at the start of every fit
    Mt19937_64 rng{5489};
    FeatureBaggingFn featureBagging;
    std::uint64_t pairwiseCandidates;  // feature pairs kept per node, 0 = no pair routers
    double pairwisePenalty;            // added to a pair router's score
    std::vector<FeatureInfo> featureInfos;  // of the last fit; index = logical feature id
    GrowthConfig growthConfig;
    arma::Row<float> sampleWeights;  // of the last fit
};

}  // namespace mrv
