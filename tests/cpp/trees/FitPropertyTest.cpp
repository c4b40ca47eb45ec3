// Fits on small random data (duplicates, missing values, uneven integer weights) checked against
// a direct walk of the stored nodes and against the training samples that reach each node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/discretizers/UnivariateThresholds.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::MorvaneTree;
using mrv::RegressionMorvaneTree;
using mrv::ShapeFunctionNode;
using mrv::test::flat;
using mrv::test::TreeOptions;

// Lower bound for the gain of every internal node: a split whose gain is zero or only rounding
// noise near 1 fails the check in expectWellFormed.
constexpr double kEps = 0x1p-52;

// Features and outputs are rows and samples are columns; w holds one weight per sample, so all
// four members share the column count n.
struct RandomData {
    arma::Mat<float> X;
    arma::Mat<unsigned long long> labels;
    arma::Mat<float> targets;
    arma::Row<float> w;
};

// Few distinct values per feature, about one value in ten missing, weights 1 to 3 (so every
// weighted sum below is exact). Labels depend on the features, so trees grow several levels.
RandomData randomData(std::uint64_t seed, arma::uword features, arma::uword n, arma::uword outputs) {
    std::mt19937_64 engine(seed);
    // Each call takes the next engine draw modulo r, giving a value in [0, r); the order of the
    // calls below therefore fixes the data produced by a seed.
    auto uniform = [&](std::uint64_t r) { return static_cast<std::uint64_t>(engine() % r); };
    RandomData d;
    d.X.set_size(features, n);
    d.labels.set_size(outputs, n);
    d.targets.set_size(outputs, n);
    d.w.set_size(n);
    for (arma::uword s = 0; s < n; ++s) {
        for (arma::uword f = 0; f < features; ++f) {
            // A draw of 0 out of 10 makes the value missing; only then is no second draw taken, so
            // later values depend on which cells came out missing.
            d.X(f, s) = uniform(10) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                         : static_cast<float>(uniform(8));
        }
        for (arma::uword o = 0; o < outputs; ++o) {
            // Output o follows feature o % features, and a missing value counts as 3. Example: x =
            // 7 gives 7 / 3 = 2, so the label is 2, or (2 + 1) % 3 = 0 when the noise draw is 0
            // (one chance in five).
            const float x = std::isnan(d.X(o % features, s)) ? 3.0f : d.X(o % features, s);
            const std::uint64_t noise = uniform(5);
            d.labels(o, s) = (static_cast<std::uint64_t>(x) / 3 + (noise == 0 ? 1 : 0)) % 3;
            // x squared less 0, 4 or 8; with x at most 7 these are small integers that float holds
            // exactly.
            d.targets(o, s) = x * x - 4.0f * static_cast<float>(uniform(3));
        }
        // Weight 1, 2 or 3, so the weighted class counts and target sums compared with EXPECT_EQ
        // carry no rounding.
        d.w[s] = static_cast<float>(1 + uniform(3));
    }
    return d;
}

// The reference walk: the router's bin from its thresholds (a non-finite value goes to the
// missing bin after the leaf bins), then the node's map and child table.
std::uint64_t referenceLeaf(const MorvaneTree& tree, const arma::Mat<float>& X, arma::uword s) {
    // Every index goes through at(), so an out-of-range root or child index throws instead of
    // reading past the vectors.
    std::uint64_t a = tree.rootIndex;
    while (!tree.nodes.at(a).isLeaf) {
        const ShapeFunctionNode& node = tree.nodes[a];
        // Only threshold routers can be replayed; any other router records a failure and the walk
        // stops at that internal node.
        const auto* thresholds = dynamic_cast<const mrv::UnivariateThresholds*>(node.innerDiscretizer.get());
        EXPECT_NE(thresholds, nullptr);
        if (thresholds == nullptr) return a;
        const std::vector<double>& bounds = thresholds->thresholds();
        const float x = X(node.routingFeatures.at(0), s);
        // The bin is the first bound that is not below x, and bounds.at throws for a finite x
        // above every bound. Example: with bounds {1, 4}, x = 1 goes to bin 0, x = 3 to bin 1 and
        // NaN to bin 2.
        std::uint64_t bin = bounds.size();
        if (std::isfinite(x)) {
            bin = 0;
            while (bounds.at(bin) < static_cast<double>(x)) ++bin;
        }
        // The node's map turns the bin into a partition, and the partition indexes the node's list
        // of children.
        a = tree.childIndices.at(a).at(node.binToPartition.at(bin));
    }
    return a;
}

