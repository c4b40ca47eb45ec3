/*
 * Tests categorical discretizers that train a chain over one-hot category columns. Each split node
 * sends samples active in its column (value at least 0.5) to its own bin and passes the rest to
 * the next node, and the last node is a leaf bin. One more bin after the leaves is the missing
 * bin: at transform and routing time it takes samples with no active column, even though such
 * samples trained in the last leaf. Fixtures with hand-worked gains check the bins, statistics,
 * predictions and node layout. Other tests cover growth limits, sample weights, a refused training
 * that leaves the previous state intact, and random data that must keep the bin contract.
 */
#include "core/discretizers/CategoricalDiscretizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"
#include "core/splitters/CategoricalClassificationSplitter.hpp"

namespace {

using mrv::CategoricalClassificationDiscretizer;
using mrv::CategoricalRegressionDiscretizer;
using mrv::LearningCriterion;
using Lists = std::vector<std::vector<std::uint64_t>>;
using Stats = std::vector<std::vector<std::vector<double>>>;
using Cols = arma::Col<unsigned long long>;

// Used as a feature value that must never count as an active category.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Message every output accessor gives before a successful training.
const char* const kUntrained = "Cannot use discretizer outputs without first training it";

// Growth limits in the order `Train` takes them. The random test bounds leaf counts only when
// `maxDepth` or `maxLeafNodes` is non-zero, so 0 leaves them unbounded.
struct Growth {
    std::uint64_t minLeafSize = 1;
    double minGainSplit = 0.0;
    std::uint64_t maxDepth = 0;
    std::uint64_t maxLeafNodes = 0;
};

// category[i] is the row of X that is 1 for sample i; -1 leaves the sample without category.
arma::Mat<float> oneHot(const std::vector<int>& category, std::uint64_t rows) {
    // Zero-filled first, so every row except the one named by `category[i]` stays 0 for that
    // sample.
    arma::Mat<float> X(rows, category.size(), arma::fill::zeros);
    for (std::size_t i = 0; i < category.size(); ++i) {
        if (category[i] >= 0) X(category[i], i) = 1.0f;
    }
    return X;
}

// Catches any `std::exception` and compares only the message, so the refusal tests below also pin
// down which check fires first.
template <typename F>
void expectThrowWith(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Inverts the per-bin sample lists into one bin per sample. The maximum value marks "no bin yet",
// so a sample listed in two bins is reported.
template <typename D>
std::vector<std::uint64_t> binOfEachSample(const D& d, std::uint64_t n) {
    std::vector<std::uint64_t> bins(n, std::numeric_limits<std::uint64_t>::max());
    const Lists& lists = d.inSampleDiscretizations;
    for (std::size_t b = 0; b < lists.size(); ++b) {
        for (auto s : lists[b]) {
            EXPECT_EQ(bins[s], std::numeric_limits<std::uint64_t>::max()) << "sample " << s << " twice";
            bins[s] = b;
        }
    }
    return bins;
}

// Row 0 is not part of the group. Rows 1..4 are categories A, B, C, D: A (samples 0-2) is all
// class 1, B (3-5) all class 0, C (6-7) one of each, D has no sample, and sample 8 has none.
// Gini chain: A (gain 0.309, ahead of B 0.198 and C 0.002), then C (0.111, ahead of B 0.056),
// and the rest is pure.
struct ChainFixture : ::testing::Test {
    // Row 0 is all ones, but the feature list skips it, so it never marks a category.
    arma::Mat<float> X = [] {
        arma::Mat<float> m = oneHot({1, 1, 1, 2, 2, 2, 3, 3, -1}, 5);
        m.row(0).fill(1.0f);
        return m;
    }();
    arma::Mat<unsigned long long> y{{1, 1, 1, 0, 0, 0, 0, 1, 0}};
    // Feature order is A, B, C, D. Ties and category listings follow this order.
    Cols features{1, 2, 3, 4};
    CategoricalClassificationDiscretizer d{LearningCriterion::Gini};

    // `{2}` means one output with two classes. An empty weight row trains the unweighted fixture.
    void train(const Growth& g = {}, const arma::Row<float>& w = {}) {
        d.Train(X, features, y, {2}, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, w);
    }
};

TEST_F(ChainFixture, BinsFollowTheChainAndTheMissingBinComesLast) {
    train();
    EXPECT_TRUE(d.isTrained());
    EXPECT_EQ(d.fitState, 2);
    EXPECT_EQ(d.numLeaves(), 3u);
    // The missing bin comes right after the three leaf bins.
    EXPECT_EQ(d.missingBinIndex(), 3u);
    EXPECT_EQ(d.featureIndices, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // Sample 8 has no category, yet it trains in the last leaf bin with B.
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1, 2}, {6, 7}, {3, 4, 5, 8}, {}}));
    EXPECT_EQ(d.leafNodeSampleCounts, (std::vector<std::uint64_t>{3, 2, 4, 0}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{3, 2, 4, 0}));
    // Each bin holds one class-weight histogram. Bin 2 is B's three class-0 samples plus sample 8,
    // also class 0, giving {4, 0}. The missing bin holds zeros.
    EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 3}}, {{1, 1}}, {{4, 0}}, {{0, 0}}}));
    // Bin 1 holds one sample of each class: the lower class wins.
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<unsigned long long>>{{1}, {0}, {0}, {}}));

    // Three leaves need two split nodes (A, then C) and one closing leaf node.
    ASSERT_EQ(d.nodes.size(), 3u);
    EXPECT_FALSE(d.nodes[0].isLeaf);
    EXPECT_EQ(d.nodes[0].column, 1u);
    EXPECT_EQ(d.nodes[0].yesBin, 0u);
    EXPECT_EQ(d.nodes[0].next, 1u);
    EXPECT_FALSE(d.nodes[1].isLeaf);
    EXPECT_EQ(d.nodes[1].column, 3u);
    EXPECT_EQ(d.nodes[1].yesBin, 1u);
    EXPECT_EQ(d.nodes[1].next, 2u);
    EXPECT_TRUE(d.nodes[2].isLeaf);
    EXPECT_EQ(d.nodes[2].bin, 2u);

    // B and the empty D were never split off: they land in the last leaf bin.
    EXPECT_EQ(d.getBinCategories(), (Lists{{1}, {3}, {2, 4}, {}}));

    // The training sample without a category trained in bin 2 but routes to the missing bin.
    arma::Row<unsigned long long> out;
    // Sample 8 now goes to bin 3, not to bin 2 where it trained.
    d.transform(X, out);
    EXPECT_EQ(std::vector<unsigned long long>(out.begin(), out.end()),
              (std::vector<unsigned long long>{0, 0, 0, 2, 2, 2, 1, 1, 3}));

    const mrv::InnerDiscretizerBase& base = d;
    // No active column, so the sample goes to the missing bin.
    EXPECT_EQ(base.routeSample({0, 0, 0, 0}), 3u);
    // NaN, negative NaN and a value just below 0.5 all count as inactive.
    EXPECT_EQ(base.routeSample({kNaN, 0.49999997f, -kNaN, 0}), 3u);
    // Exactly 0.5 counts as active. Position 2 is feature 3 (C), which leads to bin 1.
    EXPECT_EQ(base.routeSample({0, 0, 0.5f, 0}), 1u);
    // B (position 1) and D (position 3) were never split off, so they reach the final leaf bin 2.
    EXPECT_EQ(base.routeSample({0, 1, 0, 0}), 2u);
    EXPECT_EQ(base.routeSample({0, 0, 0, 1}), 2u);
    // Several active columns: the first chain node whose column the sample has.
    EXPECT_EQ(base.routeSample({0, 1, 1, 0}), 1u);
    EXPECT_EQ(base.routeSample({1, 1, 1, 1}), 0u);
    // Three values against four trained features.
    expectThrowWith([&] { (void)base.routeSample({0, 0, 1}); },
                    "featureValues length must match trained featureIndices count");
}

