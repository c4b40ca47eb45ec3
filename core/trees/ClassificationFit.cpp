/*
 * Fits the classification tree. It validates the inputs, clears the previous model, and sums the
 * root's weighted class counts per output. It then grows the tree through growOuterTree with three
 * callbacks: trySplitNode picks the best router for a node, makeChildren routes the node's samples
 * and builds each child's class counts, and attachChildren stores node and children. classCounts
 * is indexed by node id, so entries must be pushed in the same order in which the attach step
 * hands out ids. Finally, feature importances are the accumulated gains divided by the total gain.
 */
#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/branching/BranchSearch.hpp"
#include "core/discretizers/DiscretizerFactory.hpp"
#include "core/maths/Impurity.hpp"
#include "core/trees/BranchingState.hpp"
#include "core/trees/ChildConstruction.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/NodeTrainingRows.hpp"
#include "core/trees/OuterGrowth.hpp"
#include "core/trees/PresortedOrders.hpp"

namespace mrv {

void ClassificationMorvaneTree::fit(const arma::Mat<float>& X, const arma::Mat<unsigned long long>& y,
                                    const arma::Row<float>& weights,
                                    const std::vector<FeatureInfo>& features) {
    // Every check runs before anything is changed, so a refused fit leaves the previous model
    // exactly as it was.
    if (X.n_cols != y.n_cols) {
        throw std::invalid_argument("ClassificationMorvaneTree::fit: X.n_cols must match y.n_cols");
    }
    if (y.n_rows == 0) {
        throw std::invalid_argument(
            "ClassificationMorvaneTree::fit: y must have at least one output (row)");
    }
    if (X.n_rows == 0) {
        throw std::invalid_argument(
            "ClassificationMorvaneTree::fit: X must have at least one feature (row)");
    }
    const std::uint64_t outputs = y.n_rows;
    std::vector<std::uint64_t> perOutput;
    // A single class count applies to every output: numClasses {3} with two outputs gives {3, 3}.
    if (numClasses.size() == 1) {
        perOutput.assign(outputs, numClasses[0]);
    } else if (numClasses.size() != outputs) {
        throw std::invalid_argument(
            "ClassificationMorvaneTree::fit: numClasses length must be 1 or match y.n_rows");
    } else {
        perOutput = numClasses;
    }
    // Labels are unsigned, so only the upper bound needs checking. Every check finishes before any
    // member is assigned.
    for (arma::uword s = 0; s < y.n_cols; ++s) {
        const unsigned long long* labels = y.colptr(s);
        for (std::uint64_t o = 0; o < outputs; ++o) {
            if (labels[o] >= perOutput[o]) {
                throw std::invalid_argument("ClassificationMorvaneTree::fit: label >= numClasses");
            }
        }
    }
    if (weights.n_elem != X.n_cols) {
        throw std::invalid_argument(
            "ClassificationMorvaneTree::fit: sample_weights length must match number of samples");
    }

    nOutputs = outputs;
    classesPerOutput = std::move(perOutput);
    sampleWeights = weights;
    featureInfos = features;
    // The generator is reseeded on each fit, so feature bagging and the branch searches start from
    // the same seed every time.
    rng.seed(randomState);

    const arma::uword numFeatures = featureInfos.size();
    // Assigning fresh empty containers drops the previous model's storage. If growth throws from
    // here on, the model stays cleared with fitted false.
    nodes = std::vector<ShapeFunctionNode>();
    childIndices = std::vector<std::vector<std::uint64_t>>();
    classCounts = std::vector<std::vector<std::vector<double>>>();
    fitted = false;
    importanceAccumulator.zeros(numFeatures);
    totalGain = 0.0;
    featureImportance_.reset();

    const arma::uword n = X.n_cols;
    ShapeFunctionNode root;
    root.depth = 0;
    root.id = 0;
    root.isLeaf = true;
    root.gain = 0.0;
    root.numChildren = numPartitions;
    std::vector<std::vector<double>> rootCounts = makeEmptyClassCounts();
    // Sums each sample's weight into its label's slot for every output. For example, weights {1,
    // 2} with labels {0, 1} and two classes give {1, 2}.
    for (arma::uword s = 0; s < n; ++s) {
        const double w = static_cast<double>(sampleWeights[s]);
        const unsigned long long* labels = y.colptr(s);
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            rootCounts[o][labels[o]] += w;
        }
    }
    classCounts.push_back(std::move(rootCounts));
    root.impurity = impurityForClassCounts(classCounts[0]);
    // The stored root never needs the sample list: only the loop's copy is split.
    nodes.push_back(root);
    childIndices.emplace_back();
    rootIndex = 0;
    // The list 0..n−1 is built only after the root was pushed, so the stored copy never carries
    // it.
    root.samples.set_size(n);
    for (arma::uword s = 0; s < n; ++s) {
        root.samples[s] = s;
    }