// Structure every fitted tree has, whatever the data.
void expectWellFormed(const MorvaneTree& tree, std::uint64_t features) {
    // An ASSERT failure returns from this void helper, so the indexing below never runs on an
    // unfitted tree.
    ASSERT_TRUE(tree.fitted);
    ASSERT_EQ(tree.childIndices.size(), tree.nodes.size());
    double gains = 0.0;
    for (std::uint64_t k = 0; k < tree.nodes.size(); ++k) {
        const ShapeFunctionNode& node = tree.nodes[k];
        EXPECT_EQ(node.id, k);
        // Per-node sample buffers must be empty once the fit has finished.
        EXPECT_TRUE(node.samples.is_empty());
        EXPECT_TRUE(node.sampleBins.empty());
        if (node.isLeaf) {
            EXPECT_TRUE(tree.childIndices[k].empty());
            EXPECT_FALSE(node.innerDiscretizer);
            continue;
        }
        // Gain, child count and child table are checked only for internal nodes, since leaves left
        // the loop above.
        EXPECT_GT(node.gain, kEps);
        EXPECT_GE(node.numChildren, 2u);
        EXPECT_LE(node.numChildren, tree.numPartitions);
        ASSERT_EQ(tree.childIndices[k].size(), node.numChildren);
        for (const std::uint64_t child : tree.childIndices[k]) {
            // Children have larger ids than their parent and sit one level deeper, so following
            // child links can never loop.
            EXPECT_GT(child, k);
            EXPECT_EQ(tree.nodes.at(child).depth, node.depth + 1);
        }
        EXPECT_EQ(node.binToPartition.size(), node.splitBinWeights.size());
        EXPECT_EQ(node.binToPartition.size(), node.splitBinSampleCounts.size());
        gains += node.gain;
    }
    // totalGain must equal the sum of the internal nodes' gains, up to 1e-12.
    EXPECT_NEAR(tree.totalGain, gains, 1e-12);
    const arma::Col<double>& importance = tree.featureImportance();
    ASSERT_EQ(importance.n_elem, features);
    double sum = 0.0;
    for (const double v : importance) {
        EXPECT_GE(v, 0.0);
        sum += v;
    }
    // Importances are normalised to sum to 1 when any gain exists, and are all zero otherwise.
    if (tree.totalGain > 0.0) {
        EXPECT_NEAR(sum, 1.0, 1e-12);
    } else {
        EXPECT_EQ(sum, 0.0);
    }
}

// Depth-first growth (no budget, no minimum gain) expands every pushed node, the last pushed
// first: replaying a stack over the stored children must meet the internal nodes in the order
// in which their children were numbered.
void expectDepthFirstOrder(const MorvaneTree& tree) {
    // Starts from node 0, which must be internal: a tree with a single leaf fails the ASSERT
    // inside the loop.
    std::vector<std::uint64_t> stack{0};
    std::uint64_t nextId = 1;
    while (!stack.empty()) {
        const std::uint64_t a = stack.back();
        stack.pop_back();
        ASSERT_FALSE(tree.nodes[a].isLeaf);
        // Each popped node's first child must carry the next unused id, so children get
        // consecutive ids at the moment their parent is expanded.
        ASSERT_EQ(tree.childIndices[a].front(), nextId);
        nextId += tree.childIndices[a].size();
        for (const std::uint64_t child : tree.childIndices[a]) {
            // Children are pushed in order, so the last one is expanded first. Example: if root 0
            // has internal children 1 and 2, node 2 is popped next and its children are numbered
            // from 3.
            if (!tree.nodes[child].isLeaf) stack.push_back(child);
        }
    }
    // Every id was handed out by some expansion, so no node is unreachable from the root.
    EXPECT_EQ(nextId, tree.nodes.size());
}

// A maxLeafNodes of 0 means no leaf budget; only those cases run the depth-first order check.
struct PropertyCase {
    std::uint64_t seed;
    std::uint64_t numPartitions;
    std::uint64_t maxLeafNodes;
    bool smartInit;
    bool sqrtBagging;
};

