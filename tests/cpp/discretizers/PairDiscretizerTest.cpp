// Pair discretizers: construction, routing of one sample and of a matrix, and every refusal with
// what it leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/PairTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::pairtest;

// The constructor copies both axes and concatenates their indices into routingColumns, first axis
// first. axisOffsets holds each axis's start and then the total: {0, 1, 4} for one column followed
// by three. A new discretizer is untrained, with no nodes or statistics.
TEST(PairConstruction, AxesAreCopiedAndRoutingColumnsConcatenated) {
    const PairRegressionDiscretizer d(LearningCriterion::AbsoluteError, continuousAxis(3), oneHotAxis({7, 8, 9}));
    EXPECT_EQ(d.criterion, LearningCriterion::AbsoluteError);
    EXPECT_EQ(std::vector<unsigned long long>(d.routingColumns.begin(), d.routingColumns.end()),
              (std::vector<unsigned long long>{3, 7, 8, 9}));
    EXPECT_EQ(d.axisOffsets, (std::array<std::uint64_t, 3>{0, 1, 4}));
    EXPECT_EQ(d.axes[0].type, FeatureType::Continuous);
    EXPECT_EQ(d.axes[1].type, FeatureType::Categorical);
    EXPECT_EQ(d.axes[1].indices.n_elem, 3u);
    EXPECT_FALSE(d.isTrained());
    EXPECT_EQ(d.numLeaves(), 0u);
    EXPECT_TRUE(d.nodes.empty());
    EXPECT_TRUE(d.leafNodeStats.empty());

    // Duplicates are kept; a one-hot axis of one column is accepted.
    const PairClassificationDiscretizer dup(LearningCriterion::Gini, oneHotAxis({4}), oneHotAxis({4, 2}));
    EXPECT_EQ(std::vector<unsigned long long>(dup.routingColumns.begin(), dup.routingColumns.end()),
              (std::vector<unsigned long long>{4, 4, 2}));
    // Offsets {0, 1, 3}: one column for the first axis and two for the second, duplicates counted.
    EXPECT_EQ(dup.axisOffsets, (std::array<std::uint64_t, 3>{0, 1, 3}));
}

// One constructor call: regression picks the discretizer type, and a null message means
// construction must succeed.
struct ConstructorCase {
    const char* name;
    bool regression;
    LearningCriterion criterion;
    FeatureInfo a;
    FeatureInfo b;
    const char* message;  // nullptr: accepted
};

class PairConstructorRefusals : public ::testing::TestWithParam<ConstructorCase> {};

// make constructs the discretizer and drops it, so only the constructor can throw.
TEST_P(PairConstructorRefusals, MessageAndOrder) {
    const ConstructorCase& c = GetParam();
    const auto make = [&] {
        if (c.regression) {
            PairRegressionDiscretizer d(c.criterion, c.a, c.b);
        } else {
            PairClassificationDiscretizer d(c.criterion, c.a, c.b);
        }
    };
    if (c.message == nullptr) {
        EXPECT_NO_THROW(make());
    } else {
        expectThrowWith<std::invalid_argument>(make, c.message);
    }
}

// Invalid axes: either kind with no column, and a continuous axis with two columns.
const FeatureInfo kEmptyOneHot{FeatureType::Categorical, Cols{}};
const FeatureInfo kEmptyContinuous{FeatureType::Continuous, Cols{}};
const FeatureInfo kWideContinuous{FeatureType::Continuous, Cols{0, 1}};
constexpr const char* kEmpty = "pair CART logical features cannot be empty";
constexpr const char* kOneColumn = "pair CART continuous logical features require one column";
constexpr const char* kRegressionCriterion = "pair CART requires a regression criterion";

