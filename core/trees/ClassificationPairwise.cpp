/*
 * Scores pairs of single-feature candidates at a classification node and turns the best pairs into
 * two-feature routers. scorePairCandidate gives the weighted impurity of the joint cells that two
 * candidates' per-sample branches form. searchFeaturePairs ranks pairs with that score and keeps
 * pairwiseCandidates of them. It trains a PairClassificationDiscretizer for each kept pair with
 * the inner growth parameters, then searches that router's branch assignment into best.
 */
#include <memory>
#include <vector>

#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/PairwiseCandidates.hpp"

namespace mrv {

double ClassificationMorvaneTree::scorePairCandidate(const SingleFeatureCandidate& a,
                                                     const SingleFeatureCandidate& b,
                                                     const arma::Mat<unsigned long long>& yn,
                                                     const arma::Row<float>& wn, double totalWeight) const {
    // jointCells sets numCells as an out-parameter, and that count sizes both tables below.
    std::uint64_t numCells = 0;
    const std::vector<std::uint64_t> cells =
        jointCells(a.sampleBranches, a.numPartitions, b.sampleBranches, b.numPartitions, numCells);

    // All cells' histograms side by side: cell c, output o, class k at c * width + offsets[o] + k.
    std::vector<std::uint64_t> offsets(nOutputs);
    // Example: classesPerOutput {3, 2} gives offsets {0, 3} and width 5, so output 1 class 1 of
    // cell c sits at c * 5 + 4.
    std::uint64_t width = 0;
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        offsets[o] = width;
        width += classesPerOutput.at(o);
    }
    std::vector<double> cellWeights(numCells, 0.0);
    std::vector<double> histograms(numCells * width, 0.0);
    // A single pass over the node's samples accumulates both the cell weights and the per-class
    // weights; sample s is column s of yn and of wn.
    for (std::size_t s = 0; s < cells.size(); ++s) {
        const double w = static_cast<double>(wn(s));
        const std::uint64_t c = cells[s];
        cellWeights[c] += w;
        double* cell = histograms.data() + c * width;
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            // Labels are below their output's class count: the fit checks them.
            cell[offsets[o] + yn(o, s)] += w;
        }
    }

    double joint = 0.0;
    // The negated test also returns 0 for a NaN total.
    if (!(totalWeight > 0.0)) return joint;
    std::vector<std::vector<double>> counts = makeEmptyClassCounts();
    for (std::uint64_t c = 0; c < numCells; ++c) {
        const double* cell = histograms.data() + c * width;
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            // Every entry of counts is overwritten for each cell, so nothing needs resetting
            // between cells.
            std::copy(cell + offsets[o], cell + offsets[o] + counts[o].size(), counts[o].begin());
        }
        // Example: cells weighing 2 and 6 of a total of 8 contribute 0.25 and 0.75 times their own
        // impurities.
        joint += (cellWeights[c] / totalWeight) * impurityForClassCounts(counts);
    }
    return joint;
}

std::vector<PairSpec> ClassificationMorvaneTree::searchFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                                                    const arma::Mat<float>& Xn,
                                                                    const arma::Mat<unsigned long long>& yn,
                                                                    const arma::Row<float>& wn, double nodeImpurity,
                                                                    ShapeBestBranchingState& best) {
    // Every cell is weighed against the node weight summed in single precision.
    const double totalWeight = singlePrecisionWeightSum(wn);
    // Every pair is scored against the same node total, which the closure captures.
    const std::vector<PairScore> kept = rankFeaturePairs(
        candidates, pairwiseCandidates, [&](const SingleFeatureCandidate& a, const SingleFeatureCandidate& b) {
            return scorePairCandidate(a, b, yn, wn, totalWeight);
        });

    const double epsilon = growthConfig.epsilon;
    // The first callback builds and trains a router for a pair at the given columns. The second
    // searches that router's branch assignment using the node impurity, numPartitions and the
    // outer parameters.
    return searchPairRouters(
        kept, featureInfos, pairwisePenalty, epsilon, best,
        [&](const FeatureInfo& a, const FeatureInfo& b, const arma::Col<unsigned long long>& columns) {
            auto router = std::make_unique<PairClassificationDiscretizer>(criterion, a, b);
            // The router grows with the inner limits and the node's sample weights.
            router->Train(Xn, columns, yn, classesPerOutput, innerParams.minLeafSize, innerParams.minGainSplit,
                          innerParams.maxDepth, innerParams.maxLeafNodes, wn);
            return std::unique_ptr<RouterDiscretizer>(std::move(router));
        },
        [&](const RouterDiscretizer& router) {
            // rng is shared by reference, so the assignments draw from it in the order
            // searchPairRouters invokes this callback.
            return searchShapeBranchAssignmentFromDiscretizer(router, criterion, nodeImpurity, numPartitions,
                                                              outerParams, cdParams, epsilon, rng, true,
                                                              classesPerOutput, nOutputs, nullptr, nullptr, 0, false);
        });
}

}  // namespace mrv