// `leafBins` lists only the leaf bins. The test appends the empty missing bin.
struct LimitCase {
    std::string name;
    Growth growth;
    Lists leafBins;
};

class ChainLimits : public ChainFixture, public ::testing::WithParamInterface<LimitCase> {};

// Node count equals leaf count, because a chain of L leaves has L - 1 split nodes plus one leaf
// node.
TEST_P(ChainLimits, StopTheChainWhereTheyShould) {
    train(GetParam().growth);
    Lists expected = GetParam().leafBins;
    expected.emplace_back();
    EXPECT_EQ(d.inSampleDiscretizations, expected);
    EXPECT_EQ(d.numLeaves(), GetParam().leafBins.size());
    EXPECT_EQ(d.nodes.size(), d.numLeaves());
    EXPECT_TRUE(d.nodes.back().isLeaf);
}

const Lists kAll{{0, 1, 2, 3, 4, 5, 6, 7, 8}};
const Lists kOneSplit{{0, 1, 2}, {3, 4, 5, 6, 7, 8}};

// Growth order is minLeafSize, minGainSplit, maxDepth, maxLeafNodes. A gain floor of 0.2 admits
// the root split on A (0.309) but stops C (0.111). A floor of 0.5 stops the root.
INSTANTIATE_TEST_SUITE_P(
    Table, ChainLimits,
    ::testing::Values(LimitCase{"Unlimited", {}, {{0, 1, 2}, {6, 7}, {3, 4, 5, 8}}},
                      LimitCase{"OneLeaf", {1, 0.0, 0, 1}, kAll}, LimitCase{"TwoLeaves", {1, 0.0, 0, 2}, kOneSplit},
                      LimitCase{"DepthOne", {1, 0.0, 1, 0}, kOneSplit},
                      LimitCase{"DepthTwoBudgetThree", {1, 0.0, 2, 3}, {{0, 1, 2}, {6, 7}, {3, 4, 5, 8}}},
                      LimitCase{"GainStopsSecondSplit", {1, 0.2, 0, 0}, kOneSplit},
                      LimitCase{"GainStopsSecondSplitBestFirst", {1, 0.2, 0, 5}, kOneSplit},
                      LimitCase{"GainStopsRoot", {1, 0.5, 0, 0}, kAll},
                      // C (two samples) can never be split off; B then beats nothing else.
                      LimitCase{"MinLeafThree", {3, 0.0, 0, 0}, {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
                      LimitCase{"MinLeafHuge", {std::numeric_limits<std::uint64_t>::max(), 0.0, 0, 0}, kAll}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// Bins list feature indices: with C unsplittable, B (feature 2) takes bin 1 and C and D (3, 4)
// stay in the last bin.
TEST_F(ChainFixture, MinLeafSizeKeepsASmallCategoryInTheLastBin) {
    train({3, 0.0, 0, 0});
    EXPECT_EQ(d.getBinCategories(), (Lists{{1}, {2}, {3, 4}, {}}));
}

TEST_F(ChainFixture, WeightsFlowIntoTheChoiceStatsAndPredictions) {
    // Sample 7 (class 1 in C) outweighs sample 6: the root now splits off B (gain 0.259) ahead of
    // A (0.174).
    train({1, 0.0, 1, 0}, arma::Row<float>{1, 1, 1, 1, 1, 1, 0.5f, 2.5f, 1});
    // Depth one allows a single split: B alone, then everyone else.
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{3, 4, 5}, {0, 1, 2, 6, 7, 8}, {}}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{3, 7, 0}));
    // Bin 1 class 0 is sample 6 (0.5) plus sample 8 (1), giving 1.5. Class 1 is samples 0 to 2 (3)
    // plus sample 7 (2.5), giving 5.5, for a total weight of 7.
    EXPECT_EQ(d.leafNodeStats, (Stats{{{3, 0}}, {{1.5, 5.5}}, {{0, 0}}}));
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<unsigned long long>>{{0}, {1}, {}}));
}