// The two-fault cases fix the order of checks. An empty axis is reported before a wide continuous
// one, whichever axis holds either fault, and a wide continuous axis before a wrong regression
// criterion. The cast value 3 is refused like Gini.
INSTANTIATE_TEST_SUITE_P(
    Table, PairConstructorRefusals,
    ::testing::Values(
        ConstructorCase{"EmptyFirst", false, LearningCriterion::Gini, kEmptyContinuous, continuousAxis(1), kEmpty},
        ConstructorCase{"EmptySecond", false, LearningCriterion::Gini, continuousAxis(1), kEmptyOneHot, kEmpty},
        ConstructorCase{"EmptyBeforeWide", false, LearningCriterion::Gini, kWideContinuous, kEmptyOneHot, kEmpty},
        ConstructorCase{"WideFirst", false, LearningCriterion::Gini, kWideContinuous, oneHotAxis({2}), kOneColumn},
        ConstructorCase{"WideSecond", false, LearningCriterion::Gini, oneHotAxis({2}), kWideContinuous, kOneColumn},
        ConstructorCase{"WideBeforeCriterion", true, LearningCriterion::Gini, continuousAxis(0), kWideContinuous,
                        kOneColumn},
        ConstructorCase{"RegressionGini", true, LearningCriterion::Gini, continuousAxis(0), continuousAxis(1),
                        kRegressionCriterion},
        ConstructorCase{"RegressionCode3", true, static_cast<LearningCriterion>(3), continuousAxis(0),
                        continuousAxis(1), kRegressionCriterion},
        ConstructorCase{"RegressionSquaredError", true, LearningCriterion::SquaredError, continuousAxis(0),
                        oneHotAxis({1}), nullptr},
        // The classification criterion is refused by Train, not here.
        ConstructorCase{"ClassificationSquaredError", false, LearningCriterion::SquaredError, continuousAxis(0),
                        continuousAxis(1), nullptr}),
    [](const ::testing::TestParamInfo<ConstructorCase>& info) { return std::string(info.param.name); });

// Two continuous axes (rows 0 and 2; row 1 is never read), trained by hand in PairCartTrainingTest:
// node 0 splits row 2 at 25 (missing to node 3), node 3 splits row 0 at 4.5.
struct TrainedPair : ::testing::Test {
    // Row 1 is filler; the routing rows are 0 and 2, so routed value vectors list row 0 then row
    // 2.
    arma::Mat<float> X = rows({{1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9}, {10, 20, kNaN, 30, 40, kNaN}});
    arma::Mat<unsigned long long> y{{0, 0, 1, 1, 1, 0}};
    PairClassificationDiscretizer d{LearningCriterion::Gini, continuousAxis(0), continuousAxis(2)};

    // Training in SetUp with minGainSplit 0.01 gives the four-bin tree; the assertion stops each
    // test if it does not.
    void SetUp() override {
        train(d, X, y, {2}, Growth{1, 0.01, 0, 0});
        ASSERT_EQ(d.numLeaves(), 4u);
    }
};

// Bin 0 is row 2 at most 25 and bin 1 is row 2 above 25. Bins 2 and 3 are missing on row 2, then
// row 0 at most or above 4.5. Infinite values count as missing, as {4.5, inf} shows.
TEST_F(TrainedPair, RouteSampleFollowsThresholdsAndMissingBranches) {
    // Routing goes through the InnerDiscretizerBase reference, so the base interface reaches the
    // pair router.
    const InnerDiscretizerBase& base = d;
    const struct {
        std::vector<float> values;
        std::uint64_t bin;
    } cases[] = {
        {{100, 25}, 0},  // equal to the threshold: left
        {{100, 25.001f}, 1},
        {{-1, 10}, 0},
        {{kNaN, 30}, 1},  // row 0 is not looked at on this path
        {{4.5f, kNaN}, 2},
        {{4.5f, kInf}, 2},
        {{5, -kInf}, 3},
        {{kNaN, kNaN}, 2},  // missing at node 3 too: its missing child is its left (a tie 1/1)
        {{kInf, -kInf}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.routeSample(c.values), c.bin) << c.values[0] << ", " << c.values[1];
    }

    // Row 1 of Q is NaN, showing that transform reads only the routing rows.
    arma::Mat<float> Q(3, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Q(0, i) = cases[i].values[0];
        Q(1, i) = kNaN;  // not a routing row
        Q(2, i) = cases[i].values[1];
    }
    std::vector<unsigned long long> expected;
    for (const auto& c : cases) expected.push_back(c.bin);
    EXPECT_EQ(transformed(base, Q), expected);
    // The training samples route to the bins they were trained into.
    EXPECT_EQ(transformed(base, X), (std::vector<unsigned long long>{0, 0, 2, 1, 1, 3}));
}

