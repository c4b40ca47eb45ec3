#include "core/trees/BranchingState.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/trees/StoredRouter.hpp"

namespace mrv {

void appendUnsplittableCandidate(std::vector<SingleFeatureCandidate>& candidates,
                                 std::uint64_t feature, double nodeImpurity, std::uint64_t m) {
    SingleFeatureCandidate candidate;
    candidate.feature = feature;
    candidate.numPartitions = 1;
    candidate.impurity = nodeImpurity;
    candidate.sampleBranches.assign(m, 0);
    candidates.push_back(std::move(candidate));
}

void appendBranchedCandidate(std::vector<SingleFeatureCandidate>& candidates, std::uint64_t feature,
                             double nodeImpurity, std::uint64_t m,
                             const ShapeBranchAssignmentSearchResult& result,
                             const RouterDiscretizer& discretizer) {
    SingleFeatureCandidate candidate;
    candidate.feature = feature;
    candidate.numPartitions = result.numPartitions;
    candidate.impurity = nodeImpurity - result.gain;
    candidate.sampleBranches.assign(m, 0);
    const std::size_t bins = discretizer.trainedBinListCount();
    for (std::size_t b = 0; b < bins; ++b) {
        const std::uint64_t branch = result.binToPartition.at(b);
        for (const std::uint64_t p : discretizer.binList(b)) {
            candidate.sampleBranches.at(p) = branch;
        }
    }
    candidates.push_back(std::move(candidate));
}

namespace {

// A NaN score would pass this test; the search never accepts one.
bool beatsBest(const ShapeBranchAssignmentSearchResult& result, const ShapeBestBranchingState& best,
               double epsilon) {
    return result.found && !result.binToPartition.empty() && !(result.score >= best.score - epsilon);
}

void readBinsInto(ShapeBestBranchingState& best, std::uint64_t m, const RouterDiscretizer& discretizer,
                  const RecordBestBranchingFn& record) {
    // The accessors refuse an untrained router with the same error as the explicit test below.
    fillSampleBinsFromDiscretizer(m, discretizer, best.sampleBins);
    best.binSampleCounts = discretizer.getLeafNodeSampleCounts();
    best.binWeights = discretizer.getLeafNodeWeights();
    if (discretizer.trained != 1) {
        throwDiscretizerNotTrained();
    }
    record(best, ShapeBranchAssignmentSearchResult{}, discretizer.binStats().table());
}

// Whether readBinsInto would read the router without an error.
bool binsReadable(const RouterDiscretizer& router, std::uint64_t m) {
    if (router.trained != 1) return false;
    for (std::size_t b = 0; b < router.binListCount(); ++b) {
        for (const std::uint64_t p : router.binList(b)) {
            if (p >= m) return false;
        }
    }
    return true;
}

// The best router's records move into the state; the router keeps what routing reads.
void holdBestBins(ShapeBestBranchingState& best, std::uint64_t m) {
    RouterDiscretizer& router = *best.discretizer;
    if (!binsReadable(router, m)) return;
    // The sample lists are freed as soon as they are read, so that the statistics' copy can
    // take their place rather than grow the heap. A failed allocation here ends the fit, and
    // with it this state.
    std::vector<std::uint64_t> sampleBins;
    fillSampleBinsFromDiscretizer(m, router, sampleBins);
    std::vector<std::vector<std::uint64_t>>().swap(router.inSampleDiscretizations);
    std::vector<std::uint64_t>().swap(router.flatBinStarts);
    std::vector<std::uint64_t>().swap(router.flatBinSamples);
    PerBinStats stats = router.flatLeafNodeStats.empty() ? PerBinStats(router.leafNodeStats)
                                                         : std::move(router.flatLeafNodeStats);
    best.sampleBins = std::move(sampleBins);
    best.routerStats = std::move(stats);
    best.binSampleCounts = std::move(router.leafNodeSampleCounts);
    best.binWeights = std::move(router.leafNodeWeights);
    keepRoutingStateOnly(router);
    best.binsHeld = true;
}

}  // namespace

bool takeBranchSearchResult(const ShapeBranchAssignmentSearchResult& result, ShapeBestBranchingState& best,
                            std::uint64_t feature, const arma::Col<unsigned long long>& columns,
                            std::unique_ptr<RouterDiscretizer> discretizer, double epsilon) {
    if (!beatsBest(result, best, epsilon)) return false;
    if (!discretizer) {
        throw std::invalid_argument("applyBranchSearchResult: no discretizer given");
    }

    best.score = result.score;
    best.feature = feature;
    best.binToPartition = result.binToPartition;
    best.gain = result.gain;
    best.numPartitions = result.numPartitions;
    best.routingColumns = columns;
    best.logicalFeatures.assign(1, feature);
    // The previous best router loses this owner here.
    best.discretizer = std::move(discretizer);
    best.complete = false;
    best.binsHeld = false;
    best.routerStats = PerBinStats();
    return true;
}

void completeBestBranching(ShapeBestBranchingState& best, std::uint64_t m, const RecordBestBranchingFn& record) {
    if (best.complete) return;
    if (best.binsHeld) {
        record(best, ShapeBranchAssignmentSearchResult{}, std::move(best.routerStats));
        best.routerStats = PerBinStats();
    } else {
        readBinsInto(best, m, *best.discretizer, record);
    }
    best.complete = true;
}

bool applyBranchSearchResult(const ShapeBranchAssignmentSearchResult& result,
                             ShapeBestBranchingState& best, std::uint64_t feature, std::uint64_t m,
                             const arma::Col<unsigned long long>& columns,
                             std::unique_ptr<RouterDiscretizer> discretizer, double epsilon,
                             const RecordBestBranchingFn& record) {
    if (!beatsBest(result, best, epsilon)) return false;
    if (!discretizer) {
        throw std::invalid_argument("applyBranchSearchResult: no discretizer given");
    }
    // Read before the router is taken over, so that a router that fails here is freed with
    // this call rather than kept as the best.
    readBinsInto(best, m, *discretizer, record);
    takeBranchSearchResult(result, best, feature, columns, std::move(discretizer), epsilon);
    best.complete = true;
    return true;
}

void fillSampleBinsFromDiscretizer(std::uint64_t m, const RouterDiscretizer& discretizer,
                                   std::vector<std::uint64_t>& out) {
    const std::size_t bins = discretizer.trainedBinListCount();
    out.assign(m, 0);
    for (std::size_t b = 0; b < bins; ++b) {
        for (const std::uint64_t p : discretizer.binList(b)) {
            if (p >= m) {
                throw std::runtime_error("fillSampleBinsFromDiscretizer: sample index >= Xsub columns");
            }
            out[p] = b;
        }
    }
}

void fillSampleBinsFromDiscretizer(std::uint64_t m,
                                   const std::vector<std::vector<std::uint64_t>>& binSamples,
                                   std::vector<std::uint64_t>& out) {
    out.assign(m, 0);
    for (std::size_t b = 0; b < binSamples.size(); ++b) {
        for (const std::uint64_t p : binSamples[b]) {
            if (p >= m) {
                throw std::runtime_error("fillSampleBinsFromDiscretizer: sample index >= Xsub columns");
            }
            out[p] = b;
        }
    }
}

void adoptBestBranching(ShapeFunctionNode& node, ShapeBestBranchingState& best,
                        std::vector<PairSpec> pairCandidates) {
    node.isLeaf = false;
    node.splitFeature = best.feature;
    node.logicalFeatures = std::move(best.logicalFeatures);
    node.pairCandidates = std::move(pairCandidates);
    node.routingFeatures.assign(best.routingColumns.begin(), best.routingColumns.end());
    node.innerDiscretizer = std::move(best.discretizer);
    // The node keeps each sample's bin for its children and its own per-bin figures; the stored
    // router's training records (a word per sample at every level of the tree) are never read.
    keepRoutingStateOnly(*node.innerDiscretizer);
    node.binToPartition = std::move(best.binToPartition);
    node.sampleBins = std::move(best.sampleBins);
    node.splitBinWeights = std::move(best.binWeights);
    node.splitBinSampleCounts = std::move(best.binSampleCounts);
    node.numChildren = best.numPartitions;
    node.gain = best.gain;
}

void offerSearchResult(const ShapeBranchAssignmentSearchResult& result, ShapeBestBranchingState& best,
                       std::uint64_t feature, std::uint64_t m, double nodeImpurity,
                       const arma::Col<unsigned long long>& columns,
                       std::unique_ptr<RouterDiscretizer> discretizer, double epsilon,
                       std::vector<SingleFeatureCandidate>* candidates) {
    if (!result.found) {
        if (candidates) appendUnsplittableCandidate(*candidates, feature, nodeImpurity, m);
        return;
    }
    if (candidates) appendBranchedCandidate(*candidates, feature, nodeImpurity, m, result, *discretizer);
    if (takeBranchSearchResult(result, best, feature, columns, std::move(discretizer), epsilon)) {
        holdBestBins(best, m);
    }
}

bool samplesReachTwoBranches(const std::vector<std::uint64_t>& sampleBins,
                             const std::vector<std::uint64_t>& binToPartition) {
    if (sampleBins.empty()) return false;
    // A bin outside the map is left for the routing step to refuse with its own error.
    if (sampleBins[0] >= binToPartition.size()) return true;
    const std::uint64_t first = binToPartition[sampleBins[0]];
    for (const std::uint64_t b : sampleBins) {
        if (b >= binToPartition.size() || binToPartition[b] != first) return true;
    }
    return false;
}

bool adoptBestOrResetToLeaf(ShapeFunctionNode& node, ShapeBestBranchingState& best, std::uint64_t m,
                            const RecordBestBranchingFn& record, std::vector<PairSpec> pairCandidates,
                            double epsilon) {
    completeBestBranching(best, m, record);
    // A branching that keeps every sample in one branch makes no progress, whatever rounding
    // made of its gain: its full child would be split the same way again, without end.
    if (!std::isfinite(best.score) || best.gain <= epsilon ||
        !samplesReachTwoBranches(best.sampleBins, best.binToPartition)) {
        node.resetToLeaf();
        return false;
    }
    adoptBestBranching(node, best, std::move(pairCandidates));
    return true;
}

}  // namespace mrv