TEST_F(ChainFixture, RetrainingReplacesEverything) {
    train();
    ASSERT_EQ(d.numLeaves(), 3u);
    // Now only A and B, and labels that make the whole group one pure bin.
    const arma::Mat<float> X2 = oneHot({0, 1, 1}, 2);
    // The new feature order {1, 0} must replace the old one, along with the nodes, bins and
    // statistics.
    d.Train(X2, Cols{1, 0}, arma::Mat<unsigned long long>{{1, 1, 1}}, {2}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.numLeaves(), 1u);
    EXPECT_EQ(d.featureIndices, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1, 2}, {}}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 3}}, {{0, 0}}}));
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<unsigned long long>>{{1}, {}}));
    ASSERT_EQ(d.nodes.size(), 1u);
    EXPECT_TRUE(d.nodes[0].isLeaf);
    // Categories of the single leaf are listed in the new feature order.
    EXPECT_EQ(d.getBinCategories(), (Lists{{1, 0}, {}}));
    // Feature 0 comes second in the new order and is set, so the sample routes to bin 0. With both
    // values zero it routes to missing bin 1.
    EXPECT_EQ(d.routeSample({0, 1}), 0u);
    EXPECT_EQ(d.routeSample({0, 0}), 1u);
}

// `spoil` breaks one part of an otherwise valid second training, and `message` is the expected
// refusal text.
struct RefusedTrain {
    std::string name;
    std::function<void(ChainFixture&, arma::Mat<float>&, Cols&, arma::Mat<unsigned long long>&,
                       std::vector<std::uint64_t>&, arma::Row<float>&)>
        spoil;
    std::string message;
};

