// Fits with pair routers: small hand-computed cases where a pair router wins or loses against the
// single features, and random fits checked for reproducibility, draws and routing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/discretizers/PairRegressionDiscretizer.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "core/trees/Routing.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::MorvaneTree;
using mrv::RegressionMorvaneTree;
using mrv::ShapeFunctionNode;
using mrv::test::flat;
using mrv::test::TreeOptions;

using Features = std::vector<std::uint64_t>;

// Cells (a, b): (0,0) three samples of class 0, (0,1) one of class 1, (1,0) three of class 1,
// (1,1) one of class 0. Alone, a leaves Gini 0.375 of the root's 0.5 and b leaves 0.5; the
// four cells are pure.
const std::vector<float> kA{0, 0, 0, 0, 1, 1, 1, 1};
// Feature b alone: at b = 0 the labels are 0,0,0,1,1,1 and at b = 1 they are 1,0. Both halves are
// evenly mixed, which is why b leaves the root's Gini of 0.5.
const std::vector<float> kB{0, 0, 0, 1, 0, 0, 0, 1};
// The label is a XOR b, so neither feature separates the classes alone but every (a, b) cell is
// pure.
const std::vector<unsigned long long> kLabels{0, 0, 0, 1, 1, 1, 1, 0};

// Builds a 2 x 8 matrix with one feature per row (a on row 0, b on row 1) and one column per
// sample. This is the layout featuresPerRow(2) describes.
arma::Mat<float> twoFeatureX() {
    arma::Mat<float> X(2, kA.size());
    X.row(0) = arma::Row<float>(kA);
    X.row(1) = arma::Row<float>(kB);
    return X;
}

// Wraps the labels as a 1 x 8 matrix: one output row and one column per sample.
arma::Mat<unsigned long long> labels() { return arma::Mat<unsigned long long>(arma::Row<unsigned long long>(kLabels)); }

// penalty is added to the pair router's score; pairWins says whether the pair should be chosen at
// that penalty.
struct PenaltyCase {
    double penalty;
    bool pairWins;
};

class ClassificationPairPenalty : public ::testing::TestWithParam<PenaltyCase> {};

// The only pair, (0, 1), competes with a alone. The pair leaves impurity 0, so its score is the
// penalty, while a leaves 0.375. The pair therefore wins while the penalty is below 0.375.
TEST_P(ClassificationPairPenalty, PairRouterWinsOnlyWhenItsPenalisedScoreIsLower) {
    TreeOptions options;
    options.pairwiseCandidates = 1;
    options.pairwisePenalty = GetParam().penalty;
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(twoFeatureX(), labels(), mrv::test::unitWeights(8), mrv::test::featuresPerRow(2));

    const ShapeFunctionNode& root = tree.nodes.at(0);
    ASSERT_FALSE(root.isLeaf);
    // The kept pair is stored whichever router wins.
    ASSERT_EQ(root.pairCandidates.size(), 1u);
    EXPECT_EQ(root.pairCandidates[0].featureA, 0u);
    EXPECT_EQ(root.pairCandidates[0].featureB, 1u);
    EXPECT_EQ(flat<unsigned long long>(root.pairCandidates[0].infos[1].indices), std::vector<unsigned long long>{1});
    // The router's dynamic type tells which candidate won: only a pair router is a
    // PairClassificationDiscretizer.
    const bool pairRouter = dynamic_cast<const mrv::PairClassificationDiscretizer*>(root.innerDiscretizer.get()) != nullptr;
    if (GetParam().pairWins) {
        EXPECT_TRUE(pairRouter);
        EXPECT_EQ(root.logicalFeatures, (Features{0, 1}));
        // A pair router reports its first logical feature as splitFeature.
        EXPECT_EQ(root.splitFeature, 0u);
        EXPECT_EQ(root.routingFeatures, (Features{0, 1}));
        // The whole impurity, whatever the penalty; each feature is credited half of it.
        EXPECT_EQ(root.gain, 0.5);
        // The root and two leaves: since every cell is pure, one pair split separates the classes
        // completely.
        EXPECT_EQ(tree.numNodes(), 3u);
        // Each feature is credited 0.5 * 0.5 = 0.25 of the total gain 0.5, which normalises to 0.5
        // each.
        EXPECT_EQ(flat<double>(tree.featureImportance()), (std::vector<double>{0.5, 0.5}));
    } else {
        EXPECT_FALSE(pairRouter);
        EXPECT_EQ(root.logicalFeatures, (Features{0}));
        // With a alone the gain is the root's 0.5 minus the 0.375 that a leaves, so 0.125.
        EXPECT_DOUBLE_EQ(root.gain, 0.125);
        // Each child of a still mixes three samples of one class with one of the other, so the
        // tree grows below the root.
        EXPECT_GT(tree.numNodes(), 3u);
    }
    // Either router leads to pure leaves on this data, so every training label is reproduced.
    EXPECT_EQ(flat<unsigned long long>(tree.predict(twoFeatureX())), kLabels);
}

