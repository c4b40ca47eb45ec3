/*
 * Searches a map from a trained discretizer's bins to branches, for branch counts from 2 up to the
 * smaller of maxBranches and the bin count. For each count it seeds a map (identity when every bin
 * gets its own branch, k-means or round-robin otherwise), builds the matching BranchAssignment and
 * refines it by coordinate descent. It keeps the map if every branch meets the minimum leaf size,
 * the gain clears minGainSplit and the penalized score beats the best so far. Absolute error needs
 * each bin's raw targets and weights, gathered once up front.
 */
#include "core/branching/BranchSearch.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "core/branching/BranchAssignment.hpp"
#include "core/branching/CoordinateDescent.hpp"
#include "core/branching/KMeansSeeding.hpp"
#include "core/branching/LeafAggregationBranchAssignment.hpp"
#include "core/branching/MakeBranchAssignment.hpp"

namespace mrv {

namespace {

// The raw targets and weights of each bin's samples, which absolute-error assignments need in
// place of summed statistics.
struct AbsoluteErrorBinSamples {
    std::vector<std::vector<std::vector<float>>> ys;  // per bin, per output
    std::vector<std::vector<float>> ws;               // per bin
    std::vector<std::vector<double>> emptyStats;      // per bin; the flat overload does not read it
};

AbsoluteErrorBinSamples gatherAbsoluteErrorBinSamples(const InnerDiscretizer<std::vector<double>>& discretizer,
                                                      std::size_t n, const arma::Mat<float>* ysub,
                                                      const arma::Row<float>* wsub, std::uint64_t xsubCols) {
    if (ysub == nullptr || wsub == nullptr) {
        throw std::invalid_argument("searchShapeBranchAssignmentFromDiscretizer(AbsoluteError): ysub and wsub required");
    }
    const arma::Mat<float>& y = *ysub;
    const arma::Row<float>& w = *wsub;
    // Without rows the first read fails with the matrix's own bounds error.
    const std::size_t outputs = y.n_rows > 0 ? static_cast<std::size_t>(y.n_rows) : 1;
    static_cast<void>(discretizer.trainedBinListCount());

    AbsoluteErrorBinSamples samples;
    // Every bin gets `outputs` target vectors, even a bin with no samples, so each output index
    // stays valid.
    samples.ys.assign(n, std::vector<std::vector<float>>(outputs));
    samples.ws.resize(n);
    samples.emptyStats.resize(n);
    for (std::size_t b = 0; b < n; ++b) {
        const std::span<const std::uint64_t> indices = discretizer.binList(b);
        for (std::vector<float>& targets : samples.ys[b]) targets.reserve(indices.size());
        samples.ws[b].reserve(indices.size());
        for (const std::uint64_t s : indices) {
            // A sample index past the columns of the subset matrices is refused rather than read.
            if (s >= xsubCols) {
                throw std::runtime_error(
                    "searchShapeBranchAssignmentFromDiscretizer: discretizer sample index >= Xsub columns");
            }
            const auto col = static_cast<arma::uword>(s);
            for (std::size_t o = 0; o < outputs; ++o) {
                samples.ys[b][o].push_back(y(static_cast<arma::uword>(o), col));
            }
            samples.ws[b].push_back(w(col));
        }
    }
    return samples;
}

bool someBranchBelowMinLeafSize(const BranchAssignment& assignment, std::uint64_t minLeafSize) {
    const std::vector<std::uint64_t>& counts = assignment.partitionSampleCounts;
    return std::any_of(counts.begin(), counts.end(), [&](std::uint64_t c) { return c < minLeafSize; });
}

}  // namespace

ShapeBranchAssignmentSearchResult searchShapeBranchAssignmentFromDiscretizer(
    const InnerDiscretizer<std::vector<double>>& discretizer, LearningCriterion criterion, double parentImpurity,
    std::uint64_t maxBranches, const TreeGrowthParams& outerParams, const CoordinateDescentParams& cdParams,
    double epsilon, Mt19937_64& rng, bool allowSmartInit, const std::vector<std::uint64_t>& classesPerOutput,
    std::uint64_t numOutputs, const arma::Mat<float>* ysub, const arma::Row<float>* wsub, std::uint64_t xsubCols,
    bool lastBinIsMissing) {
    if (discretizer.trained != 1) throwDiscretizerNotTrained();

    const std::vector<std::uint64_t>& binCounts = discretizer.getLeafNodeSampleCounts();
    const std::vector<double>& binWeights = discretizer.getLeafNodeWeights();
    const BinStatsView binStats = discretizer.binStats();
    const std::size_t n = binStats.size();

    // Only the k-means seeding reads the seed points, made on first use.
    KMeansSeedPoints seeds;
    bool seeded = false;

    const bool absoluteError = criterion == LearningCriterion::AbsoluteError;
    AbsoluteErrorBinSamples maeSamples;
    if (absoluteError) maeSamples = gatherAbsoluteErrorBinSamples(discretizer, n, ysub, wsub, xsubCols);

    ShapeBranchAssignmentSearchResult result;
    const bool smartInit = allowSmartInit && cdParams.smartInit;
    // With maxBranches 4 and 3 bins, k runs over 2 and 3; with fewer than 2 bins no candidate is
    // tried at all.
    const std::uint64_t kmax = std::min<std::uint64_t>(maxBranches, n);
    std::vector<std::uint64_t> map;
    for (std::uint64_t k = 2; k <= kmax; ++k) {
        // With one branch per bin there is only one map up to relabeling, so no seeding is needed.
        if (k == n) {
            map.resize(n);
            for (std::size_t b = 0; b < n; ++b) map[b] = b;
        } else if (smartInit) {
            if (!seeded) {
                seeds = seedPointsFromBinStatistics(binStats, binCounts, binWeights);
                seeded = true;
            }
            seedAssignmentByKMeans(k, seeds, rng, map);
        } else {
            map.resize(n);
            // Round-robin: with 5 bins and k 2 the map is 0,1,0,1,0.
            for (std::size_t b = 0; b < n; ++b) map[b] = b % k;
        }

        // The builder captures map by reference, so each call builds over the map as it stands at
        // that moment; it is passed to the refinement and reused below.
        const BranchAssignmentBuilder build = [&]() {
            if (absoluteError) {
                return makeBranchAssignment(criterion, map, k, maeSamples.emptyStats, binWeights, binCounts,
                                            &maeSamples.ys, &maeSamples.ws);
            }
            return makeBranchAssignment(criterion, map, k, binStats, binWeights, binCounts, classesPerOutput,
                                        numOutputs);
        };
        std::unique_ptr<BranchAssignment> assignment = build();
        if (absoluteError) {
            refineAbsoluteErrorAssignment(k, map, assignment, build, rng, cdParams, lastBinIsMissing);
        } else {
            refineAssignment(criterion, k, map, assignment, build, rng, cdParams, lastBinIsMissing);
        }

        if (someBranchBelowMinLeafSize(*assignment, outerParams.minLeafSize)) continue;
        const double objective = assignment->objective();
        const double gain = parentImpurity - objective;
        // Candidates whose gain falls short of minGainSplit by more than epsilon are dropped;
        // parentImpurity 1.0, objective 0.9 and minGainSplit 0.2 give gain 0.1, which is skipped.
        if (outerParams.minGainSplit - epsilon > gain) continue;
        // Each extra branch costs partitionPenalty: k 3, penalty 0.05 and objective 0.4 score 0.5.
        const double score = static_cast<double>(k - 1) * outerParams.partitionPenalty + objective;
        // A candidate must beat the best score by more than epsilon, so on a near tie the smaller
        // k, tried first, stays; a NaN score never passes.
        if (!(result.score - epsilon > score)) continue;

        result.score = score;
        result.numPartitions = k;
        result.binToPartition = map;
        // Copied now, because the assignment is destroyed when the loop moves on to the next k.
        result.branchSampleCounts = assignment->partitionSampleCounts;
        // Cleared so that only the leaf-aggregation branch below refills them; other assignments
        // leave them empty.
        result.branchClassCounts.clear();
        result.branchRegressionStats.clear();
        result.branchWeights.clear();
        using LeafAggregation = leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>>;
        if (dynamic_cast<const LeafAggregation*>(assignment.get()) != nullptr) {
            // The descent's branch sums were updated by subtraction as bins moved; what the result
            // hands back is summed afresh over each branch's bins, in bin order, as a new
            // assignment over the final map sums them (built only when its bins are not of one
            // shape).
            std::vector<OutputStats>& stats = criterion == LearningCriterion::SquaredError
                                                  ? result.branchRegressionStats
                                                  : result.branchClassCounts;
            const std::uint64_t outputs =
                criterion == LearningCriterion::SquaredError ? numOutputs : classesPerOutput.size();
            // When sumPartitions returns false, a fresh assignment built over the final map
            // supplies the statistics and weights.
            if (!LeafAggregation::sumPartitions(map, k, binStats, binWeights, outputs, stats, result.branchWeights)) {
                const std::unique_ptr<BranchAssignment> summed = build();
                if (const auto* aggregated = dynamic_cast<const LeafAggregation*>(summed.get())) {
                    stats = aggregated->partitionStats;
                    result.branchWeights = aggregated->partitionWeights;
                }
            }
        }
        result.gain = parentImpurity - objective;
        result.found = true;
    }
    return result;
}

}  // namespace mrv