class ClassificationTrainRefusal : public ChainFixture, public ::testing::WithParamInterface<RefusedTrain> {};

TEST_P(ClassificationTrainRefusal, LeavesThePreviousTrainingIntact) {
    train();
    const auto nodesBefore = d.nodes.size();
    const Lists binsBefore = d.inSampleDiscretizations;

    // Valid inputs: 3 rows, 4 samples, features 0 and 1, one two-class output and no weights.
    arma::Mat<float> X2 = oneHot({0, 1, 1, 0}, 3);
    Cols features2{0, 1};
    arma::Mat<unsigned long long> y2{{0, 1, 1, 0}};
    std::vector<std::uint64_t> classes2{2};
    arma::Row<float> w2;
    GetParam().spoil(*this, X2, features2, y2, classes2, w2);
    expectThrowWith([&] { d.Train(X2, features2, y2, classes2, 1, 0.0, 0, 0, w2); }, GetParam().message);

    EXPECT_TRUE(d.isTrained());
    EXPECT_EQ(d.featureIndices, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(d.nodes.size(), nodesBefore);
    EXPECT_EQ(d.inSampleDiscretizations, binsBefore);
    // Routing still takes four values, so the old feature list is still in use.
    EXPECT_EQ(d.routeSample({0, 0, 1, 0}), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassificationTrainRefusal,
    ::testing::Values(
        RefusedTrain{"YColumns", [](auto&, auto&, auto&, auto& y, auto&, auto&) { y.set_size(1, 3); },
                     "y columns must equal X.n_cols"},
        // Checked in order: the shape of y before the feature rows.
        RefusedTrain{"YColumnsBeforeFeatures",
                     [](auto&, auto&, auto& f, auto& y, auto&, auto&) {
                         // Both `y` and the features are wrong here. The expected message shows
                         // which check runs first.
                         y.set_size(1, 5);
                         f = Cols{7};
                     },
                     "y columns must equal X.n_cols"},
        RefusedTrain{"ClassCountLength", [](auto&, auto&, auto&, auto&, auto& c, auto&) { c = {2, 2}; },
                     "nClassesPerOutput length must equal y.n_rows"},
        RefusedTrain{"ClassCountBelowTwo", [](auto&, auto&, auto&, auto&, auto& c, auto&) { c = {1}; },
                     "numClasses must be >= 2"},
        RefusedTrain{"FeatureOutOfRange", [](auto&, auto&, auto& f, auto&, auto&, auto&) { f = Cols{0, 3}; },
                     "feature index out of range for X"},
        RefusedTrain{"LabelAtClassCount", [](auto&, auto&, auto&, auto& y, auto&, auto&) { y(0, 2) = 2; },
                     "label >= numClasses"},
        RefusedTrain{"WeightLength", [](auto&, auto&, auto&, auto&, auto&, auto& w) { w.ones(3); },
                     "sample_weights length must match X.n_cols"}),
    [](const ::testing::TestParamInfo<RefusedTrain>& info) { return info.param.name; });

// All labels are class 1, so no split is taken. The three-class histogram puts all four samples at
// index 1.
TEST(CategoricalDiscretizer, ConstantLabelsGiveOneBin) {
    CategoricalClassificationDiscretizer d(LearningCriterion::Entropy);
    d.Train(oneHot({0, 1, 2, 0}, 3), Cols{0, 1, 2}, arma::Mat<unsigned long long>{{1, 1, 1, 1}}, {3}, 1, 0.0, 0, 0,
            {});
    EXPECT_EQ(d.numLeaves(), 1u);
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1, 2, 3}, {}}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 4, 0}}, {{0, 0, 0}}}));
    EXPECT_EQ(d.getBinCategories(), (Lists{{0, 1, 2}, {}}));
}

