/*
 * Scores and trains split routers built on two features at once, during a node's split step.
 * searchFeaturePairs scores each pair of single-feature candidates with scorePairCandidate and
 * keeps up to pairwiseCandidates pairs through rankFeaturePairs. It then hands them to
 * searchPairRouters, which trains a PairRegressionDiscretizer per pair and runs the branch search,
 * competing with best. A pair's score is the weighted impurity of the cells formed by crossing the
 * two candidates' branch assignments. Sample position s always refers to column s of the node's yn
 * and entry s of wn.
 */
#include <memory>
#include <span>
#include <vector>

#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/PairRegressionDiscretizer.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/WeightedMedian.hpp"
#include "core/trees/PairwiseCandidates.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"

namespace mrv {

namespace {

const std::vector<std::uint64_t> kNoClasses;

// The joint value is the average of each cell's variance, weighted by the cell's share of the
// weight. For example, cells weighing 3 and 1 with variances 2 and 4 give 2·0.75 + 4·0.25 = 2.5.
double squaredErrorJoint(const std::vector<std::uint64_t>& cells, std::uint64_t numCells,
                         const std::vector<double>& cellWeights, double totalWeight, const arma::Mat<float>& yn,
                         const arma::Row<float>& wn, std::uint64_t numOutputs) {
    // One {Σw·y, Σw·y²} pair is kept per output per cell, all starting at zero.
    std::vector<OutputStats> sums(numCells, OutputStats(numOutputs, std::vector<double>{0.0, 0.0}));
    for (std::size_t s = 0; s < cells.size(); ++s) {
        const double w = static_cast<double>(wn(s));
        OutputStats& cell = sums[cells[s]];
        for (std::uint64_t o = 0; o < numOutputs; ++o) {
            const double y = static_cast<double>(yn(o, s));
            cell[o][0] += y * w;
            cell[o][1] += (y * w) * y;
        }
    }
    double joint = 0.0;
    for (std::uint64_t c = 0; c < numCells; ++c) {
        joint += varianceFromSums(sums[c], cellWeights[c]) * (cellWeights[c] / totalWeight);
    }
    return joint;
}

double absoluteErrorJoint(const std::vector<std::uint64_t>& cells, std::uint64_t numCells,
                          const std::vector<double>& cellWeights, double totalWeight, const arma::Mat<float>& yn,
                          const arma::Row<float>& wn, std::uint64_t numOutputs) {
    // The node's sample positions grouped by cell, each cell keeping the node's order.
    std::vector<std::size_t> starts(numCells + 1, 0);
    // Counts are shifted up by one, then prefix-summed, so starts[c] becomes cell c's first slot.
    // For example, cells [1,0,1] give starts [0,1,3] and byCell [1,0,2].
    for (const std::uint64_t c : cells) ++starts[c + 1];
    for (std::uint64_t c = 0; c < numCells; ++c) starts[c + 1] += starts[c];
    std::vector<std::size_t> byCell(cells.size());
    {
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t s = 0; s < cells.size(); ++s) byCell[next[cells[s]]++] = s;
    }

    double joint = 0.0;
    std::vector<float> weights;
    std::vector<float> values;
    for (std::uint64_t c = 0; c < numCells; ++c) {
        const std::size_t begin = starts[c];
        const std::size_t end = starts[c + 1];
        // Empty cells add nothing, and weightedMedian is never called on them.
        if (begin == end) continue;
        weights.clear();
        // A cell's weights are gathered once and reused for each output.
        for (std::size_t i = begin; i < end; ++i) weights.push_back(wn(byCell[i]));
        double deviations = 0.0;
        for (std::uint64_t o = 0; o < numOutputs; ++o) {
            values.clear();
            for (std::size_t i = begin; i < end; ++i) values.push_back(yn(o, byCell[i]));
            deviations += weightedMedian(std::span<const float>(values), std::span<const float>(weights))
                              .meanAbsoluteDeviation;
        }
        // Each cell's summed deviations are weighted by its share of the total weight.
        joint += (cellWeights[c] / totalWeight) * deviations;
    }
    return joint;
}

}  // namespace

double RegressionMorvaneTree::scorePairCandidate(const std::vector<std::uint64_t>& branchesA, std::uint64_t kA,
                                                 const std::vector<std::uint64_t>& branchesB, std::uint64_t kB,
                                                 const arma::Mat<float>& yn, const arma::Row<float>& wn,
                                                 LearningCriterion criterion, std::uint64_t numOutputs) {
    std::uint64_t numCells = 0;
    // jointCells sets numCells and gives each sample position its cell id, which must be below
    // numCells.
    const std::vector<std::uint64_t> cells = jointCells(branchesA, kA, branchesB, kB, numCells);
    std::vector<double> cellWeights(numCells, 0.0);
    double totalWeight = 0.0;
    for (std::size_t s = 0; s < cells.size(); ++s) {
        const double w = static_cast<double>(wn(s));
        cellWeights[cells[s]] += w;
        totalWeight += w;
    }
    // A zero or negative total weight makes the cell shares meaningless, so 0 is returned before
    // any cell is scored.
    if (totalWeight <= 0.0) return 0.0;
    if (criterion == LearningCriterion::SquaredError) {
        return squaredErrorJoint(cells, numCells, cellWeights, totalWeight, yn, wn, numOutputs);
    }
    return absoluteErrorJoint(cells, numCells, cellWeights, totalWeight, yn, wn, numOutputs);
}

std::vector<PairSpec> RegressionMorvaneTree::searchFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                                                const arma::Mat<float>& Xn, const arma::Mat<float>& yn,
                                                                const arma::Row<float>& wn, double nodeImpurity,
                                                                ShapeBestBranchingState& best) {
    const std::vector<PairScore> kept = rankFeaturePairs(
        candidates, pairwiseCandidates, [&](const SingleFeatureCandidate& a, const SingleFeatureCandidate& b) {
            return scorePairCandidate(a.sampleBranches, a.numPartitions, b.sampleBranches, b.numPartitions, yn, wn,
                                      criterion, nOutputs);
        });

    const double epsilon = growthConfig.epsilon;
    const bool absoluteError = criterion == LearningCriterion::AbsoluteError;
    // m is the node's sample count, the number of columns in Xn.
    const arma::uword m = Xn.n_cols;
    return searchPairRouters(
        kept, featureInfos, pairwisePenalty, epsilon, best,
        [&](const FeatureInfo& a, const FeatureInfo& b, const arma::Col<unsigned long long>& columns) {
            // Each kept pair gets its own router, trained on the pair's columns with the inner
            // growth parameters and the node's targets and weights.
            auto router = std::make_unique<PairRegressionDiscretizer>(criterion, a, b);
            router->Train(Xn, columns, yn, innerParams.minLeafSize, innerParams.minGainSplit, innerParams.maxDepth,
                          innerParams.maxLeafNodes, wn);
            return std::unique_ptr<RouterDiscretizer>(std::move(router));
        },
        [&](const RouterDiscretizer& router) {
            // This is the same branch search the single-feature routers use, except for the final
            // flag, which is false here.
            return searchShapeBranchAssignmentFromDiscretizer(
                router, criterion, nodeImpurity, numPartitions, outerParams, cdParams, epsilon, rng, false,
                kNoClasses, nOutputs, absoluteError ? &yn : nullptr, absoluteError ? &wn : nullptr, m, false);
        });
}

}  // namespace mrv