// routeSample needs exactly one value per routing column, two here.
TEST_F(TrainedPair, RoutingRefusals) {
    const InnerDiscretizerBase& base = d;
    constexpr const char* kLength = "pair router values do not match routing features";
    expectThrowWith<std::invalid_argument>([&] { base.routeSample({1}); }, kLength);
    expectThrowWith<std::invalid_argument>([&] { base.routeSample({1, 2, 3}); }, kLength);
    // A routing row beyond X: Armadillo's bounds error.
    arma::Row<unsigned long long> out;
    EXPECT_THROW(base.transform(arma::Mat<float>(2, 3, arma::fill::zeros), out), std::out_of_range);

    // A node column that is none of the routing columns.
    d.nodes[0].column = 1;
    expectThrowWith<std::runtime_error>([&] { base.routeSample({1, 20}); }, "pair CART routing feature not found");
    // Still checked before the column lookup: a missing value never needs it.
    EXPECT_EQ(base.routeSample({4.5f, kNaN}), 2u);
}

TEST(PairRouting, OneHotTestsAtHalfAndMissingAxis) {
    // Axis 0 one-hot rows {1, 2}, axis 1 continuous row 0. Category 2 holds class 1.
    const arma::Mat<float> X = rows({{1, 2, 3, 4}, {1, 1, 0, 0}, {0, 0, 1, 1}});
    const arma::Mat<unsigned long long> y{{0, 0, 1, 1}};
    // Routing columns are {1, 2, 0}, so the value vectors list rows 1, 2, 0.
    PairClassificationDiscretizer d(LearningCriterion::Entropy, oneHotAxis({1, 2}), continuousAxis(0));
    train(d, X, y, {2}, Growth{1, 0.01, 0, 0});
    // Column 1 is the first to separate the classes; its holders go right.
    ASSERT_EQ(d.nodes, (Nodes{categorySplit(0, 1, 1, 2, 1), leaf(0), leaf(1)}));
    EXPECT_EQ(d.inSampleDiscretizations, (Lists{{2, 3}, {0, 1}}));
    const struct {
        std::vector<float> values;  // rows 1, 2, 0
        std::uint64_t bin;
    } cases[] = {
        {{0.5f, 0, 0}, 1},      // exactly 0.5 is active
        {{0.4999f, 1, 0}, 0},   // below it is not
        {{0.4999f, 0.3f, 0}, 0},  // no active column: missing, which took the larger child (left on a tie)
        {{kNaN, kNaN, 0}, 0},
        {{kNaN, 0.5f, 0}, 0},  // present through row 2; NaN on row 1 is not active
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.routeSample(c.values), c.bin) << c.values[0] << ", " << c.values[1];
    }
}