TEST(CategoricalDiscretizer, EmptyGroupRoutesEverythingToTheMissingBin) {
    CategoricalRegressionDiscretizer d(LearningCriterion::SquaredError);
    const arma::Mat<float> X = oneHot({0, 0, 0}, 1);
    // With no feature columns, no sample can be active. Training still yields one leaf holding
    // every sample.
    d.Train(X, Cols{}, arma::Mat<float>{{1, 2, 3}}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.numLeaves(), 1u);
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1, 2}, {}}));
    EXPECT_EQ(d.routeSample({}), 1u);
    expectThrowWith([&] { (void)d.routeSample({1.0f}); },
                    "featureValues length must match trained featureIndices count");
    // Preset to length 7 and expected back with length 3, so `transform` resizes its output.
    arma::Row<unsigned long long> out(7);
    d.transform(X, out);
    EXPECT_EQ(std::vector<unsigned long long>(out.begin(), out.end()), (std::vector<unsigned long long>{1, 1, 1}));
    EXPECT_EQ(d.getBinCategories(), (Lists{{}, {}}));
}

TEST(CategoricalDiscretizer, ZeroSamplesGiveOneEmptyBin) {
    CategoricalClassificationDiscretizer d(LearningCriterion::Gini);
    // Two outputs with 2 and 3 classes: the statistics hold one histogram per output, sized by its
    // class count, and every entry is zero.
    d.Train(arma::Mat<float>(2, 0), Cols{0, 1}, arma::Mat<unsigned long long>(2, 0), {2, 3}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.numLeaves(), 1u);
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{}, {}}));
    // Bin 0 predicts class 0 for both outputs even with no samples.
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<unsigned long long>>{{0, 0}, {}}));
    EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 0}, {0, 0, 0}}, {{0, 0}, {0, 0, 0}}}));
    EXPECT_EQ(d.leafNodeWeights, (std::vector<double>{0, 0}));
}

