// Morvane regression tree (SquaredError or AbsoluteError), one or several real-valued outputs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/frontiers/GrowthLoop.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/maths/MersenneTwister64.hpp"
#include "core/trees/BranchingState.hpp"
#include "core/trees/FeatureBagging.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/PresortedOrders.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv {

class RegressionMorvaneTree : public MorvaneTree {
public:
    // Builds every member first and checks the arguments last, in a fixed order, each failure a
    // std::invalid_argument. An empty featureBagging becomes selectAllFeatures.
    RegressionMorvaneTree(LearningCriterion criterion, std::uint64_t numPartitions,
                          const TreeGrowthParams& outerParams, const TreeGrowthParams& innerParams,
                          const CoordinateDescentParams& cdParams, std::uint64_t randomState,
                          FeatureBaggingFn featureBagging, std::uint64_t pairwiseCandidates,
                          double pairwisePenalty);

    // X: feature rows by sample columns; y: output rows by sample columns of targets.
    void fit(const arma::Mat<float>& X, const arma::Mat<float>& y,
             const arma::Row<float>& sampleWeights, const std::vector<FeatureInfo>& features);
    // nOutputs rows by one column per sample of X.
    arma::Mat<double> predict(const arma::Mat<float>& X) const;

    // Impurity of the node's training samples, summed over outputs: the weighted variance
    // (SquaredError) or the mean absolute deviation about the weighted median (AbsoluteError).
    double impurityAtNode(const arma::Mat<float>& y, const ShapeFunctionNode& node) const;
    // Per output {Σw·y, Σw·y²} over the node's samples in their order, and their weight sum.
    void nodeSquaredErrorStats(const arma::Mat<float>& y, const ShapeFunctionNode& node,
                               OutputStats& sums, double& weight) const;

    // The growth loop's three steps. X and y are the fit's inputs, which the steps read at the
    // nodes' samples; presorted (if any) holds the fit's feature orders, entered at this node.
    bool trySplitNode(ShapeFunctionNode& node, std::uint64_t minLeafSize, const arma::Mat<float>& X,
                      const arma::Mat<float>& y,
                      const PresortedOrders* presorted = nullptr);
    std::vector<ShapeFunctionNode> makeChildren(ShapeFunctionNode& node, const arma::Mat<float>& y);
    void attachChildren(ShapeFunctionNode& node, std::vector<ShapeFunctionNode>& children);
    // best.binStats = the router's per-bin {Σw·y, Σw·y²} under SquaredError, nothing otherwise.
    void recordBestBranching(ShapeBestBranchingState& best,
                             const ShapeBranchAssignmentSearchResult& result,
                             PerBinStats binStats) const;

    // The weighted impurity of the joint cells of two candidates (branch lists and branch counts)
    // over the node's targets yn and weights wn: the weighted variance under SquaredError, the
    // mean absolute deviation about the weighted median otherwise; 0 when the weights do not sum
    // above 0.
    static double scorePairCandidate(const std::vector<std::uint64_t>& branchesA, std::uint64_t kA,
                                     const std::vector<std::uint64_t>& branchesB, std::uint64_t kB,
                                     const arma::Mat<float>& yn, const arma::Row<float>& wn,
                                     LearningCriterion criterion, std::uint64_t numOutputs);
    // The split step's pairwise section, as in the classification tree.
    std::vector<PairSpec> searchFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                             const arma::Mat<float>& Xn, const arma::Mat<float>& yn,
                                             const arma::Row<float>& wn, double nodeImpurity,
                                             ShapeBestBranchingState& best);

    // Per node: under SquaredError {Σw·y, Σw·y²} per output, narrowed to float; empty under
    // AbsoluteError.
    std::vector<std::vector<float>> leafRegressionStats;
    std::vector<std::uint64_t> leafNumSamples;  // per node
    CoordinateDescentParams cdParams;           // smartInit has no effect here
    std::uint64_t randomState;                  // reseeds rng at the start of every fit
    Mt19937_64 rng{5489};
    FeatureBaggingFn featureBagging;
    std::uint64_t pairwiseCandidates;  // feature pairs kept per node, 0 = no pair routers
    double pairwisePenalty;            // added to a pair router's score
    std::vector<FeatureInfo> featureInfos;  // of the last fit; index = logical feature id
    GrowthConfig growthConfig;
    std::uint64_t nOutputs = 1;
    std::vector<std::vector<double>> leafPredictions;  // per node, per output
    arma::Row<float> sampleWeights;                    // of the last fit
};

}  // namespace mrv