// The cases bracket the threshold 0.375: 0.37 wins and 0.38 loses, and 1e300 ensures no pair can
// win.
INSTANTIATE_TEST_SUITE_P(Table, ClassificationPairPenalty,
                         ::testing::Values(PenaltyCase{0.0, true}, PenaltyCase{0.1, true}, PenaltyCase{0.37, true},
                                           PenaltyCase{0.38, false}, PenaltyCase{1e300, false}));

TEST(ClassificationPairFit, PairRouterReadsFeatureAsRowsThenFeatureBs) {
    // Logical 0 is a constant on row 1, logical 1 is a on row 2, logical 2 is b on row 0; the
    // bagging tries them in the order 2, 0, 1.
    arma::Mat<float> X(3, kA.size());
    X.row(0) = arma::Row<float>(kB);
    X.row(1).fill(7.0f);
    X.row(2) = arma::Row<float>(kA);
    const std::vector<mrv::FeatureInfo> features{mrv::test::continuousFeature({1}), mrv::test::continuousFeature({2}),
                                                 mrv::test::continuousFeature({0})};
    TreeOptions options;
    options.pairwiseCandidates = 3;
    // The lambda ignores its inputs and the engine, fixing the order in which the logical features
    // are tried.
    options.bagging = [](std::span<const std::uint64_t>, mrv::Mt19937_64&) { return Features{2, 0, 1}; };
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(X, labels(), mrv::test::unitWeights(8), features);

    const ShapeFunctionNode& root = tree.nodes.at(0);
    EXPECT_EQ(root.logicalFeatures, (Features{1, 2}));
    // splitFeature 1 is a, the first feature of the winning pair (1, 2).
    EXPECT_EQ(root.splitFeature, 1u);
    // routingFeatures lists feature A's rows and then feature B's: a on row 2, then b on row 0.
    EXPECT_EQ(root.routingFeatures, (Features{2, 0}));
    // b alone gains nothing, so its discretizer keeps one bin and its candidate one branch: every
    // pair then scores 0 and the kept list is in feature order. The last kept pair still wins,
    // its CART splitting on a and then on b.
    ASSERT_EQ(root.pairCandidates.size(), 3u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const mrv::PairSpec& p : root.pairCandidates) pairs.emplace_back(p.featureA, p.featureB);
    // Pairs are logical feature ids with featureA < featureB, and all three pairs of three
    // features are kept.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {0, 2}, {1, 2}}));
    // infos[0] and infos[1] hold the rows of the pair's features: a on row 2, b on row 0.
    EXPECT_EQ(flat<unsigned long long>(root.pairCandidates[2].infos[0].indices), std::vector<unsigned long long>{2});
    EXPECT_EQ(flat<unsigned long long>(root.pairCandidates[2].infos[1].indices), std::vector<unsigned long long>{0});
    // The constant logical feature 0 gets nothing; a and b share the pair's gain equally.
    EXPECT_EQ(flat<double>(tree.featureImportance()), (std::vector<double>{0.0, 0.5, 0.5}));
    EXPECT_EQ(flat<unsigned long long>(tree.predict(X)), kLabels);
}