TEST(CategoricalDiscretizer, NaNInACategoryColumnIsNotTheCategory) {
    // Sample 1 has NaN in A's column; it trains with the no side, like sample 3 (B).
    arma::Mat<float> X = oneHot({0, -1, 0, 1}, 2);
    // Sample 1 has NaN in A's column and 0 in B's, so it has no active category.
    X(0, 1) = kNaN;
    CategoricalClassificationDiscretizer d(LearningCriterion::Gini);
    d.Train(X, Cols{0, 1}, arma::Mat<unsigned long long>{{1, 0, 1, 0}}, {2}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 2}, {1, 3}, {}}));
    arma::Row<unsigned long long> out;
    d.transform(X, out);
    // At transform time sample 1 has no active column and goes to missing bin 2, although it
    // trained in bin 1.
    EXPECT_EQ(std::vector<unsigned long long>(out.begin(), out.end()),
              (std::vector<unsigned long long>{0, 2, 0, 1}));
    // NaN in A's position is inactive and B is set, so the sample goes to bin 1.
    EXPECT_EQ(d.routeSample({kNaN, 1}), 1u);
}

TEST(CategoricalDiscretizer, OutputsBeforeTraining) {
    CategoricalClassificationDiscretizer d(LearningCriterion::Gini);
    const mrv::InnerDiscretizerBase& base = d;
    EXPECT_EQ(base.numLeaves(), 0u);
    EXPECT_FALSE(base.isTrained());
    EXPECT_EQ(d.fitState, 0);
    // The length is checked first: an untrained discretizer has no feature indices.
    expectThrowWith([&] { (void)base.routeSample({1.0f}); },
                    "featureValues length must match trained featureIndices count");
    expectThrowWith([&] { (void)base.routeSample({}); }, kUntrained);
    arma::Row<unsigned long long> out;
    expectThrowWith([&] { base.transform(arma::Mat<float>(1, 2), out); }, kUntrained);
    expectThrowWith([&] { (void)d.getBinCategories(); }, kUntrained);
    expectThrowWith([&] { (void)d.missingBinIndex(); }, kUntrained);
    expectThrowWith([&] { (void)base.getLeafNodeWeights(); }, kUntrained);

    const arma::Mat<float> X(1, 2, arma::fill::ones);
    const arma::Row<float> w(2, arma::fill::ones);
    const arma::Mat<unsigned long long> y(1, 2, arma::fill::zeros);
    // The splitter is built over the untrained, empty feature list. `processLeaves` refuses before
    // any tree exists.
    mrv::CategoricalClassificationSplitter splitter(X, w, d.featureIndices, y, {2}, LearningCriterion::Gini);
    expectThrowWith([&] { d.processLeaves(splitter); }, "tree must be fit before leaves are processed");
}

TEST(CategoricalDiscretizer, ConstructorsRefuseTheOtherTasksCriteria) {
    // Each listed code is refused with the same message, including -1, which matches no listed
    // criterion.
    for (int code : {2, 3, 4, -1}) {
        expectThrowWith([&] { CategoricalClassificationDiscretizer d(static_cast<LearningCriterion>(code)); },
                        "CategoricalClassificationDiscretizer requires Gini or Entropy");
    }
    for (int code : {0, 1, 3, 5}) {
        expectThrowWith([&] { CategoricalRegressionDiscretizer d(static_cast<LearningCriterion>(code)); },
                        "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError");
    }
    EXPECT_EQ(CategoricalRegressionDiscretizer(LearningCriterion::AbsoluteError).criterion,
              LearningCriterion::AbsoluteError);
}

// A (samples 0-1) has target 10, B (2-3) target 0, C (4-5) target 5. A and B tie at the root,
// then B and C tie below it: the earlier column in the feature order wins each time.
struct RegressionChain : ::testing::TestWithParam<LearningCriterion> {
    arma::Mat<float> X = oneHot({0, 0, 1, 1, 2, 2}, 3);
    arma::Mat<float> y{{10, 10, 0, 0, 5, 5}};
};