    // Dropped with the fit, whether it ends or throws.
    PresortedOrders presorted(X, featureInfos);
    growOuterTree(
        growthConfig, root, presorted,
        [&](ShapeFunctionNode& node, std::uint64_t minLeafSize) {
            return trySplitNode(node, minLeafSize, X, y, &presorted);
        },
        [&](ShapeFunctionNode& node) { return makeChildren(node, y); },
        [this](ShapeFunctionNode& node, std::vector<ShapeFunctionNode>& children) { attachChildren(node, children); });

    // Growth can leave sample lists or bins on stored nodes; these are cleared so the fitted model
    // keeps none.
    for (ShapeFunctionNode& node : nodes) {
        node.samples.reset();
        node.sampleBins = std::vector<std::uint64_t>();
    }
    featureImportance_.zeros(numFeatures);
    // When nothing was split, the total gain is 0 and every importance stays zero instead of being
    // divided by zero.
    if (totalGain > 0.0) {
        for (arma::uword f = 0; f < numFeatures; ++f) {
            featureImportance_[f] = importanceAccumulator[f] / totalGain;
        }
    }
    fitted = true;
}

double ClassificationMorvaneTree::impurityForClassCounts(
    const std::vector<std::vector<double>>& counts) const {
    switch (criterion) {
        case LearningCriterion::Gini:
            return giniOfClassCounts(counts);
        case LearningCriterion::Entropy:
            return entropyOfClassCounts(counts);
        // Any criterion other than Gini or Entropy is refused here.
        default:
            throw std::runtime_error(
                "ClassificationMorvaneTree::impurityForClassCounts: invalid criterion");
    }
}

std::vector<std::vector<double>> ClassificationMorvaneTree::makeEmptyClassCounts() const {
    std::vector<std::vector<double>> counts(nOutputs);
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        counts[o].assign(classesPerOutput.at(o), 0.0);
    }
    return counts;
}