TEST(ClassificationPairFit, EqualScoresKeepTheSingleFeatureAndOneBinPairsStayListed) {
    // Feature 0 separates the classes alone; features 1 and 2 are constant, so the pair (1, 2)
    // trains a router of one bin. Every pair scores 0.
    arma::Mat<float> X(3, 8);
    X.row(0) = arma::Row<float>({0, 0, 0, 0, 1, 1, 1, 1});
    X.row(1).fill(1.0f);
    X.row(2).fill(2.0f);
    TreeOptions options;
    // Five candidates are allowed, but three features form only three pairs.
    options.pairwiseCandidates = 5;
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(X, mrv::test::labelRow({0, 0, 0, 0, 1, 1, 1, 1}), mrv::test::unitWeights(8),
             mrv::test::featuresPerRow(3));

    const ShapeFunctionNode& root = tree.nodes.at(0);
    // Feature 0 alone already leaves no impurity, so no pair can score lower and the single
    // feature is kept.
    EXPECT_EQ(root.logicalFeatures, (Features{0}));
    EXPECT_EQ(root.routingFeatures, (Features{0}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const mrv::PairSpec& p : root.pairCandidates) pairs.emplace_back(p.featureA, p.featureB);
    EXPECT_EQ(pairs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {0, 2}, {1, 2}}));
    // The leaves are pure: nothing is tried below them, so they keep no pairs.
    EXPECT_EQ(tree.numNodes(), 3u);
    EXPECT_TRUE(tree.nodes[1].pairCandidates.empty());
    // Feature 0 takes all the gain; the constant features get none.
    EXPECT_EQ(flat<double>(tree.featureImportance()), (std::vector<double>{1.0, 0.0, 0.0}));
}

// name becomes the test name's suffix; outputs is the number of target rows, each a copy of the
// same target.
struct RegressionPairCase {
    std::string name;
    LearningCriterion criterion;
    arma::uword outputs;
    double penalty;
    bool pairWins;
};

class RegressionPairFit : public ::testing::TestWithParam<RegressionPairCase> {};

TEST_P(RegressionPairFit, PairRouterWinsOnlyWhenItsPenalisedScoreIsLower) {
    const RegressionPairCase& c = GetParam();
    // Targets 10 times the labels. Per output, a alone leaves 18.75 of the root's variance 25
    // (mean absolute deviation 2.5 of 5); the pair leaves nothing.
    arma::Mat<float> y(c.outputs, kLabels.size());
    // Every output of sample s gets 10 * label, so each target is 0 or 10.
    for (arma::uword s = 0; s < y.n_cols; ++s) y.col(s).fill(10.0f * static_cast<float>(kLabels[s]));
    TreeOptions options;
    options.criterion = c.criterion;
    options.numPartitions = 4;
    options.pairwiseCandidates = 1;
    options.pairwisePenalty = c.penalty;
    RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
    tree.fit(twoFeatureX(), y, mrv::test::unitWeights(8), mrv::test::featuresPerRow(2));

    const ShapeFunctionNode& root = tree.nodes.at(0);
    ASSERT_FALSE(root.isLeaf);
    ASSERT_EQ(root.pairCandidates.size(), 1u);
    const bool pairRouter = dynamic_cast<const mrv::PairRegressionDiscretizer*>(root.innerDiscretizer.get()) != nullptr;
    // Squared error: a leaves 18.75, so 18 wins and 19 loses; with two outputs a leaves 37.5, so
    // 19 wins. Absolute error: a leaves 2.5, so 2 wins and 3 loses; with two outputs a leaves 5,
    // so 3 wins.
    EXPECT_EQ(pairRouter, c.pairWins);
    if (c.pairWins) {
        EXPECT_EQ(root.logicalFeatures, (Features{0, 1}));
        EXPECT_EQ(root.routingFeatures, (Features{0, 1}));
        EXPECT_EQ(flat<double>(tree.featureImportance()), (std::vector<double>{0.5, 0.5}));
        // The pair takes the whole root impurity, 25 per output for variance and 5 per output for
        // mean absolute deviation, summed over the outputs.
        EXPECT_EQ(root.gain, c.criterion == LearningCriterion::SquaredError ? 25.0 * c.outputs : 5.0 * c.outputs);
        // Below a winning pair router every node is a leaf, because each cell is pure.
        for (std::uint64_t k = 1; k < tree.numNodes(); ++k) EXPECT_TRUE(tree.nodes[k].isLeaf);
    } else {
        EXPECT_EQ(root.logicalFeatures, (Features{0}));
    }
    // splitLeafStats is filled under squared error and left empty under absolute error.
    EXPECT_EQ(root.splitLeafStats.empty(), c.criterion == LearningCriterion::AbsoluteError);
    const arma::Mat<double> predictions = tree.predict(twoFeatureX());
    for (arma::uword o = 0; o < c.outputs; ++o)
        for (arma::uword s = 0; s < y.n_cols; ++s) EXPECT_EQ(predictions(o, s), y(o, s)) << o << "," << s;
}