TEST_P(RegressionChain, TiesGoToTheEarlierFeature) {
    CategoricalRegressionDiscretizer d(GetParam());
    d.Train(X, Cols{0, 1, 2}, y, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1}, {2, 3}, {4, 5}, {}}));
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<float>>{{10}, {0}, {5}, {}}));
    EXPECT_EQ(d.getBinCategories(), (Lists{{0}, {1}, {2}, {}}));

    // Reversing the feature order reverses which category wins each tie. B goes first, then C, and
    // A closes the chain.
    d.Train(X, Cols{2, 1, 0}, y, 1, 0.0, 0, 0, {});
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{2, 3}, {4, 5}, {0, 1}, {}}));
    EXPECT_EQ(d.binPredictions, (std::vector<std::vector<float>>{{0}, {5}, {10}, {}}));
    EXPECT_EQ(d.getBinCategories(), (Lists{{1}, {2}, {0}, {}}));

    if (GetParam() == LearningCriterion::SquaredError) {
        // Squared error keeps the target sum and sum of squares per bin: C's two 5s give 10 and
        // 50, A's two 10s give 20 and 200.
        EXPECT_EQ(d.leafNodeStats, (Stats{{{0, 0}}, {{10, 50}}, {{20, 200}}, {{0, 0}}}));
    } else {
        // Absolute error keeps no sums: every entry, the missing bin's included, is empty.
        EXPECT_EQ(d.leafNodeStats, (Stats(4, {{}})));
    }
}

INSTANTIATE_TEST_SUITE_P(Criteria, RegressionChain,
                         ::testing::Values(LearningCriterion::SquaredError, LearningCriterion::AbsoluteError));

TEST(CategoricalDiscretizer, RegressionRefusalsLeaveThePreviousTraining) {
    CategoricalRegressionDiscretizer d(LearningCriterion::SquaredError);
    const arma::Mat<float> X = oneHot({0, 0, 1, 1}, 2);
    d.Train(X, Cols{0, 1}, arma::Mat<float>{{1, 1, 5, 5}}, 1, 0.0, 0, 0, {});
    ASSERT_EQ(d.numLeaves(), 2u);
    expectThrowWith([&] { d.Train(X, Cols{0, 1}, arma::Mat<float>(1, 3), 1, 0.0, 0, 0, {}); },
                    "y columns must equal X.n_cols");
    expectThrowWith([&] { d.Train(X, Cols{2}, arma::Mat<float>(1, 4), 1, 0.0, 0, 0, {}); },
                    "feature index out of range for X");
    // The weight row has 5 entries for 4 samples.
    expectThrowWith([&] { d.Train(X, Cols{1}, arma::Mat<float>(1, 4), 1, 0.0, 0, 0, arma::Row<float>(5)); },
                    "sample_weights length must match X.n_cols");
    EXPECT_EQ(d.featureIndices, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{0, 1}, {2, 3}, {}}));
    // Routing still uses the old two features and their bins.
    EXPECT_EQ(d.routeSample({0, 1}), 1u);
}