// Before training, routing, transform and leaf weights all refuse with the untrained message. This
// holds even for an empty or a correctly sized vector, so that check comes before the length
// check.
TEST(PairRouting, RootLeafAndUntrained) {
    const arma::Mat<float> X = rows({{1, 2}, {3, 4}});
    PairRegressionDiscretizer d(LearningCriterion::SquaredError, continuousAxis(0), oneHotAxis({1}));
    const InnerDiscretizerBase& base = d;
    arma::Row<unsigned long long> out;
    for (const std::vector<float>& v : {std::vector<float>{}, std::vector<float>{1, 2}}) {
        expectThrowWith<std::runtime_error>([&] { base.routeSample(v); }, kUntrained);
    }
    expectThrowWith<std::runtime_error>([&] { base.transform(X, out); }, kUntrained);
    expectThrowWith<std::runtime_error>([&] { d.getLeafNodeWeights(); }, kUntrained);

    // A budget of one leaf keeps a single leaf: every routed sample, missing or not, lands in bin
    // 0, while a wrong length is still refused.
    train(d, X, arma::Mat<float>{{1, 5}}, Growth{1, 0, 0, 1});
    EXPECT_EQ(d.nodes, (Nodes{leaf(0)}));
    EXPECT_EQ(base.routeSample({kNaN, kNaN}), 0u);
    EXPECT_EQ(base.routeSample({-1e30f, 7}), 0u);
    EXPECT_THROW(base.routeSample({1}), std::invalid_argument);
    EXPECT_EQ(transformed(base, arma::Mat<float>(2, 3, arma::fill::value(kNaN))),
              (std::vector<unsigned long long>{0, 0, 0}));
}

// Trains through the concrete type, then destroys each discretizer through a base pointer:
// shared_ptr to InnerDiscretizerBase, and unique_ptr to ClassificationDiscretizer.
TEST(PairRouting, DeletedThroughEitherInterface) {
    const arma::Mat<float> X = rows({{1, 2, 3}, {0, 1, 0}});
    std::shared_ptr<InnerDiscretizerBase> shared =
        std::make_shared<PairRegressionDiscretizer>(LearningCriterion::AbsoluteError, continuousAxis(0),
                                                    oneHotAxis({1}));
    auto* concrete = dynamic_cast<PairRegressionDiscretizer*>(shared.get());
    ASSERT_NE(concrete, nullptr);
    train(*concrete, X, arma::Mat<float>{{0, 10, 0}}, Growth{});
    EXPECT_EQ(shared->routeSample({2, 1}), concrete->routeSample({2, 1}));
    // Drops the only owner, destroying the regression discretizer here.
    shared.reset();

    std::unique_ptr<ClassificationDiscretizer> owned =
        std::make_unique<PairClassificationDiscretizer>(LearningCriterion::Gini, continuousAxis(0), oneHotAxis({1}));
    // Features 5 and 6 name no row of X; only their count matters, as PairRetraining shows.
    owned->Train(X, Cols{5, 6}, arma::Mat<unsigned long long>{{0, 1, 0}}, {2}, 1, 0, 0, 0, {});
    EXPECT_GE(owned->numLeaves(), 2u);
}

// Everything a Train call writes.
template <typename D>
struct Snapshot {
    // Copies each field a Train call writes; the defaulted == compares them all, so any partial
    // write by a refused call shows up.
    explicit Snapshot(const D& d)
        : trained(d.trained),
          leafCount(d.leafCount),
          nodes(d.nodes),
          bins(d.inSampleDiscretizations),
          counts(d.leafNodeSampleCounts),
          weights(d.leafNodeWeights),
          stats(d.leafNodeStats) {}
    bool operator==(const Snapshot&) const = default;

    std::int32_t trained;
    std::uint64_t leafCount;
    Nodes nodes;
    Lists bins;
    std::vector<std::uint64_t> counts;
    std::vector<double> weights;
    Stats stats;
};

struct TrainCase {
    const char* name;
    std::function<void(PairClassificationDiscretizer&)> call;
    const char* message;
};

class PairClassificationTrainRefusals : public ::testing::TestWithParam<TrainCase> {};