bool ClassificationMorvaneTree::trySplitNode(ShapeFunctionNode& node, std::uint64_t minLeafSize,
                                             const arma::Mat<float>& X,
                                             const arma::Mat<unsigned long long>& y,
                                             const PresortedOrders* presorted) {
    const double epsilon = growthConfig.epsilon;
    node.impurity = impurityForClassCounts(classCounts.at(node.id));
    const std::uint64_t m = node.samples.n_elem;
    // A node too small to give two leaves of minLeafSize, or already within epsilon of pure, stays
    // a leaf. For example, m = 9 and minLeafSize = 5 give 9 − 5 = 4 < 5, so the node stays a leaf.
    if (fewerThanTwice(m, minLeafSize) || node.impurity <= epsilon) {
        node.resetToLeaf();
        return false;
    }

    // Every router trained here numbers samples by their position in these copies.
    NodeTrainingRows rows(X, node.samples, presorted);
    const arma::Mat<unsigned long long> yn = y.cols(node.samples);
    const arma::Row<float> wn = gatherByIndex(sampleWeights, node.samples);
    const arma::Row<float>& presortedWeights = NodeTrainingRows::presortedWeights(wn);
    // Every label was checked against its class count when the fit began.
    std::vector<std::uint8_t> labelBytes;
    // Byte labels are built only for the presorted path with one output of at most 256 classes, so
    // every label (at most 255) fits in one byte.
    if (presorted != nullptr && presorted->entered() && yn.n_rows == 1 && classesPerOutput.size() == 1 &&
        classesPerOutput[0] <= 256) {
        labelBytes.resize(m);
        for (std::uint64_t i = 0; i < m; ++i) labelBytes[i] = static_cast<std::uint8_t>(yn[i]);
    }

    std::vector<std::uint64_t> candidateIds(featureInfos.size());
    std::iota(candidateIds.begin(), candidateIds.end(), std::uint64_t{0});
    // featureBagging draws the tried features from all feature ids using the tree's generator.
    const std::vector<std::uint64_t> tried = featureBagging(candidateIds, rng);

    ShapeBestBranchingState best;
    const bool pairwise = pairwiseCandidates > 0;
    std::vector<SingleFeatureCandidate> candidates;
    const RecordBestBranchingFn record = [this](ShapeBestBranchingState& state,
                                                const ShapeBranchAssignmentSearchResult& result,
                                                PerBinStats binStats) {
        recordBestBranching(state, result, std::move(binStats));
    };

    for (const std::uint64_t f : tried) {
        const FeatureInfo& info = featureInfos.at(f);
        std::unique_ptr<ClassificationDiscretizer> router =
            makeClassificationDiscretizerForFeature(criterion, info);
        // rows.train receives two ways to train the router: from a presorted feature, or from a
        // matrix of the node's rows. Both use the inner parameters and the node's weights.
        rows.train(
            *router, info,
            [&](const PresortedFeature& sorted) {
                // The presorted feature is copied so that the byte labels are attached only to
                // this router's view of it.
                PresortedFeature withBytes = sorted;
                if (!labelBytes.empty()) withBytes.labelBytes = labelBytes.data();
                router->TrainPresorted(withBytes, yn, classesPerOutput, innerParams.minLeafSize,
                                       innerParams.minGainSplit, innerParams.maxDepth, innerParams.maxLeafNodes,
                                       presortedWeights);
            },
            [&](const arma::Mat<float>& Xn, const FeatureInfo& trainedInfo) {
            router->TrainOnFeature(trainedInfo, Xn, yn, classesPerOutput, innerParams.minLeafSize,
                                   innerParams.minGainSplit, innerParams.maxDepth, innerParams.maxLeafNodes, wn);
        });
        // A router with fewer than two leaves cannot branch the node. When pairs are searched, it
        // is still recorded so that the pair ranking sees every tried feature.
        if (router->numLeaves() < 2) {
            if (pairwise) appendUnsplittableCandidate(candidates, f, node.impurity, m);
            continue;
        }
        const ShapeBranchAssignmentSearchResult result = searchShapeBranchAssignmentFromDiscretizer(
            *router, criterion, node.impurity, numPartitions, outerParams, cdParams, epsilon, rng,
            true, classesPerOutput, nOutputs, nullptr, nullptr, 0, true);
        // The router is handed over here and not read afterwards in this loop.
        offerSearchResult(result, best, f, m, node.impurity, info.indices, std::move(router), epsilon,
                          pairwise ? &candidates : nullptr);
    }

    std::vector<PairSpec> pairs;
    // A pair needs at least two tried features.
    if (pairwise && candidates.size() >= 2) {
        pairs = searchFeaturePairs(candidates, rows.fullMatrix(), yn, wn, node.impurity, best);
    }
    // On success, the per-bin class counts that record stored in best move into the node, and
    // splitLeafStats is left empty for this tree.
    if (!adoptBestOrResetToLeaf(node, best, m, record, std::move(pairs), epsilon)) return false;
    node.splitClassCounts = std::move(best.binStats);
    node.splitLeafStats = PerBinStats();
    return true;
}

void ClassificationMorvaneTree::recordBestBranching(ShapeBestBranchingState& best,
                                                    const ShapeBranchAssignmentSearchResult&,
                                                    PerBinStats binStats) const {
    // Only the statistics are kept; the search result goes unused.
    best.binStats = std::move(binStats);
}

std::vector<ShapeFunctionNode> ClassificationMorvaneTree::makeChildren(ShapeFunctionNode& node,
                                                                       const arma::Mat<unsigned long long>& y) {
    std::vector<arma::uvec> partitions = routeSamplesToPartitions(node);
    // splitClassCounts holds one entry per bin, so it must match the map's length.
    if (node.splitClassCounts.size() != node.binToPartition.size()) {
        throw std::runtime_error(
            "ClassificationMorvaneTree::fit: splitClassCounts / binToPartition size mismatch");
    }
    std::vector<ShapeFunctionNode> children =
        makeChildNodes(node, std::move(partitions), numPartitions);

    // Summed over each child's own samples as the root's are: sums of the bins' counts would
    // carry whatever the router's sweeps left in them.
    for (ShapeFunctionNode& child : children) {
        // Counts come from the child's own samples, with each label bounds-checked through at().
        std::vector<std::vector<double>> counts = makeEmptyClassCounts();
        for (arma::uword i = 0; i < child.samples.n_elem; ++i) {
            const arma::uword s = child.samples[i];
            const double w = static_cast<double>(sampleWeights(s));
            for (std::uint64_t o = 0; o < nOutputs; ++o) {
                counts[o].at(y(o, s)) += w;
            }
        }
        child.impurity = impurityForClassCounts(counts);
        child.isLeaf = true;
        // Its index is the id the attach step gives this child.
        classCounts.push_back(std::move(counts));
    }
    return children;
}

void ClassificationMorvaneTree::attachChildren(ShapeFunctionNode& node,
                                               std::vector<ShapeFunctionNode>& children) {
    attachChildNodes(*this, node, children);
}

}  // namespace mrv