// Invariants of any training on random multi-hot data with NaNs, zero weights and limits.
TEST(CategoricalDiscretizer, RandomTrainingsKeepTheBinContract) {
    std::mt19937_64 rng(7);
    const float values[] = {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, kNaN};
    const float weights[] = {0.0f, 1.0f, 1.0f, 2.5f};
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // n can be 0, and features can repeat a row or be empty, so degenerate trainings are
        // covered too.
        const std::uint64_t n = rng() % 12;
        const std::uint64_t rows = 1 + rng() % 5;
        arma::Mat<float> X(rows, n);
        arma::Row<float> w(n);
        arma::Mat<unsigned long long> y(1, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            for (std::uint64_t r = 0; r < rows; ++r) X(r, i) = values[rng() % 6];
            w(i) = weights[rng() % 4];
            y(0, i) = rng() % 3;
        }
        Cols features(rng() % (rows + 1));
        for (auto& f : features) f = rng() % rows;
        // minLeafSize can be 0, and each limit is drawn so that 0 (no limit) occurs.
        const Growth g{rng() % 3, (rng() % 2) * 0.05, rng() % 3, rng() % 4};

        CategoricalClassificationDiscretizer d(trial % 2 ? LearningCriterion::Gini : LearningCriterion::Entropy);
        d.Train(X, features, y, {3}, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, w);
        const std::uint64_t L = d.numLeaves();
        ASSERT_GE(L, 1u);
        if (g.maxLeafNodes != 0) {
            EXPECT_LE(L, g.maxLeafNodes);
        }
        if (g.maxDepth != 0) {
            // Each chain split adds one depth level and one leaf, so depth d allows at most d + 1
            // leaves.
            EXPECT_LE(L, g.maxDepth + 1);
        }
        ASSERT_EQ(d.inSampleDiscretizations.size(), L + 1);
        ASSERT_EQ(d.leafNodeStats.size(), L + 1);
        ASSERT_EQ(d.binPredictions.size(), L + 1);
        EXPECT_TRUE(d.inSampleDiscretizations.back().empty());
        EXPECT_TRUE(d.binPredictions.back().empty());
        // The missing bin trains with no samples: one three-class histogram of zeros.
        EXPECT_EQ(d.leafNodeStats.back(), (std::vector<std::vector<double>>{{0, 0, 0}}));

        // The chain: node k sends its category to bin k and the rest to node k + 1.
        ASSERT_EQ(d.nodes.size(), L);
        for (std::uint64_t k = 0; k + 1 < L; ++k) {
            EXPECT_FALSE(d.nodes[k].isLeaf);
            EXPECT_EQ(d.nodes[k].yesBin, k);
            EXPECT_EQ(d.nodes[k].next, k + 1);
        }
        EXPECT_TRUE(d.nodes[L - 1].isLeaf);
        EXPECT_EQ(d.nodes[L - 1].bin, L - 1);

        const std::vector<std::uint64_t> trainedBin = binOfEachSample(d, n);
        arma::Row<unsigned long long> out;
        d.transform(X, out);
        ASSERT_EQ(out.n_elem, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::vector<float> v;
            bool active = false;
            for (auto f : features) {
                v.push_back(X(f, i));
                // A value of at least 0.5 in any listed feature marks the sample as active. NaN
                // compares false, so it never does.
                active = active || X(f, i) >= 0.5f;
            }
            // Active samples keep their training bin. Inactive samples go to the missing bin,
            // index L.
            const std::uint64_t expected = active ? trainedBin[i] : L;
            EXPECT_EQ(out(i), expected) << "sample " << i;
            EXPECT_EQ(d.routeSample(v), expected) << "sample " << i;
        }
        for (std::uint64_t b = 0; b < L; ++b) {
            std::vector<double> h(3, 0.0);
            double weight = 0.0;
            for (auto s : d.inSampleDiscretizations[b]) {
                // Rebuilds each bin's class-weight histogram from its samples. Weights are
                // multiples of 0.5, so sums compare exactly.
                h[y(0, s)] += w(s);
                weight += w(s);
            }
            EXPECT_EQ(d.leafNodeStats[b], (std::vector<std::vector<double>>{h}));
            EXPECT_EQ(d.leafNodeWeights[b], weight);
            EXPECT_EQ(d.leafNodeSampleCounts[b], d.inSampleDiscretizations[b].size());
        }
        std::uint64_t listed = 0;
        for (const auto& list : d.getBinCategories()) listed += list.size();
        // Every listed feature appears once among the bin categories, duplicates included, so the
        // count equals the feature count.
        EXPECT_EQ(listed, features.n_elem);
    }
}

}  // namespace