// kX has the three rows that routing columns {0, 1, 2} need; kShortX lacks row 2, which triggers
// the range refusal.
const arma::Mat<float> kX = rows({{1, 2, 3, 4}, {0, 1, 0, 1}, {0, 0, 1, 0}});
const arma::Mat<float> kShortX = rows({{1, 2, 3, 4}, {0, 1, 0, 1}});
const arma::Mat<unsigned long long> kY{{0, 1, 1, 0}};
// Label 2 is out of range for two classes.
const arma::Mat<unsigned long long> kBadLabel{{0, 1, 2, 0}};
const Cols kFeatures{0, 1, 2};

constexpr const char* kShapes = "invalid pair CART training shapes";
constexpr const char* kWeights = "pair CART sample weight length mismatch";
constexpr const char* kRange = "pair CART feature out of range";
constexpr const char* kLabel = "label >= numClasses";
constexpr const char* kCriterion = "pair CART requires a classification criterion";

// Runs Train with the fixture's arguments, one of them replaced.
struct Args {
    arma::Mat<float> X = kX;
    Cols features = kFeatures;
    arma::Mat<unsigned long long> y = kY;
    std::vector<std::uint64_t> classes{2};
    arma::Row<float> w;
    LearningCriterion criterion = LearningCriterion::Gini;

    // The criterion is stored in the discretizer, so it is set there before Train runs.
    void operator()(PairClassificationDiscretizer& d) const {
        d.criterion = criterion;
        d.Train(X, features, y, classes, 1, 0, 0, 0, w);
    }
};

// Applies edit to a default Args and wraps the copy in std::function, so each case keeps its own
// arguments.
template <typename Edit>
std::function<void(PairClassificationDiscretizer&)> with(Edit edit) {
    Args args;
    edit(args);
    return args;
}

// A refused call must leave every trained field as it was, and must leave a fresh discretizer
// untrained with no nodes.
TEST_P(PairClassificationTrainRefusals, LeavesThePreviousTrainingIntact) {
    PairClassificationDiscretizer d(LearningCriterion::Gini, continuousAxis(0), oneHotAxis({1, 2}));
    Args{}(d);
    ASSERT_TRUE(d.isTrained());
    const Snapshot<PairClassificationDiscretizer> before(d);
    expectThrowWith<std::invalid_argument>([&] { GetParam().call(d); }, GetParam().message);
    // Restores the criterion that the Criterion cases change; Snapshot does not hold it.
    d.criterion = LearningCriterion::Gini;
    EXPECT_TRUE(Snapshot<PairClassificationDiscretizer>(d) == before);

    // A discretizer that never trained stays untrained.
    PairClassificationDiscretizer fresh(LearningCriterion::Gini, continuousAxis(0), oneHotAxis({1, 2}));
    EXPECT_THROW(GetParam().call(fresh), std::invalid_argument);
    EXPECT_FALSE(fresh.isTrained());
    EXPECT_TRUE(fresh.nodes.empty());
    EXPECT_EQ(fresh.numLeaves(), 0u);
}

// The two-fault cases fix the order of checks: shapes before weights, weights before row range,
// and row range before both labels and criterion.
INSTANTIATE_TEST_SUITE_P(
    Table, PairClassificationTrainRefusals,
    ::testing::Values(
        TrainCase{"FeaturesLength", with([](Args& a) { a.features = Cols{0, 2}; }), kShapes},
        TrainCase{"LabelColumns", with([](Args& a) { a.y = arma::Mat<unsigned long long>{{0, 1, 1}}; }), kShapes},
        TrainCase{"ClassCountLength", with([](Args& a) { a.classes = {2, 2}; }), kShapes},
        TrainCase{"ShapesBeforeWeights",
                  with([](Args& a) {
                      // No class counts against one label row is a shape fault, reported ahead of
                      // the wrong weight length.
                      a.classes = {};
                      a.w = arma::Row<float>(3, arma::fill::ones);
                  }),
                  kShapes},
        TrainCase{"WeightLength", with([](Args& a) { a.w = arma::Row<float>(5, arma::fill::ones); }), kWeights},
        TrainCase{"WeightsBeforeRange",
                  with([](Args& a) {
                      a.X = kShortX;
                      a.w = arma::Row<float>(3, arma::fill::ones);
                  }),
                  kWeights},
        TrainCase{"RowOutOfRange", with([](Args& a) { a.X = kShortX; }), kRange},
        TrainCase{"RangeBeforeLabels",
                  with([](Args& a) {
                      a.X = kShortX;
                      a.y = kBadLabel;
                  }),
                  kRange},
        TrainCase{"Label", with([](Args& a) { a.y = kBadLabel; }), kLabel},
        TrainCase{"Criterion", with([](Args& a) { a.criterion = LearningCriterion::SquaredError; }), kCriterion},
        TrainCase{"RangeBeforeCriterion",
                  with([](Args& a) {
                      a.X = kShortX;
                      a.criterion = static_cast<LearningCriterion>(3);
                  }),
                  kRange}),
    [](const ::testing::TestParamInfo<TrainCase>& info) { return std::string(info.param.name); });