// The name generator turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Table, RegressionPairFit,
    ::testing::Values(RegressionPairCase{"SquaredErrorWins", LearningCriterion::SquaredError, 1, 18.0, true},
                      RegressionPairCase{"SquaredErrorLoses", LearningCriterion::SquaredError, 1, 19.0, false},
                      RegressionPairCase{"SquaredErrorTwoOutputsWins", LearningCriterion::SquaredError, 2, 19.0, true},
                      RegressionPairCase{"AbsoluteErrorWins", LearningCriterion::AbsoluteError, 1, 2.0, true},
                      RegressionPairCase{"AbsoluteErrorLoses", LearningCriterion::AbsoluteError, 1, 3.0, false},
                      RegressionPairCase{"AbsoluteErrorTwoOutputsWins", LearningCriterion::AbsoluteError, 2, 3.0,
                                         true}),
    [](const auto& info) { return info.param.name; });

// Random data where the label depends on two features jointly: few distinct values, about one
// value in ten missing, integer weights 1 to 3 (so the class counts are exact sums).
struct RandomData {
    // X has one row per feature and one column per sample; labels and targets have one row, and w
    // has one weight per sample.
    arma::Mat<float> X;
    arma::Mat<unsigned long long> labels;
    arma::Mat<float> targets;
    arma::Row<float> w;
};

RandomData randomData(std::uint64_t seed, arma::uword features, arma::uword n) {
    mrv::Mt19937_64 engine(seed);
    // Each call reduces one engine draw modulo r and advances the engine. The draw order below
    // therefore fixes the data for a given seed.
    auto uniform = [&](std::uint64_t r) { return static_cast<std::uint64_t>(engine() % r); };
    RandomData d;
    d.X.set_size(features, n);
    d.labels.set_size(1, n);
    d.targets.set_size(1, n);
    d.w.set_size(n);
    for (arma::uword s = 0; s < n; ++s) {
        for (arma::uword f = 0; f < features; ++f) {
            // One draw in ten (uniform(10) == 0) gives NaN. Otherwise a second draw gives an
            // integer 0 to 5, since the conditional evaluates only one branch.
            d.X(f, s) = uniform(10) == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(uniform(6));
        }
        // NaN compares false, so a missing value counts as not above 2.
        const bool a = d.X(0, s) > 2.0f, b = d.X(1, s) > 2.0f;
        // a XOR b plus a one-in-six bump, so cls lies in 0..2, matching numClasses {3}. Example: a
        // true, b false and the bump drawn give cls 2.
        const std::uint64_t cls = (a != b ? 1 : 0) + (uniform(6) == 0 ? 1 : 0);
        d.labels(0, s) = cls;
        // The targets are 10 * cls plus 0, 1 or 2, so they range from 0 to 22.
        d.targets(0, s) = 10.0f * static_cast<float>(cls) + static_cast<float>(uniform(3));
        d.w[s] = static_cast<float>(1 + uniform(3));
    }
    return d;
}

// Both trees in a comparison are built from these options, including the fixed randomState, so
// their fits can be compared draw for draw.
TreeOptions randomOptions(LearningCriterion criterion) {
    TreeOptions options;
    options.criterion = criterion;
    options.numClasses = {3};
    options.numPartitions = 3;
    options.inner.maxDepth = 3;
    options.outer.maxDepth = 4;
    options.cd = {10, 3, true};
    options.randomState = 11;
    options.bagging = mrv::makeFeatureBaggingFraction(0.75);
    options.pairwiseCandidates = 3;
    return options;
}

// Dispatches on the tree's dynamic type: classifiers fit the labels, regressors the targets. For
// any other type the reference dynamic_cast throws std::bad_cast.
void fitTree(MorvaneTree& tree, const RandomData& d, arma::uword features) {
    if (auto* c = dynamic_cast<ClassificationMorvaneTree*>(&tree)) {
        c->fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    } else {
        dynamic_cast<RegressionMorvaneTree&>(tree).fit(d.X, d.targets, d.w, mrv::test::featuresPerRow(features));
    }
}

