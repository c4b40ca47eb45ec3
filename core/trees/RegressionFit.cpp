/*
 * Trains a regression tree with one or more float outputs and per-sample weights, under squared or
 * absolute error. fit checks its inputs, clears the previous model and computes the root's
 * statistics, prediction and impurity. It then hands a working copy of the root to growOuterTree
 * with three callbacks. trySplitNode picks a router and branch assignment for a node, makeChildren
 * routes its samples and fills each child's statistics, and attachChildren links the children in.
 * Each per-node vector (leafRegressionStats, leafNumSamples, leafPredictions) gets one entry per
 * node in creation order, so an entry's index is the node's id. After growth, the sample lists are
 * dropped and the feature importances are normalised by totalGain.
 */
#include <cmath>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/DiscretizerFactory.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/ReusedBlocks.hpp"
#include "core/maths/WeightedMean.hpp"
#include "core/maths/WeightedMedian.hpp"
#include "core/trees/BranchingState.hpp"
#include "core/trees/ChildConstruction.hpp"
#include "core/trees/NodeTrainingRows.hpp"
#include "core/trees/OuterGrowth.hpp"
#include "core/trees/PresortedOrders.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"

namespace mrv {

namespace {

// [2o] = Σw·y and [2o+1] = Σw·y² of output o, narrowed from double.
std::vector<float> narrowedSums(const OutputStats& sums) {
    // The output is two floats per output. For example, two outputs give four slots: {Σw·y₀,
    // Σw·y₀², Σw·y₁, Σw·y₁²}.
    std::vector<float> stats(2 * sums.size());
    for (std::size_t o = 0; o < sums.size(); ++o) {
        stats[2 * o] = static_cast<float>(sums[o][0]);
        stats[2 * o + 1] = static_cast<float>(sums[o][1]);
    }
    return stats;
}

// Per output the weighted mean of the node's targets, held within their range.
std::vector<double> leafMeans(const arma::Mat<float>& y, const arma::uvec& samples,
                              const arma::Row<float>& weights, const OutputStats& sums,
                              double weight) {
    std::vector<double> means(sums.size(), 0.0);
    // The negated test catches a weight total of zero, a negative total and NaN. In each case
    // every output predicts 0.0.
    if (!(weight > 0.0)) return means;
    for (std::size_t o = 0; o < sums.size(); ++o) {
        // The node's targets and weights for this output are gathered so that weightedMeanWithin
        // can bound the double-precision Σw·y / weight quotient. The narrowed float sums are not
        // used here.
        TargetRange range;
        for (arma::uword i = 0; i < samples.n_elem; ++i) {
            const arma::uword s = samples[i];
            range.include(static_cast<double>(y(o, s)), static_cast<double>(weights(s)));
        }
        means[o] = weightedMeanWithin(sums[o][0], weight, range);
    }
    return means;
}

// Row o of y at the given sample columns, into a reused buffer.
void gatherTargets(const arma::Mat<float>& y, std::uint64_t o, const arma::uvec& samples,
                   std::vector<float>& out) {
    // Resizing an existing buffer lets one allocation serve every output of a node.
    out.resize(samples.n_elem);
    for (arma::uword i = 0; i < samples.n_elem; ++i) {
        out[i] = y(o, samples[i]);
    }
}

// Per output, the weighted median of the samples' targets (predictions) and the sum over
// outputs of the mean absolute deviations about them (impurity).
double absoluteErrorStats(const arma::Mat<float>& y, std::uint64_t outputs,
                          const arma::uvec& samples, const arma::Row<float>& weights,
                          std::vector<double>* predictions) {
    // The node's weights are gathered once and shared by all outputs. The span ws views w, so w
    // must outlive the loop.
    const arma::Row<float> w = gatherByIndex(weights, samples);
    const std::span<const float> ws(w.memptr(), w.n_elem);
    std::vector<float> targets;
    double impurity = 0.0;
    // predictions is null when only the impurity is wanted, as in impurityAtNode. Otherwise it
    // ends with exactly one median per output.
    if (predictions != nullptr) predictions->assign(outputs, 0.0);
    for (std::uint64_t o = 0; o < outputs; ++o) {
        gatherTargets(y, o, samples, targets);
        const WeightedMedianResult r = weightedMedian(targets, ws);
        if (predictions != nullptr) (*predictions)[o] = r.median;
        // Deviations are summed over the outputs, not averaged. For example, two outputs with
        // deviations 0.5 and 1.5 give an impurity of 2.0.
        impurity += r.meanAbsoluteDeviation;
    }
    return impurity;
}

// Regression has no classes, so the branch search gets this empty list.
const std::vector<std::uint64_t> kNoClasses;

}  // namespace

// Assignment of the fit's state starts only after the four input checks pass. rng is reseeded from
// randomState, so every fit with the same randomState starts from the same generator state.
void RegressionMorvaneTree::fit(const arma::Mat<float>& X, const arma::Mat<float>& y,
                                const arma::Row<float>& weights,
                                const std::vector<FeatureInfo>& features) {
    // Every check runs before anything is changed, so a refused fit leaves the previous model
    // exactly as it was. Targets are not checked: any float is accepted.
    if (X.n_cols != y.n_cols) {
        throw std::invalid_argument("RegressionMorvaneTree::fit: X.n_cols must match y.n_cols");
    }
    if (y.n_rows == 0) {
        throw std::invalid_argument(
            "RegressionMorvaneTree::fit: y must have at least one output (row)");
    }
    if (X.n_rows == 0) {
        throw std::invalid_argument(
            "RegressionMorvaneTree::fit: X must have at least one feature (row)");
    }
    // Each row of y is one output, and each column is one sample matching a column of X.
    const std::uint64_t outputs = y.n_rows;
    if (weights.n_elem != X.n_cols) {
        throw std::invalid_argument(
            "RegressionMorvaneTree::fit: sample_weights length must match number of samples");
    }

    nOutputs = outputs;
    sampleWeights = weights;
    featureInfos = features;
    rng.seed(randomState);

    const arma::uword numFeatures = featureInfos.size();
    // Assigning fresh empty vectors discards the previous fit's nodes and per-node data, so the
    // new fit's vectors start at index 0.
    nodes = std::vector<ShapeFunctionNode>();
    childIndices = std::vector<std::vector<std::uint64_t>>();
    leafRegressionStats = std::vector<std::vector<float>>();
    leafNumSamples = std::vector<std::uint64_t>();
    leafPredictions = std::vector<std::vector<double>>();
    // fitted stays false until the very end, so a throw during growth leaves the model marked
    // unfitted.
    fitted = false;
    importanceAccumulator.zeros(numFeatures);
    totalGain = 0.0;
    featureImportance_.reset();

    // Absolute-error splitters build a wavelet tree per feature and node; its large arena
    // passes from one to the next instead of through the kernel.
    const BlockReuseScope reuseBlocks;
    // The root starts as a leaf that holds every sample index from 0 to n−1, in order.
    const arma::uword n = X.n_cols;
    ShapeFunctionNode root;
    root.depth = 0;
    root.id = 0;
    root.isLeaf = true;
    root.gain = 0.0;
    root.numChildren = numPartitions;
    root.samples.set_size(n);
    for (arma::uword s = 0; s < n; ++s) {
        root.samples[s] = s;
    }
    // Entry 0 of each per-node vector belongs to the root, which gets id 0.
    if (criterion == LearningCriterion::SquaredError) {
        OutputStats sums;
        double weight = 0.0;
        nodeSquaredErrorStats(y, root, sums, weight);
        leafRegressionStats.push_back(narrowedSums(sums));
        leafNumSamples.push_back(n);
        leafPredictions.push_back(leafMeans(y, root.samples, sampleWeights, sums, weight));
        root.impurity = varianceFromSums(sums, weight);
    } else {
        // One pass gives both the medians and impurityAtNode's sum of deviations.
        std::vector<double> medians;
        root.impurity = absoluteErrorStats(y, nOutputs, root.samples, sampleWeights, &medians);
        // An empty stats entry keeps leafRegressionStats one entry per node under AbsoluteError.
        leafRegressionStats.emplace_back();
        leafNumSamples.push_back(n);
        leafPredictions.push_back(std::move(medians));
    }
    // The stored root never needs the sample list: only the loop's copy is split.
    {
        arma::uvec held;
        // The swap moves the n indices out instead of copying them. Afterwards the stored node is
        // empty and the loop's root again holds the full list.
        held.swap(root.samples);
        nodes.push_back(root);
        root.samples.swap(held);
    }
    // The root gets an empty child list, matching its slot in nodes.
    childIndices.emplace_back();
    rootIndex = 0;

    // Dropped with the fit, whether it ends or throws.
    PresortedOrders presorted(X, featureInfos);
    // The split step gets the presorted feature orders. The child step only needs y, because
    // children take their samples from the parent's routing.
    growOuterTree(
        growthConfig, root, presorted,
        [&](ShapeFunctionNode& node, std::uint64_t minLeafSize) {
            return trySplitNode(node, minLeafSize, X, y, &presorted);
        },
        [&](ShapeFunctionNode& node) { return makeChildren(node, y); },
        [this](ShapeFunctionNode& node, std::vector<ShapeFunctionNode>& children) { attachChildren(node, children); });

    // Sample lists and bins are needed only while growing, so they are released from every stored
    // node.
    for (ShapeFunctionNode& node : nodes) {
        node.samples.reset();
        node.sampleBins = std::vector<std::uint64_t>();
    }
    featureImportance_.zeros(numFeatures);
    // With no total gain, all importances stay zero and no division by zero occurs.
    if (totalGain > 0.0) {
        for (arma::uword f = 0; f < numFeatures; ++f) {
            featureImportance_[f] = importanceAccumulator[f] / totalGain;
        }
    }
    // The model is marked fitted only after growth and the importances are complete.
    fitted = true;
}

double RegressionMorvaneTree::impurityAtNode(const arma::Mat<float>& y,
                                             const ShapeFunctionNode& node) const {
    // The constructor refuses any criterion other than these two, so the default branch throws
    // only if criterion changes afterwards.
    switch (criterion) {
        case LearningCriterion::SquaredError: {
            OutputStats sums;
            double weight = 0.0;
            nodeSquaredErrorStats(y, node, sums, weight);
            return varianceFromSums(sums, weight);
        }
        case LearningCriterion::AbsoluteError:
            // A null predictions pointer makes this compute the impurity alone, without storing
            // medians.
            return absoluteErrorStats(y, nOutputs, node.samples, sampleWeights, nullptr);
        default:
            throw std::invalid_argument("RegressionMorvaneTree::impurityAtNode: invalid criterion");
    }
}

void RegressionMorvaneTree::nodeSquaredErrorStats(const arma::Mat<float>& y,
                                                  const ShapeFunctionNode& node,
                                                  OutputStats& sums, double& weight) const {
    // Assigning here resets sums and weight, so callers such as makeChildren can reuse one
    // OutputStats across nodes. The outer vector is resized to nOutputs.
    sums.assign(nOutputs, std::vector<double>{0.0, 0.0});
    weight = 0.0;
    for (arma::uword i = 0; i < node.samples.n_elem; ++i) {
        const arma::uword s = node.samples[i];
        const double w = static_cast<double>(sampleWeights(s));
        weight += w;
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            const double target = static_cast<double>(y(o, s));
            sums[o][0] += target * w;
            // The product is grouped as (y·w)·y, the same grouping squaredErrorJoint uses.
            sums[o][1] += (target * w) * target;
        }
    }
}

