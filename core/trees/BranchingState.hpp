// The best candidate router of one node's split step, and the rule by which a searched router
// replaces it. Shared by both trees' split steps and by their pairwise search.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/Arma.hpp"
#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/discretizers/BinStatsTable.hpp"
#include "core/trees/PairSpec.hpp"
#include "core/trees/ShapeFunctionNode.hpp"

namespace mrv {

using RouterDiscretizer = InnerDiscretizer<std::vector<double>>;
using PerBinStats = BinStatsTable;  // per bin, per output

struct ShapeBestBranchingState {
    double score = std::numeric_limits<double>::infinity();  // penalised
    std::uint64_t feature = 0;  // for a pair router, its featureA
    std::vector<std::uint64_t> binToPartition;
    double gain = 0.0;  // without penalty
    std::vector<std::uint64_t> sampleBins;  // by node sample position
    std::vector<std::uint64_t> binSampleCounts;
    std::uint64_t numPartitions = 0;
    std::vector<double> binWeights;
    PerBinStats binStats;  // as the tree's recordBestBranching fills it
    std::shared_ptr<RouterDiscretizer> discretizer;
    // False while sampleBins, binSampleCounts, binWeights and binStats still have to be read
    // from the discretizer (see completeBestBranching).
    bool complete = true;
    // True once sampleBins, binSampleCounts, binWeights and routerStats were taken from the
    // router, which then keeps only its routing state: the best router of a node's search no
    // longer holds its training records while the next candidate trains.
    bool binsHeld = false;
    PerBinStats routerStats;  // the router's own per-bin statistics while binsHeld
    arma::uvec routingColumns;  // the X rows the router reads
    std::vector<std::uint64_t> logicalFeatures;
};

// A tried feature's best branching as the pairwise ranking reads it.
struct SingleFeatureCandidate {
    std::uint64_t feature = 0;
    std::uint64_t numPartitions = 1;  // 1 when the feature has no branching
    double impurity = 0.0;            // node impurity less the branching's gain
    std::vector<std::uint64_t> sampleBranches;  // per node sample position
};

// {feature, 1, nodeImpurity, m zeros}: a feature that could not split the node.
void appendUnsplittableCandidate(std::vector<SingleFeatureCandidate>& candidates,
                                 std::uint64_t feature, double nodeImpurity, std::uint64_t m);

// The feature's branching: every node sample's branch under the search result's map.
void appendBranchedCandidate(std::vector<SingleFeatureCandidate>& candidates, std::uint64_t feature,
                             double nodeImpurity, std::uint64_t m,
                             const ShapeBranchAssignmentSearchResult& result,
                             const RouterDiscretizer& discretizer);

// Stores the router's per-bin statistics in the best state, as the tree keeps them. Takes them
// by value, so that a router's one table moves into the node rather than being copied.
using RecordBestBranchingFn = std::function<void(
    ShapeBestBranchingState& best, const ShapeBranchAssignmentSearchResult& result, PerBinStats binStats)>;

// Takes the router as the best when its score beats the best by more than epsilon (so among
// equal scores the router tried first stays), recording its score, map, gain and router; the
// per-sample and per-bin copies wait for completeBestBranching, so that a router beaten by a
// later feature costs no copy of its bins. Takes the router over: it ends in the best state or
// is freed. columns are the X rows the router reads.
bool takeBranchSearchResult(const ShapeBranchAssignmentSearchResult& result, ShapeBestBranchingState& best,
                            std::uint64_t feature, const arma::Col<unsigned long long>& columns,
                            std::unique_ptr<RouterDiscretizer> discretizer, double epsilon);

// Fills the best state's sample bins (m node samples), per-bin counts and weights from its
// router and has record store the per-bin statistics. Does nothing when the state is complete.
void completeBestBranching(ShapeBestBranchingState& best, std::uint64_t m, const RecordBestBranchingFn& record);

// takeBranchSearchResult, then completeBestBranching when the router was taken.
bool applyBranchSearchResult(const ShapeBranchAssignmentSearchResult& result,
                             ShapeBestBranchingState& best, std::uint64_t feature, std::uint64_t m,
                             const arma::Col<unsigned long long>& columns,
                             std::unique_ptr<RouterDiscretizer> discretizer, double epsilon,
                             const RecordBestBranchingFn& record);

// One tried feature's search result, shared by both trees' split steps: with candidates given
// (pairs are searched) it is recorded as a pairwise candidate, branched or not, and then offered
// to the best state through takeBranchSearchResult. Takes the router over. A router taken as the
// best hands its per-sample and per-bin records to the state (see binsHeld) unless reading them
// would fail, which is then left to completeBestBranching.
void offerSearchResult(const ShapeBranchAssignmentSearchResult& result, ShapeBestBranchingState& best,
                       std::uint64_t feature, std::uint64_t m, double nodeImpurity,
                       const arma::Col<unsigned long long>& columns,
                       std::unique_ptr<RouterDiscretizer> discretizer, double epsilon,
                       std::vector<SingleFeatureCandidate>* candidates);

// out = the bin of each of the m node sample positions; a position in no list keeps bin 0.
// std::runtime_error for a position of m or more.
void fillSampleBinsFromDiscretizer(std::uint64_t m,
                                   const std::vector<std::vector<std::uint64_t>>& binSamples,
                                   std::vector<std::uint64_t>& out);
// The same over a router's per-bin sample lists, in whichever form it keeps them; refuses an
// untrained router as its accessors do.
void fillSampleBinsFromDiscretizer(std::uint64_t m, const RouterDiscretizer& discretizer,
                                   std::vector<std::uint64_t>& out);

// Whether m samples are fewer than twice minLeafSize, without forming 2 * minLeafSize.
constexpr bool fewerThanTwice(std::uint64_t m, std::uint64_t minLeafSize) {
    return m < minLeafSize || m - minLeafSize < minLeafSize;
}

// Whether the node samples, by their bins, fall into at least two partitions of the map. A bin
// outside the map counts as reaching another partition (routing refuses it later).
bool samplesReachTwoBranches(const std::vector<std::uint64_t>& sampleBins,
                             const std::vector<std::uint64_t>& binToPartition);

// The end of both trees' split steps, after every candidate and pair was offered: the best state
// is completed (m node samples, record), then the node adopts the best router with the pairwise
// section's pairs unless no router gained more than epsilon or the best router leaves fewer than
// two partitions with samples, in which case it is reset to a leaf and false returned.
bool adoptBestOrResetToLeaf(ShapeFunctionNode& node, ShapeBestBranchingState& best, std::uint64_t m,
                            const RecordBestBranchingFn& record, std::vector<PairSpec> pairCandidates,
                            double epsilon);

// The split step's last move: the node becomes internal with the best state's router, map,
// sample bins and per-bin weights and counts (moved out of best), and the pairwise section's
// pairs. The per-bin statistics stay in best.binStats: each tree stores them in its own field.
void adoptBestBranching(ShapeFunctionNode& node, ShapeBestBranchingState& best,
                        std::vector<PairSpec> pairCandidates);

}  // namespace mrv
