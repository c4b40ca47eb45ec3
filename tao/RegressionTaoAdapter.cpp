/*
 * Adapts a regression tree to the refinement. A child's reward for a sample is the negated error
 * between the sample's targets and the prediction of the leaf that child leads to. The error is
 * squared or absolute, according to the tree's criterion. refreshLeaves recomputes every leaf's
 * prediction from its samples. Under squared error this is a weighted mean held within the target
 * range, stored with sum statistics; otherwise it is a weighted median. refreshRouterStatistics
 * re-bins a node's samples after a router is installed and rebuilds per-bin counts, weights and,
 * under squared error, target sums. Both refreshes compute everything aside and write only after
 * their checks pass.
 */
#include "tao/RegressionTaoAdapter.hpp"

#include <cmath>
#include <span>
#include <stdexcept>

#include "core/maths/WeightedMean.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace mrv::tao {

RegressionTaoAdapter::RegressionTaoAdapter(RegressionMorvaneTree& tree, const arma::Mat<float>& X,
                                           const arma::Mat<float>& targets_,
                                           const arma::Row<float>& weights)
    : MorvaneTaoAdapter(tree, X, weights),
      regressionTree(&tree),
      targets(&targets_),
      squaredError(tree.getCriterion() == LearningCriterion::SquaredError) {}

TaoReducedProblem RegressionTaoAdapter::buildReducedProblem(
    const std::vector<std::uint64_t>& nodeSamples, const std::vector<std::uint64_t>& nodeChildren) {
    const std::uint64_t n = regressionTree->nOutputs;
    const std::vector<std::vector<double>>& predictions = regressionTree->leafPredictions;
    const arma::Mat<float>& y = *targets;
    // Errors are negated so that a smaller error is a larger reward. Outputs missing from a short
    // leaf prediction are taken as 0. For example, prediction {1.0} against target {3.0} gives -4
    // under squared error and -2 under absolute error.
    auto reward = [&](std::uint64_t s, const std::vector<std::uint64_t>& leaves,
                      std::vector<double>& rewards) {
        rewards.assign(leaves.size(), 0.0);
        for (std::size_t c = 0; c < leaves.size(); ++c) {
            const std::vector<double>& leaf = predictions.at(leaves[c]);
            double error = 0.0;
            for (std::uint64_t j = 0; j < n; ++j) {
                const double v = j < leaf.size() ? leaf[j] : 0.0;
                const double t = static_cast<double>(y(j, s));
                const double d = v - t;
                error += squaredError ? d * d : std::fabs(d);
            }
            rewards[c] = -error;
        }
    };
    return reduceNode(nodeSamples, nodeChildren, reward, /*admitTiesWithBest=*/false);
}