bool RegressionMorvaneTree::trySplitNode(ShapeFunctionNode& node, std::uint64_t minLeafSize,
                                         const arma::Mat<float>& X, const arma::Mat<float>& y,
                                         const PresortedOrders* presorted) {
    const double epsilon = growthConfig.epsilon;
    // Recomputed from the samples, as the child step computed it; this is the value the node keeps.
    node.impurity = impurityAtNode(y, node);
    const std::uint64_t m = node.samples.n_elem;
    // The node stays a leaf when fewerThanTwice(m, minLeafSize) holds or its impurity is already
    // within epsilon. resetToLeaf clears any split, and false tells the loop to stop here.
    if (fewerThanTwice(m, minLeafSize) || node.impurity <= epsilon) {
        node.resetToLeaf();
        return false;
    }

    // Every router trained here numbers samples by their position in these copies.
    NodeTrainingRows rows(X, node.samples, presorted);
    // Column i of yn, and entry i of wn, belongs to node.samples[i]. Routers and branch searches
    // use these positions.
    const arma::Mat<float> yn = y.cols(node.samples);
    const arma::Row<float> wn = gatherByIndex(sampleWeights, node.samples);
    const arma::Row<float>& presortedWeights = NodeTrainingRows::presortedWeights(wn);

    // Every feature id from 0 to F−1 is offered, and featureBagging chooses which ones are tried.
    // It may draw from rng.
    std::vector<std::uint64_t> candidateIds(featureInfos.size());
    std::iota(candidateIds.begin(), candidateIds.end(), std::uint64_t{0});
    const std::vector<std::uint64_t> tried = featureBagging(candidateIds, rng);

    const bool absoluteError = criterion == LearningCriterion::AbsoluteError;
    // Only the absolute-error search reads the node's targets and weights. Under squared error
    // these stay null.
    const arma::Mat<float>* ysub = absoluteError ? &yn : nullptr;
    const arma::Row<float>* wsub = absoluteError ? &wn : nullptr;

    ShapeBestBranchingState best;
    const bool pairwise = pairwiseCandidates > 0;
    std::vector<SingleFeatureCandidate> candidates;
    // record lets the adopt step store bin statistics according to the criterion.
    const RecordBestBranchingFn record = [this](ShapeBestBranchingState& state,
                                                const ShapeBranchAssignmentSearchResult& result,
                                                PerBinStats binStats) {
        recordBestBranching(state, result, std::move(binStats));
    };

    for (const std::uint64_t f : tried) {
        const FeatureInfo& info = featureInfos.at(f);
        // Each tried feature gets a fresh router. Ownership passes to offerSearchResult together
        // with the search result.
        std::unique_ptr<RegressionDiscretizer> router =
            makeRegressionDiscretizerForFeature(criterion, info);
        // rows.train is given two training paths: one from the feature's presorted order at this
        // node, and one from a gathered feature matrix. Both use innerParams, and both take the
        // node's targets and weights.
        rows.train(
            *router, info,
            [&](const PresortedFeature& sorted) {
                router->TrainPresorted(sorted, yn, innerParams.minLeafSize, innerParams.minGainSplit,
                                       innerParams.maxDepth, innerParams.maxLeafNodes, presortedWeights);
            },
            [&](const arma::Mat<float>& Xn, const FeatureInfo& trainedInfo) {
            router->TrainOnFeature(trainedInfo, Xn, yn, innerParams.minLeafSize, innerParams.minGainSplit,
                                   innerParams.maxDepth, innerParams.maxLeafNodes, wn);
        });
        // A router with fewer than two leaves cannot separate samples. With pairs enabled, it
        // still enters the candidate list as unsplittable so that it can join a pair.
        if (router->numLeaves() < 2) {
            if (pairwise) appendUnsplittableCandidate(candidates, f, node.impurity, m);
            continue;
        }
        const ShapeBranchAssignmentSearchResult result = searchShapeBranchAssignmentFromDiscretizer(
            *router, criterion, node.impurity, numPartitions, outerParams, cdParams, epsilon, rng,
            false, kNoClasses, nOutputs, ysub, wsub, m, true);
        // The candidate list is passed only when pairwise search is on. Otherwise the search
        // result competes alone for best.
        offerSearchResult(result, best, f, m, node.impurity, info.indices, std::move(router), epsilon,
                          pairwise ? &candidates : nullptr);
    }

    std::vector<PairSpec> pairs;
    // A pair needs at least two single-feature candidates.
    if (pairwise && candidates.size() >= 2) {
        pairs = searchFeaturePairs(candidates, rows.fullMatrix(), yn, wn, node.impurity, best);
    }
    // If no candidate is adopted, the node is reset to a leaf and the loop is told not to split
    // it.
    if (!adoptBestOrResetToLeaf(node, best, m, record, std::move(pairs), epsilon)) return false;
    // Per-bin statistics are kept only under SquaredError, and makeChildren checks their count
    // against splitBinWeights. Regression has no class counts, so those are cleared.
    node.splitLeafStats = absoluteError ? PerBinStats() : std::move(best.binStats);
    node.splitClassCounts = PerBinStats();
    return true;
}

