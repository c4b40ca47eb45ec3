// The score of one router at one node: the weight-normalised reward of the children it sends the
// care samples to, minus a penalty that grows with the node's sample count and the router's scale.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/ClassificationDiscretizer.hpp"
#include "core/trees/ShapeFunctionNode.hpp"
#include "tao/NodeScratch.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::tao {

class TaoObjective {
public:
    // Without a scratch the objective uses its own; with one, the caller's buffers are reused.
    TaoObjective(const TaoReducedProblem& problem, const arma::Mat<float>& X, double lambda,
                 double nodeSampleCount, NodeScratch* scratch = nullptr);
    TaoObjective(const TaoObjective&) = delete;
    TaoObjective& operator=(const TaoObjective&) = delete;

    // The node's present router, with router scale h.
    double scoreCurrentRouter(const ShapeFunctionNode& node, double h) const;
    // A trained candidate; fills binToChild with the majority child of each bin. −∞ for a
    // candidate without leaves. Only the care samples are routed: the score reads no other bin.
    double scoreDiscretizer(const ClassificationDiscretizer& d, std::vector<std::uint64_t>& binToChild,
                            double h) const;
    // A univariate candidate trained on the problem's rows, scored as scoreDiscretizer scores it.
    // Its training has binned every row already, and a univariate discretizer bins a training
    // value as it routes it, so each care sample's bin is read from its first row instead of
    // being routed again.
    double scoreUnivariateCandidate(const ClassificationDiscretizer& d,
                                    std::vector<std::uint64_t>& binToChild, double h) const;
    // Every care sample sent to the best constant child; never penalised.
    double scoreDummyRouter() const;

    const TaoReducedProblem* problem;
    const arma::Mat<float>* features;
    double lambda;
    double nodeSampleCount;
    std::uint64_t count;
    double totalWeight;

private:
    // The checks and the bin-to-child map shared by the candidate scores; false for a candidate
    // without leaves.
    bool mapBinsToChildren(const ClassificationDiscretizer& d,
                           std::vector<std::uint64_t>& binToChild) const;
    // The care samples' bins as the candidate's training binned their rows; false when the
    // training's record does not give every care sample a bin.
    bool binsFromTraining(const ClassificationDiscretizer& d) const;
    // The care samples' columns of X, gathered into the scratch on first use.
    const arma::Mat<float>& careFeatures() const;

    // Σ ω_i · rewards[i][childOf(i)] over the care samples in order.
    template <typename ChildOf>
    double rewardSum(ChildOf childOf) const;
    // bins holds one bin per care sample, in care-sample order.
    double rewardSumForDiscretizer(const arma::Row<unsigned long long>& bins,
                                   const std::vector<std::uint64_t>& binToChild) const;
    double normalise(double rewardSum, double h) const;

    NodeScratch ownScratch;
    NodeScratch* scratch;
    mutable bool careGathered = false;
};

// The router scale of a node's present router: 0 without logical features (a constant router),
// pairScale for a pair, 1 otherwise.
double routerScale(const ShapeFunctionNode& node, double pairScale);

}  // namespace mrv::tao