void RegressionTaoAdapter::refreshLeaves(const NodeSampleLists& lists) {
    RegressionMorvaneTree& tree = *regressionTree;
    const std::vector<ShapeFunctionNode>& nodes = tree.nodes;
    const std::uint64_t m = tree.nOutputs;
    const arma::Mat<float>& y = *targets;
    const arma::Row<float>& w = *weightRow;
    struct RefreshedLeaf {
        std::size_t node;
        std::vector<double> prediction;
        std::vector<float> stats;  // empty under absolute error
    };
    // Every leaf is computed before any is written, so a failure leaves all of them as they were.
    std::vector<RefreshedLeaf> leaves;
    for (std::size_t n = 0; n < lists.size(); ++n) {
        // Only leaves are refreshed; entries for internal nodes are left as they are.
        if (!nodes.at(n).isLeaf) continue;
        const std::vector<std::uint64_t>& samples = lists[n];
        std::vector<double> prediction(m, 0.0);
        std::vector<float> stats;
        if (squaredError) {
            double W = 0.0;
            // W is the total weight of the leaf's samples, shared by every output's mean.
            for (const std::uint64_t s : samples) W += static_cast<double>(w(s));
            stats.reserve(2 * m);
            for (std::uint64_t j = 0; j < m; ++j) {
                double s1 = 0.0;
                double s2 = 0.0;
                TargetRange range;
                for (const std::uint64_t s : samples) {
                    const double t = static_cast<double>(y(j, s));
                    const double ws = static_cast<double>(w(s));
                    s1 += t * ws;
                    // s1 is the weighted sum of targets and s2 the weighted sum of squared
                    // targets. Both are kept as floats, two per output, as the leaf's regression
                    // statistics.
                    s2 += (t * ws) * t;
                    range.include(t, ws);
                }
                // Held within the targets' range, as the fit keeps its leaf means.
                prediction[j] = weightedMeanWithin(s1, W, range);
                stats.push_back(static_cast<float>(s1));
                stats.push_back(static_cast<float>(s2));
            }
        } else {
            // Under absolute error, each output's prediction is the weighted median of its targets
            // over the leaf's samples, and no sum statistics are kept.
            std::vector<float> values(samples.size());
            std::vector<float> weights(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i) weights[i] = w(samples[i]);
            for (std::uint64_t j = 0; j < m; ++j) {
                for (std::size_t i = 0; i < samples.size(); ++i) values[i] = y(j, samples[i]);
                prediction[j] = weightedMedian(values, weights).median;
            }
        }
        leaves.push_back({n, std::move(prediction), std::move(stats)});
    }
    // A tree without a prediction for every refreshed leaf is refused before any is written; the
    // leaves come in ascending order, so the last one has the largest id.
    if (!leaves.empty()) static_cast<void>(tree.leafPredictions.at(leaves.back().node));
    for (RefreshedLeaf& leaf : leaves) {
        const std::size_t n = leaf.node;
        tree.leafPredictions[n] = std::move(leaf.prediction);
        // The statistics and sample counts are written only where the tree has an entry for them.
        // leafPredictions needs no such test, because its size was checked above.
        if (n < tree.leafRegressionStats.size()) tree.leafRegressionStats[n] = std::move(leaf.stats);
        if (n < tree.leafNumSamples.size()) tree.leafNumSamples[n] = lists[n].size();
    }
}

void RegressionTaoAdapter::refreshRouterStatistics(ShapeFunctionNode& node,
                                                   const std::vector<std::uint64_t>& nodeSamples) {
    if (!node.innerDiscretizer) {
        throw std::runtime_error("RegressionTaoAdapter: accepted router has no discretizer");
    }
    arma::Row<unsigned long long> bins;
    binsOfSamples(*node.innerDiscretizer, *featureMatrix, nodeSamples, bins);
    const std::size_t B = node.binToPartition.size();
    const arma::Mat<float>& y = *targets;
    // Built aside: a failure leaves the node's previous statistics in place.
    std::vector<std::uint64_t> counts(B, 0);
    std::vector<double> binWeights(B, 0.0);
    BinStatsTable stats;
    // Under squared error, each bin holds two sums per output: weighted targets and weighted
    // squared targets. Under absolute error the table stays empty.
    if (squaredError) stats = BinStatsTable::zeros(B, std::vector<std::uint64_t>(y.n_rows, 2));
    for (std::size_t i = 0; i < nodeSamples.size(); ++i) {
        const std::uint64_t s = nodeSamples[i];
        const unsigned long long b = bins(i);
        if (b >= B) {
            throw std::runtime_error("RegressionTaoAdapter: accepted router bin out of range");
        }
        counts[b] += 1;
        const double w = static_cast<double>((*weightRow)(s));
        binWeights[b] += w;
        // For example, a sample of weight 2 and target 3 adds 6 to sums[0] and 18 to sums[1].
        if (squaredError) {
            for (arma::uword i = 0; i < y.n_rows; ++i) {
                const double t = static_cast<double>(y(i, s));
                const std::span<double> sums = stats.entries(b, i);
                sums[0] += t * w;
                sums[1] += (t * w) * t;
            }
        }
    }
    // splitClassCounts is cleared because regression keeps its per-bin figures in splitLeafStats.
    // The node is written only after every sample has been binned.
    node.splitBinSampleCounts = std::move(counts);
    node.splitBinWeights = std::move(binWeights);
    node.splitClassCounts = BinStatsTable();
    node.splitLeafStats = std::move(stats);
}

}  // namespace mrv::tao