// Gini and Entropy build a classifier; every other criterion builds a regressor.
std::unique_ptr<MorvaneTree> makeTree(const TreeOptions& options) {
    if (options.criterion == LearningCriterion::Gini || options.criterion == LearningCriterion::Entropy) {
        return std::make_unique<ClassificationMorvaneTree>(mrv::test::makeClassifier(options));
    }
    return std::make_unique<RegressionMorvaneTree>(mrv::test::makeRegressor(options));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> pairIds(const ShapeFunctionNode& node) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    for (const mrv::PairSpec& p : node.pairCandidates) ids.emplace_back(p.featureA, p.featureB);
    return ids;
}

// Compares two trees node by node. Pair lists are compared only when samePairs is set, because a
// fit without a pair search keeps none.
void expectSameTree(const MorvaneTree& a, const MorvaneTree& b, bool samePairs) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    EXPECT_EQ(a.childIndices, b.childIndices);
    EXPECT_EQ(flat<double>(a.featureImportance()), flat<double>(b.featureImportance()));
    for (std::size_t k = 0; k < a.nodes.size(); ++k) {
        const ShapeFunctionNode& x = a.nodes[k];
        const ShapeFunctionNode& y = b.nodes[k];
        EXPECT_EQ(x.gain, y.gain) << "node " << k;
        EXPECT_EQ(x.impurity, y.impurity) << "node " << k;
        EXPECT_EQ(x.logicalFeatures, y.logicalFeatures) << "node " << k;
        EXPECT_EQ(x.routingFeatures, y.routingFeatures) << "node " << k;
        EXPECT_EQ(x.binToPartition, y.binToPartition) << "node " << k;
        EXPECT_EQ(x.splitBinWeights, y.splitBinWeights) << "node " << k;
        if (samePairs) {
            EXPECT_EQ(pairIds(x), pairIds(y)) << "node " << k;
        }
    }
}

class RandomPairFits : public ::testing::TestWithParam<LearningCriterion> {};