// Each refusal runs on the same trained discretizer and must leave it unchanged, so earlier
// refusals cannot hide later ones.
TEST(PairRegressionTrainRefusals, LeaveThePreviousTrainingIntact) {
    PairRegressionDiscretizer d(LearningCriterion::SquaredError, continuousAxis(0), oneHotAxis({1, 2}));
    const arma::Mat<float> y{{0, 5, 5, 0}};
    d.Train(kX, kFeatures, y, 1, 0, 0, 0, {});
    ASSERT_TRUE(d.isTrained());
    const Snapshot<PairRegressionDiscretizer> before(d);
    const arma::Row<float> none;
    const std::vector<std::pair<std::function<void()>, const char*>> cases = {
        {[&] { d.Train(kX, Cols{0}, y, 1, 0, 0, 0, none); }, kShapes},
        {[&] { d.Train(kX, kFeatures, arma::Mat<float>{{0, 5, 5}}, 1, 0, 0, 0, none); }, kShapes},
        {[&] { d.Train(kX, kFeatures, y, 1, 0, 0, 0, arma::Row<float>{1, 1}); }, kWeights},
        {[&] { d.Train(kShortX, kFeatures, y, 1, 0, 0, 0, arma::Row<float>{1}); }, kWeights},
        {[&] { d.Train(kShortX, kFeatures, y, 1, 0, 0, 0, none); }, kRange},
    };
    for (const auto& [call, message] : cases) {
        expectThrowWith<std::invalid_argument>(call, message);
        EXPECT_TRUE(Snapshot<PairRegressionDiscretizer>(d) == before) << message;
    }
}

// Retraining on new data must equal a fresh training on that data, so nothing of the first tree
// survives.
TEST(PairRetraining, ReplacesThePreviousTreeWhole) {
    const arma::Mat<float> otherX = rows({{5, 4, 3, 2, 1}, {1, 1, 0, 0, 0}, {0, 0, 1, 1, 0}});
    const arma::Mat<unsigned long long> otherY{{1, 1, 0, 0, 1}};
    PairClassificationDiscretizer retrained(LearningCriterion::Gini, continuousAxis(0), oneHotAxis({1, 2}));
    Args{}(retrained);
    retrained.Train(otherX, kFeatures, otherY, {2}, 1, 0, 0, 0, {});
    PairClassificationDiscretizer fresh(LearningCriterion::Gini, continuousAxis(0), oneHotAxis({1, 2}));
    // Only the length of features matters.
    fresh.Train(otherX, Cols{77, 88, 99}, otherY, {2}, 1, 0, 0, 0, {});
    EXPECT_TRUE(Snapshot<PairClassificationDiscretizer>(retrained) == Snapshot<PairClassificationDiscretizer>(fresh));
    // After retraining there is one leaf weight per leaf.
    EXPECT_EQ(retrained.numLeaves(), retrained.leafNodeWeights.size());
}

}  // namespace
