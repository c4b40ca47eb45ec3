/*
 * Ranks pairs of single-feature candidates by how far their joint cells lower impurity below the
 * better single one. It builds joint cell indices from two branch lists and sums weights in float.
 * It then trains and searches a router for each kept pair, offering each one to the node's best
 * branching.
 */
#include "core/trees/PairwiseCandidates.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

bool pairScoreBefore(const PairScore& a, const PairScore& b) {
    const NanLastLess less;
    if (less(a.score, b.score)) return true;
    if (less(b.score, a.score)) return false;
    if (a.featureA != b.featureA) return a.featureA < b.featureA;
    return a.featureB < b.featureB;
}

std::vector<PairScore> rankFeaturePairs(std::vector<SingleFeatureCandidate>& candidates,
                                        std::uint64_t pairwiseCandidates, const JointImpurityFn& joint) {
    // Sorting by id makes the first candidate of each pair the smaller feature, as the joint
    // function expects, and makes the scoring order independent of the caller's order.
    std::sort(candidates.begin(), candidates.end(),
              [](const SingleFeatureCandidate& a, const SingleFeatureCandidate& b) { return a.feature < b.feature; });

    std::vector<PairScore> kept;
    // Returning early also skips the quadratic loop over pairs.
    if (pairwiseCandidates == 0) return kept;
    for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
        const SingleFeatureCandidate& a = candidates[i];
        for (std::size_t j = i + 1; j < candidates.size(); ++j) {
            const SingleFeatureCandidate& b = candidates[j];
            // For example, single impurities 0.4 and 0.3 with a joint impurity of 0.25 give a
            // score of -0.05; lower scores rank first.
            const double better = b.impurity < a.impurity ? b.impurity : a.impurity;
            const PairScore pair{joint(a, b) - better, a.feature, b.feature};
            // The list stays sorted, so inserting in place is the append-and-sort.
            kept.insert(std::upper_bound(kept.begin(), kept.end(), pair, pairScoreBefore), pair);
            if (kept.size() > pairwiseCandidates) kept.pop_back();
        }
    }
    return kept;
}

std::vector<std::uint64_t> jointCells(const std::vector<std::uint64_t>& branchesA, std::uint64_t kA,
                                      const std::vector<std::uint64_t>& branchesB, std::uint64_t kB,
                                      std::uint64_t& numCells) {
    if (branchesA.size() != branchesB.size()) {
        throw std::invalid_argument("pair candidates must cover the same node samples");
    }
    // Checks that kA * kB cannot overflow before multiplying. A kB of 0 skips the division and
    // gives 0 cells, after which any sample throws out of range.
    if (kB != 0 && kA > std::numeric_limits<std::uint64_t>::max() / kB) {
        throw std::length_error("pair candidates have too many joint cells");
    }
    numCells = kA * kB;
    std::vector<std::uint64_t> cells(branchesA.size());
    for (std::size_t s = 0; s < cells.size(); ++s) {
        if (branchesA[s] >= kA || branchesB[s] >= kB) {
            throw std::out_of_range("pair candidate branch out of range");
        }
        // Row-major cell numbering: with kB = 3, branches 1 and 2 give cell 5.
        cells[s] = branchesA[s] * kB + branchesB[s];
    }
    return cells;
}

double singlePrecisionWeightSum(const arma::Row<float>& weights) {
    const float* w = weights.memptr();
    const arma::uword n = weights.n_elem;
    float even = 0.0f;
    float odd = 0.0f;
    arma::uword i = 0;
    // With n = 5, even sums w0, w2 and w4, and odd sums w1 and w3; an empty row gives 0.
    for (; i + 1 < n; i += 2) {
        even += w[i];
        odd += w[i + 1];
    }
    if (i < n) even += w[i];
    return static_cast<double>(even + odd);
}

std::vector<PairSpec> searchPairRouters(const std::vector<PairScore>& kept,
                                        const std::vector<FeatureInfo>& featureInfos, double pairwisePenalty,
                                        double epsilon, ShapeBestBranchingState& best,
                                        const TrainPairRouterFn& train, const SearchPairRouterFn& search) {
    std::vector<PairSpec> pairs;
    pairs.reserve(kept.size());
    for (const PairScore& pair : kept) {
        // at() throws std::out_of_range for an unknown feature id before any router is trained.
        pairs.push_back(PairSpec{pair.featureA, pair.featureB,
                                 {featureInfos.at(pair.featureA), featureInfos.at(pair.featureB)}});
    }

    for (const PairSpec& pair : pairs) {
        // The pair router reads featureA's columns first, then featureB's.
        const arma::Col<unsigned long long> columns = arma::join_cols(pair.infos[0].indices, pair.infos[1].indices);
        std::unique_ptr<RouterDiscretizer> router = train(pair.infos[0], pair.infos[1], columns);
        // A router with a single bin cannot split the node, so it is never searched.
        if (router->numLeaves() < 2) continue;
        ShapeBranchAssignmentSearchResult result = search(*router);
        result.score += pairwisePenalty;
        if (takeBranchSearchResult(result, best, pair.featureA, columns, std::move(router), epsilon)) {
            // Set only on adoption, so a later pair that loses leaves the adopted pair's features
            // in place.
            best.logicalFeatures = {pair.featureA, pair.featureB};
        }
    }
    return pairs;
}

}  // namespace mrv