TEST_P(RandomPairFits, AreReproducibleAndRouteTheirTrainingSamplesAsTrained) {
    const arma::uword features = 4, n = 120;
    const RandomData d = randomData(5, features, n);
    const TreeOptions options = randomOptions(GetParam());
    std::unique_ptr<MorvaneTree> tree = makeTree(options);
    std::unique_ptr<MorvaneTree> again = makeTree(options);
    fitTree(*tree, d, features);
    // Refitting a tree used on other data (seed 6, 50 samples) must give the same tree as a fresh
    // fit, so a fit carries nothing over from an earlier one.
    fitTree(*again, randomData(6, features, 50), features);
    fitTree(*again, d, features);
    expectSameTree(*tree, *again, true);

    // Feature credits: half of a pair router's gain to each of its features.
    std::vector<double> credits(features, 0.0);
    std::uint64_t pairRouters = 0;
    for (const ShapeFunctionNode& node : tree->nodes) {
        if (node.isLeaf) continue;
        // pairwiseCandidates caps the pairs kept at each split node.
        EXPECT_LE(node.pairCandidates.size(), options.pairwiseCandidates);
        for (const mrv::PairSpec& p : node.pairCandidates) EXPECT_LT(p.featureA, p.featureB);
        if (node.logicalFeatures.size() == 2) {
            ++pairRouters;
            EXPECT_LT(node.logicalFeatures[0], node.logicalFeatures[1]);
            // A pair router splits on its first, smaller logical feature.
            EXPECT_EQ(node.splitFeature, node.logicalFeatures[0]);
            EXPECT_EQ(node.routingFeatures, node.logicalFeatures);  // one row per feature here
            credits[node.logicalFeatures[0]] += node.gain * 0.5;
            credits[node.logicalFeatures[1]] += node.gain * 0.5;
        } else {
            credits[node.splitFeature] += node.gain;
        }
    }
    // This seed yields at least one pair router, so the credit check covers pair gains.
    EXPECT_GT(pairRouters, 0u);
    for (arma::uword f = 0; f < features; ++f) {
        // featureImportance is each feature's credit divided by totalGain, checked to 1e-12.
        EXPECT_NEAR(tree->featureImportance()(f), credits[f] / tree->totalGain, 1e-12) << "feature " << f;
    }

    // Each training sample reaches, through the routers, the leaf whose statistics it is in.
    std::vector<float> buffer;
    const mrv::WalkErrorMessages messages{"partition", "node"};
    if (auto* c = dynamic_cast<const ClassificationMorvaneTree*>(tree.get())) {
        // One empty class-count histogram set per node, shaped like the tree's own counts.
        std::vector<std::vector<std::vector<double>>> reached(c->numNodes(), c->makeEmptyClassCounts());
        for (arma::uword s = 0; s < n; ++s) {
            // walkToLeaf returns the index of the node reached. The sample's weight goes to its
            // label's bin for output 0. Integer weights keep the float sums exact, so EXPECT_EQ
            // against classCounts is sound.
            reached[mrv::walkToLeaf(*c, d.X, s, buffer, messages)][0][d.labels(0, s)] += d.w[s];
        }
        for (std::uint64_t k = 0; k < c->numNodes(); ++k) {
            if (c->nodes[k].isLeaf) {
                EXPECT_EQ(c->classCounts[k], reached[k]) << "leaf " << k;
            }
        }
    } else {
        const auto& r = dynamic_cast<const RegressionMorvaneTree&>(*tree);
        std::vector<std::uint64_t> reached(r.numNodes(), 0);
        // Regressors are checked by the number of samples reaching each leaf instead.
        for (arma::uword s = 0; s < n; ++s) ++reached[mrv::walkToLeaf(r, d.X, s, buffer, messages)];
        for (std::uint64_t k = 0; k < r.numNodes(); ++k) {
            if (r.nodes[k].isLeaf) {
                EXPECT_EQ(r.leafNumSamples[k], reached[k]) << "leaf " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Criteria, RandomPairFits,
                         ::testing::Values(LearningCriterion::Gini, LearningCriterion::Entropy,
                                           LearningCriterion::SquaredError, LearningCriterion::AbsoluteError));

TEST(PairwiseDraws, PairSearchesDrawFromTheTreeEngineOnlyAfterTheSingleFeatures) {
    const arma::uword features = 4;
    const RandomData d = randomData(9, features, 100);
    TreeOptions options = randomOptions(LearningCriterion::Gini);
    // No pair can win.
    options.pairwisePenalty = 1e300;
    TreeOptions single = options;
    // With pairwiseCandidates 0 the reference fit runs no pair search.
    single.pairwiseCandidates = 0;

    // Searches without k-means or descent draw nothing: only the bagging draws, and the trees
    // with and without pairs are the same tree.
    options.cd = single.cd = {0, 0, false};
    ClassificationMorvaneTree quiet = mrv::test::makeClassifier(options);
    ClassificationMorvaneTree quietSingle = mrv::test::makeClassifier(single);
    quiet.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    quietSingle.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    // samePairs is false because only the tree with pair search keeps pairs.
    expectSameTree(quiet, quietSingle, false);
    EXPECT_EQ(quiet.classCounts, quietSingle.classCounts);
    EXPECT_FALSE(quiet.nodes[0].pairCandidates.empty());
    EXPECT_TRUE(quietSingle.nodes[0].pairCandidates.empty());
    // Equal engine states show the pair searches drew nothing.
    EXPECT_TRUE(quiet.rng == quietSingle.rng);

    // With the descent on, the pair searches draw after the root's single features: the root
    // chooses as without pairs, and the engine ends elsewhere.
    options.cd = single.cd = {10, 3, true};
    ClassificationMorvaneTree drawing = mrv::test::makeClassifier(options);
    ClassificationMorvaneTree drawingSingle = mrv::test::makeClassifier(single);
    drawing.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    drawingSingle.fit(d.X, d.labels, d.w, mrv::test::featuresPerRow(features));
    const ShapeFunctionNode& root = drawing.nodes.at(0);
    const ShapeFunctionNode& rootSingle = drawingSingle.nodes.at(0);
    ASSERT_FALSE(root.isLeaf);
    // The root's single features are searched before any pair draws, so the root matches the fit
    // without pairs.
    EXPECT_EQ(root.logicalFeatures, rootSingle.logicalFeatures);
    EXPECT_EQ(root.binToPartition, rootSingle.binToPartition);
    EXPECT_EQ(root.gain, rootSingle.gain);
    // The pair searches drew from the tree engine, so it ends in a different state.
    EXPECT_FALSE(drawing.rng == drawingSingle.rng);
}

}  // namespace
