// The node objective: normalisation, penalties and the scoring of trained candidates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/discretizers/DiscretizerFactory.hpp"
#include "tao/TaoObjective.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;

// Three care samples 0, 1, 2 of X row 0 = {-1, 1, 2}, two children; child 1 collects most weight.
struct Problem {
    // Each reward row holds what one sample gains in child 0 and in child 1, and each care sample
    // has one weight, so the objective can be worked by hand.
    Problem() {
        X = floatRow({-1.0f, 1.0f, 2.0f});
        problem.samples = {0, 1, 2};
        // Samples 0 and 2 gain 1 only in child 0, and sample 1 gains 1 only in child 1.
        problem.rewards = {{1.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}};
        problem.weights = {1.0, 2.0, 1.0};
        // This is set directly, not derived from the rewards; scoreDummyRouter scores sending
        // every sample to this child.
        problem.bestConstantChild = 1;
        node.isLeaf = false;
        node.routingFeatures = {0};
        node.logicalFeatures = {0};
        node.innerDiscretizer = thresholdRouter(0, 1, 0.0f);  // sample 0 -> bin 0, 1 and 2 -> bin 1
        // Bin 0 goes to child 0, bin 1 to child 1, and the missing-value bin 2 to child 0.
        node.binToPartition = {0, 1, 0};
    }
    arma::Mat<float> X;
    TaoReducedProblem problem;
    ShapeFunctionNode node;
};

TEST(TaoObjective, ScoresArePenalisedRewardSumsOverTheCareWeight) {
    Problem f;
    // With lambda 0 there is no penalty; totalWeight is the weight sum 1 + 2 + 1 = 4, and count is
    // the three samples.
    const TaoObjective plain(f.problem, f.X, 0.0, 10.0);
    EXPECT_EQ(plain.totalWeight, 4.0);
    EXPECT_EQ(plain.count, 3u);
    // The present router sends 0 -> child 0 (1), 1 -> child 1 (2), 2 -> child 1 (0): A = 3.
    EXPECT_EQ(plain.scoreCurrentRouter(f.node, 1.0), 3.0 / 4.0);
    // With every sample sent to child 1, only sample 1 earns its reward of 1 at weight 2, giving 2
    // / 4.
    EXPECT_EQ(plain.scoreDummyRouter(), 2.0 / 4.0);

    // The fourth constructor argument, 10 here, multiplies the penalty. Worked: at scale 1 the
    // score is 0.75 - 0.1 * 1 * 10 / 4 = 0.5, at scale 1.1 it is 0.75 - 0.275 = 0.475, and scale 0
    // leaves it at 0.75.
    const TaoObjective penalised(f.problem, f.X, 0.1, 10.0);
    EXPECT_EQ(penalised.scoreCurrentRouter(f.node, 1.0), 3.0 / 4.0 - ((0.1 * 1.0) * 10.0) / 4.0);
    EXPECT_EQ(penalised.scoreCurrentRouter(f.node, 1.1), 3.0 / 4.0 - ((0.1 * 1.1) * 10.0) / 4.0);
    EXPECT_EQ(penalised.scoreCurrentRouter(f.node, 0.0), 3.0 / 4.0);
    EXPECT_EQ(penalised.scoreDummyRouter(), 2.0 / 4.0);  // never penalised

    // A NaN lambda counts as non-zero: every penalised score is NaN, the dummy's is not.
    const TaoObjective undefined(f.problem, f.X, std::nan(""), 10.0);
    EXPECT_TRUE(std::isnan(undefined.scoreCurrentRouter(f.node, 1.0)));
    // Under a NaN lambda a router scale of 0 still gives the plain 0.75, so a zero scale adds no
    // penalty term at all rather than NaN times 0.
    EXPECT_EQ(undefined.scoreCurrentRouter(f.node, 0.0), 3.0 / 4.0);
    EXPECT_EQ(undefined.scoreDummyRouter(), 2.0 / 4.0);
}

// An all-zero weight sum and a negative one (1 - 2 + 0.5 = -0.5) both fall back to 3, the
// care-sample count.
TEST(TaoObjective, WithoutPositiveCareWeightTheCountNormalises) {
    Problem f;
    f.problem.weights = {0.0, 0.0, 0.0};
    EXPECT_EQ(TaoObjective(f.problem, f.X, 0.0, 3.0).totalWeight, 3.0);
    f.problem.weights = {1.0, -2.0, 0.5};
    EXPECT_EQ(TaoObjective(f.problem, f.X, 0.0, 3.0).totalWeight, 3.0);
    // Zero weights: every reward counts 0, so the sum is 0 whatever the router.
    f.problem.weights = {0.0, 0.0, 0.0};
    EXPECT_EQ(TaoObjective(f.problem, f.X, 0.0, 3.0).scoreCurrentRouter(f.node, 1.0), 0.0);
}

