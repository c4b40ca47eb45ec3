// Routers over pairs of logical features, tried at the end of a split step. Training a pair CART
// for every pair of tried features would be costly, so the pairs are ranked first by the joint
// impurity of the cells (branch under the first feature, branch under the second) that the
// features' own best branchings make; only the best few pairs get a router, which then competes
// with the single-feature routers for the node.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Arma.hpp"
#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/trees/BranchingState.hpp"
#include "core/trees/PairSpec.hpp"

namespace mrv {

struct PairScore {
    double score = 0.0;  // joint impurity less the better of the two single impurities
    std::uint64_t featureA = 0;  // the smaller id
    std::uint64_t featureB = 0;
};

// Lower score first (NaN after every number), then the smaller featureA, then the smaller
// featureB: a strict total order on distinct pairs, so the kept list does not depend on the sort.
bool pairScoreBefore(const PairScore& a, const PairScore& b);

// The joint impurity of two candidates' cells; its first argument has the smaller feature id.
using JointImpurityFn = std::function<double(const SingleFeatureCandidate& a, const SingleFeatureCandidate& b)>;

// Sorts the candidates by feature and scores every pair of them; returns the pairwiseCandidates
// best pairs in pairScoreBefore order (all of them when there are fewer). Draws nothing.
std::vector<PairScore> rankFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                        std::uint64_t pairwiseCandidates, const JointImpurityFn& joint);

// The cell of node sample s: a[s] * kB + b[s], for kA * kB cells. std::out_of_range for a branch
// at or above its candidate's branch count; std::invalid_argument for branch lists of different
// lengths.
std::vector<std::uint64_t> jointCells(const std::vector<std::uint64_t>& branchesA, std::uint64_t kA,
                                      const std::vector<std::uint64_t>& branchesB, std::uint64_t kB,
                                      std::uint64_t& numCells);

// The sum of the weights in single precision, in two running sums over the even and the odd
// positions (an odd count's last element joins the even sum), widened once.
double singlePrecisionWeightSum(const arma::Row<float>& weights);

// A kept pair's router trained on the node's samples (features a then b, reading columns), or
// the training's error.
using TrainPairRouterFn = std::function<std::unique_ptr<RouterDiscretizer>(
    const FeatureInfo& a, const FeatureInfo& b, const arma::Col<unsigned long long>& columns)>;
// The tree's branch search over a pair router (no missing-value bin).
using SearchPairRouterFn = std::function<ShapeBranchAssignmentSearchResult(const RouterDiscretizer& router)>;

// For each kept pair in order: trains its router, skips it when it has fewer than 2 bins,
// searches it, adds pairwisePenalty to the score (not to the gain) and offers it to the best
// state, which takes it only when it beats the best by more than epsilon; an adopted router's
// logical features become {featureA, featureB}. The best state's per-bin copies are left to
// completeBestBranching. Returns the kept pairs as PairSpec records, skipped ones included.
std::vector<PairSpec> searchPairRouters(const std::vector<PairScore>& kept,
                                        const std::vector<FeatureInfo>& featureInfos, double pairwisePenalty,
                                        double epsilon, ShapeBestBranchingState& best,
                                        const TrainPairRouterFn& train, const SearchPairRouterFn& search);

}  // namespace mrv