// Produces test names such as seed4_k2_leaves6_smart_sqrt.
std::string caseName(const ::testing::TestParamInfo<PropertyCase>& info) {
    const PropertyCase& c = info.param;
    return "seed" + std::to_string(c.seed) + "_k" + std::to_string(c.numPartitions) + "_leaves" +
           std::to_string(c.maxLeafNodes) + (c.smartInit ? "_smart" : "_roundRobin") + (c.sqrtBagging ? "_sqrt" : "_all");
}

TreeOptions optionsFor(const PropertyCase& c) {
    TreeOptions options;
    options.numPartitions = c.numPartitions;
    options.outer.maxLeafNodes = c.maxLeafNodes;
    options.cd.smartInit = c.smartInit;
    options.randomState = c.seed;
    // Without sqrtBagging the default bagging in TreeOptions is kept.
    if (c.sqrtBagging) options.bagging = mrv::makeFeatureBaggingSqrt();
    return options;
}

class RandomClassificationFits : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(RandomClassificationFits, AgreeWithTheStoredNodesAndTheTrainingSamples) {
    const PropertyCase& c = GetParam();
    const arma::uword features = 4, n = 80, outputs = 2;
    const RandomData d = randomData(c.seed, features, n, outputs);
    TreeOptions options = optionsFor(c);
    // Output 1 is declared with 4 classes, but its labels only reach 0 to 2, so one class count
    // stays at zero.
    options.numClasses = {3, 4};
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    expectWellFormed(tree, features);
    EXPECT_GT(tree.numNodes(), 1u);
    if (c.maxLeafNodes == 0) expectDepthFirstOrder(tree);

    std::uint64_t leaves = 0;
    for (const ShapeFunctionNode& node : tree.nodes) leaves += node.isLeaf ? 1 : 0;
    if (c.maxLeafNodes != 0) {
        // A budget may be exceeded by at most numPartitions - 2 leaves, which allows for a last
        // split that adds several children at once. Example: budget 6 with k = 3 allows 7 leaves.
        EXPECT_LE(leaves, c.maxLeafNodes + c.numPartitions - 2);
    }

    // Every training sample reaches, through the reference walk, a leaf whose counts it is in;
    // every internal node's counts are the sum of its children's.
    std::vector<std::vector<std::vector<double>>> reached(tree.numNodes());
    // Each node gets one zeroed vector per output, sized to that output's number of classes.
    for (auto& counts : reached) counts = tree.makeEmptyClassCounts();
    for (arma::uword s = 0; s < n; ++s) {
        const std::uint64_t leaf = referenceLeaf(tree, d.X, s);
        for (arma::uword o = 0; o < outputs; ++o) reached[leaf][o][d.labels(o, s)] += d.w[s];
    }
    for (std::uint64_t k = 0; k < tree.numNodes(); ++k) {
        if (tree.nodes[k].isLeaf) {
            // Exact equality works because the weights are small integers.
            EXPECT_EQ(tree.classCounts[k], reached[k]) << "leaf " << k;
            continue;
        }
        std::vector<std::vector<double>> sum = tree.makeEmptyClassCounts();
        for (const std::uint64_t child : tree.childIndices[k])
            for (arma::uword o = 0; o < outputs; ++o)
                for (std::size_t j = 0; j < sum[o].size(); ++j) sum[o][j] += tree.classCounts[child][o][j];
        // Each internal node's counts must equal the sum of its children's counts, taken output by
        // output and class by class.
        EXPECT_EQ(tree.classCounts[k], sum) << "node " << k;
    }

    // Predictions on fresh data equal what the reference walk reads at the leaves.
    const RandomData fresh = randomData(c.seed + 1000, features, 50, outputs);
    const arma::Mat<unsigned long long> labels = tree.predict(fresh.X);
    const std::vector<arma::Mat<float>> proba = tree.predictProba(fresh.X);
    for (arma::uword s = 0; s < fresh.X.n_cols; ++s) {
        const std::vector<std::vector<double>>& counts = tree.classCounts[referenceLeaf(tree, fresh.X, s)];
        for (arma::uword o = 0; o < outputs; ++o) {
            // best starts at -1, so the first class is always taken, and the strict > keeps the
            // lowest index on a tie. Example: counts {2, 5, 5} give label 1.
            double total = 0.0, best = -1.0;
            unsigned long long label = 0;
            for (std::size_t j = 0; j < counts[o].size(); ++j) {
                total += counts[o][j];
                if (counts[o][j] > best) best = counts[o][j], label = j;
            }
            EXPECT_EQ(labels(o, s), label);
            for (std::size_t j = 0; j < counts[o].size(); ++j) {
                // Probabilities are count / total as a float; a leaf with no weight gives 1 /
                // classes, for example 0.25 on the four-class output.
                const float expected = total > 0 ? static_cast<float>(counts[o][j] / total)
                                                 : 1.0f / static_cast<float>(counts[o].size());
                EXPECT_EQ(proba[o](j, s), expected);
            }
        }
    }
}