TEST(TaoObjective, ScoreDiscretizerMapsEachBinToItsFirstMajorityChild) {
    Problem f;
    const TaoObjective objective(f.problem, f.X, 0.0, 3.0);
    std::shared_ptr<ClassificationDiscretizer> d =
        makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
    // Rows: sample 0 -> child 0, sample 1 -> child 1, sample 2 -> child 0 (values -1, 1, 2).
    const arma::Mat<float> rows = floatRow({-1.0f, 1.0f, 2.0f});
    // The training labels are the child each sample's reward favours, so each interval the
    // discretizer cuts holds a single child.
    d->TrainWithClassCount(rows, {0}, labelRow({0, 1, 0}), 2, 1, 1e-7, 0, 0, arma::Row<float>());
    // The map starts with five 7s, so the test shows that scoreDiscretizer resizes it to the
    // router's bin count and overwrites every entry.
    std::vector<std::uint64_t> map{7, 7, 7, 7, 7};
    const double score = objective.scoreDiscretizer(*d, map, 1.0);
    // Three intervals, each pure, and an empty missing bin (all zeros: child 0).
    EXPECT_EQ(map, (std::vector<std::uint64_t>{0, 1, 0, 0}));
    // Each sample lands in its rewarded child: 1 + 2 + 1 = 4 over a weight of 4 gives a score of
    // 1.
    EXPECT_EQ(score, 4.0 / 4.0);
}

TEST(TaoObjective, ScoreDiscretizerRefusals) {
    Problem f;
    const TaoObjective objective(f.problem, f.X, 0.0, 3.0);
    std::vector<std::uint64_t> map{5};

    std::shared_ptr<ClassificationDiscretizer> fresh =
        makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
    // An untrained discretizer with no leaves scores minus infinity and leaves the map as it was.
    EXPECT_EQ(objective.scoreDiscretizer(*fresh, map, 1.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(map, (std::vector<std::uint64_t>{5}));

    // A leaf count without the trained flag makes the output lookup throw instead of returning
    // minus infinity.
    fresh->leafCount = 2;
    expectError<std::runtime_error>([&] { objective.scoreDiscretizer(*fresh, map, 1.0); },
                                    "Cannot use discretizer outputs without first training it");
    // A discretizer marked trained but holding no leafNodeStats is refused by scoreDiscretizer
    // itself.
    fresh->trained = 1;
    expectError<std::runtime_error>([&] { objective.scoreDiscretizer(*fresh, map, 1.0); },
                                    "TaoObjective::scoreDiscretizer: discretizer has no leaf stats");
    // Each bin must hold exactly one row of class counts; bin 1 here has two.
    fresh->leafNodeStats = {{{1.0, 0.0}}, {{1.0}, {2.0}}};
    expectError<std::runtime_error>(
        [&] { objective.scoreDiscretizer(*fresh, map, 1.0); },
        "TaoObjective::scoreDiscretizer: bin 1 expected 1 output row of class counts, got 2");
    // A bin whose one row has no classes is refused as well.
    fresh->leafNodeStats = {{{1.0, 0.0}}, {{}}};
    expectError<std::runtime_error>([&] { objective.scoreDiscretizer(*fresh, map, 1.0); },
                                    "TaoObjective::scoreDiscretizer: bin 1 class histogram is empty");
}

TEST(TaoObjective, BinBeyondTheMapIsRefused) {
    Problem f;
    const TaoObjective objective(f.problem, f.X, 0.0, 3.0);
    // A trained router whose statistics list fewer bins than it routes to.
    auto d = std::dynamic_pointer_cast<ClassificationDiscretizer>(thresholdRouter(0, 1, 0.0f));
    ASSERT_TRUE(d);
    d->leafNodeStats.resize(1);
    std::vector<std::uint64_t> map;
    expectError<std::runtime_error>([&] { objective.scoreDiscretizer(*d, map, 1.0); },
                                    "TaoObjective::rewardSumForDiscretizer: bin out of range");
}

TEST(TaoObjective, RouterScaleFollowsTheLogicalFeatureCount) {
    ShapeFunctionNode node;
    // With no logical feature (the constant router) the scale is 0, so there is no penalty; one
    // feature gives 1, and two features, a pair, give the pair scale passed in.
    EXPECT_EQ(routerScale(node, 1.7), 0.0);
    node.logicalFeatures = {3};
    EXPECT_EQ(routerScale(node, 1.7), 1.0);
    node.logicalFeatures = {1, 3};
    EXPECT_EQ(routerScale(node, 1.7), 1.7);
}

}  // namespace