void RegressionMorvaneTree::recordBestBranching(ShapeBestBranchingState& best,
                                                const ShapeBranchAssignmentSearchResult&,
                                                PerBinStats binStats) const {
    // The search result is not read here; only the criterion decides what is kept.
    if (criterion == LearningCriterion::SquaredError) {
        best.binStats = std::move(binStats);
    } else {
        best.binStats = PerBinStats();
    }
}

std::vector<ShapeFunctionNode> RegressionMorvaneTree::makeChildren(ShapeFunctionNode& node,
                                                                   const arma::Mat<float>& y) {
    // Each partition holds the parent's sample indices that its router sends to that child.
    std::vector<arma::uvec> partitions = routeSamplesToPartitions(node);
    std::vector<ShapeFunctionNode> children =
        makeChildNodes(node, std::move(partitions), numPartitions);

    if (criterion == LearningCriterion::SquaredError) {
        // The check runs before any per-node vector grows, so a mismatch throws without adding
        // partial entries.
        if (node.splitLeafStats.size() != node.splitBinWeights.size()) {
            throw std::runtime_error(
                "RegressionMorvaneTree::fit: splitBinWeights / splitLeafStats size mismatch");
        }
        // Summed over each child's own samples in the order it holds them, as the root's are:
        // sums of the bins' sums would carry whatever the router's sweeps left in them.
        OutputStats sums;
        double weight = 0.0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // sums and weight are reset inside nodeSquaredErrorStats for each child.
            nodeSquaredErrorStats(y, children[i], sums, weight);
            leafRegressionStats.push_back(narrowedSums(sums));
            leafPredictions.push_back(leafMeans(y, children[i].samples, sampleWeights, sums, weight));
            children[i].impurity = varianceFromSums(sums, weight);
        }
    } else {
        // The medians give each child's prediction. The matching empty stats entry keeps
        // leafRegressionStats aligned.
        for (ShapeFunctionNode& child : children) {
            std::vector<double> medians;
            child.impurity =
                absoluteErrorStats(y, nOutputs, child.samples, sampleWeights, &medians);
            leafPredictions.push_back(std::move(medians));
            leafRegressionStats.emplace_back();
        }
    }
    // Each per-node vector gains one entry per child, at the id the attach step gives it.
    for (ShapeFunctionNode& child : children) {
        child.isLeaf = true;
        leafNumSamples.push_back(child.samples.n_elem);
    }
    return children;
}

void RegressionMorvaneTree::attachChildren(ShapeFunctionNode& node,
                                           std::vector<ShapeFunctionNode>& children) {
    attachChildNodes(*this, node, children);
}

}  // namespace mrv