// The first three cases have no leaf budget and also run the depth-first check; the others cap the
// leaves.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomClassificationFits,
                         ::testing::Values(PropertyCase{1, 2, 0, true, false}, PropertyCase{2, 3, 0, true, false},
                                           PropertyCase{3, 3, 0, false, true}, PropertyCase{4, 2, 6, true, true},
                                           PropertyCase{5, 4, 5, false, false}, PropertyCase{6, 3, 8, true, true}),
                         caseName);

class RandomRegressionFits : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(RandomRegressionFits, SquaredErrorLeavesHoldTheirSamplesStatistics) {
    const PropertyCase& c = GetParam();
    const arma::uword features = 3, n = 70, outputs = 2;
    const RandomData d = randomData(c.seed, features, n, outputs);
    TreeOptions options = optionsFor(c);
    options.criterion = LearningCriterion::SquaredError;
    RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
    tree.fit(d.X, d.targets, d.w, mrv::test::featuresPerRow(features));
    expectWellFormed(tree, features);
    EXPECT_GT(tree.numNodes(), 1u);
    if (c.maxLeafNodes == 0) expectDepthFirstOrder(tree);
    // The leaf arrays are indexed by node id and include slots for internal nodes.
    ASSERT_EQ(tree.leafPredictions.size(), tree.numNodes());
    ASSERT_EQ(tree.leafRegressionStats.size(), tree.numNodes());
    ASSERT_EQ(tree.leafNumSamples.size(), tree.numNodes());

    std::vector<std::vector<double>> sums(tree.numNodes(), std::vector<double>(outputs, 0.0));
    std::vector<double> weights(tree.numNodes(), 0.0);
    std::vector<std::uint64_t> counts(tree.numNodes(), 0);
    for (arma::uword s = 0; s < n; ++s) {
        const std::uint64_t leaf = referenceLeaf(tree, d.X, s);
        // Weighted target sums are kept in double; with integer targets and weights they are
        // exact.
        for (arma::uword o = 0; o < outputs; ++o) sums[leaf][o] += static_cast<double>(d.targets(o, s)) * d.w[s];
        weights[leaf] += d.w[s];
        ++counts[leaf];
    }
    for (std::uint64_t k = 0; k < tree.numNodes(); ++k) {
        if (!tree.nodes[k].isLeaf) continue;
        // leafNumSamples counts samples without their weights.
        EXPECT_EQ(tree.leafNumSamples[k], counts[k]);
        // Two slots per output; slot 2 * o holds the weighted target sum rounded to float, and the
        // other slot is not checked here.
        ASSERT_EQ(tree.leafRegressionStats[k].size(), 2 * outputs);
        for (arma::uword o = 0; o < outputs; ++o) {
            EXPECT_EQ(tree.leafRegressionStats[k][2 * o], static_cast<float>(sums[k][o]));
            // The expected prediction is the weighted mean, or 0 for a leaf with no weight.
            const double mean = weights[k] > 0 ? sums[k][o] / weights[k] : 0.0;
            EXPECT_NEAR(tree.leafPredictions[k][o], mean, 1e-9);
        }
    }

    const RandomData fresh = randomData(c.seed + 1000, features, 40, outputs);
    const arma::Mat<double> predictions = tree.predict(fresh.X);
    for (arma::uword s = 0; s < fresh.X.n_cols; ++s) {
        const std::uint64_t leaf = referenceLeaf(tree, fresh.X, s);
        // Predicting must return exactly the stored value of the leaf that the reference walk
        // reaches.
        for (arma::uword o = 0; o < outputs; ++o) EXPECT_EQ(predictions(o, s), tree.leafPredictions[leaf][o]);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomRegressionFits,
                         ::testing::Values(PropertyCase{11, 2, 0, false, false}, PropertyCase{12, 3, 0, false, true},
                                           PropertyCase{13, 2, 7, false, false}, PropertyCase{14, 4, 6, false, true}),
                         caseName);

// Everything a fit stores, compared field by field (routers by their thresholds).
void expectSameTree(const MorvaneTree& a, const MorvaneTree& b) {
    // Sizes are asserted first so that the loop can index both trees.
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    EXPECT_EQ(a.childIndices, b.childIndices);
    EXPECT_EQ(flat<double>(a.featureImportance()), flat<double>(b.featureImportance()));
    for (std::size_t k = 0; k < a.nodes.size(); ++k) {
        const ShapeFunctionNode& x = a.nodes[k];
        const ShapeFunctionNode& y = b.nodes[k];
        EXPECT_EQ(x.depth, y.depth);
        EXPECT_EQ(x.impurity, y.impurity);
        EXPECT_EQ(x.gain, y.gain);
        EXPECT_EQ(x.isLeaf, y.isLeaf);
        EXPECT_EQ(x.numChildren, y.numChildren);
        EXPECT_EQ(x.splitFeature, y.splitFeature);
        EXPECT_EQ(x.logicalFeatures, y.logicalFeatures);
        EXPECT_EQ(x.routingFeatures, y.routingFeatures);
        EXPECT_EQ(x.binToPartition, y.binToPartition);
        EXPECT_EQ(x.splitClassCounts, y.splitClassCounts);
        EXPECT_EQ(x.splitLeafStats, y.splitLeafStats);
        EXPECT_EQ(x.splitBinWeights, y.splitBinWeights);
        EXPECT_EQ(x.splitBinSampleCounts, y.splitBinSampleCounts);
        ASSERT_EQ(static_cast<bool>(x.innerDiscretizer), static_cast<bool>(y.innerDiscretizer));
        if (x.innerDiscretizer) {
            // The two trees must hold separate router objects that carry equal thresholds.
            EXPECT_NE(x.innerDiscretizer, y.innerDiscretizer);
            // The reference casts throw std::bad_cast if a router is not a threshold router.
            EXPECT_EQ(dynamic_cast<const mrv::UnivariateThresholds&>(*x.innerDiscretizer).thresholds(),
                      dynamic_cast<const mrv::UnivariateThresholds&>(*y.innerDiscretizer).thresholds());
        }
    }
}

TEST(Refit, ReproducesTheTreeAndForgetsThePreviousFit) {
    const RandomData d = randomData(21, 5, 90, 1);
    const RandomData other = randomData(22, 5, 60, 1);
    // Bagging, k-means seeding and the descent's shuffles all draw from the engine.
    TreeOptions options = optionsFor(PropertyCase{7, 3, 0, true, true});
    options.numClasses = {3};
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    ClassificationMorvaneTree fresh = mrv::test::makeClassifier(options);
    // The tree is first fitted on other data and then refitted; matching a fresh fit exactly means
    // nothing from the first fit, including its random draws, affects the second.
    tree.fit(other.X, other.labels, other.w, mrv::test::featuresPerRow(5));
    tree.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(5));
    fresh.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(5));
    expectSameTree(tree, fresh);
    EXPECT_EQ(tree.classCounts, fresh.classCounts);
    // More than three nodes, so the comparison covers real splits.
    EXPECT_GT(tree.numNodes(), 3u);

    // Regression with a budget of 6 leaves and k = 2, refitted on the same data, must also match a
    // single fit.
    TreeOptions regression = optionsFor(PropertyCase{8, 2, 6, false, true});
    regression.criterion = LearningCriterion::SquaredError;
    RegressionMorvaneTree r1 = mrv::test::makeRegressor(regression);
    RegressionMorvaneTree r2 = mrv::test::makeRegressor(regression);
    r1.fit(d.X, d.targets, d.w, mrv::test::featuresPerRow(5));
    r1.fit(d.X, d.targets, d.w, mrv::test::featuresPerRow(5));
    r2.fit(d.X, d.targets, d.w, mrv::test::featuresPerRow(5));
    expectSameTree(r1, r2);
    EXPECT_EQ(r1.leafPredictions, r2.leafPredictions);
    EXPECT_EQ(r1.leafRegressionStats, r2.leafRegressionStats);
    EXPECT_EQ(r1.leafNumSamples, r2.leafNumSamples);
}

}  // namespace
