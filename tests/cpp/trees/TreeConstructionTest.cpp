/*
 * Checks the classification and regression tree constructors. Table-driven cases pass one bad
 * argument, or several at once, and compare the exact invalid_argument message, which also pins
 * the order in which the checks run. Other cases inspect the settings and empty fitted state of a
 * new tree, and the feature bagging function kept or supplied. A token captured by the bagging
 * function shows when the tree's members are destroyed, both through a base pointer and after a
 * constructor check throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"

namespace {

using mrv::LearningCriterion;

// The non-finite penalties that every penalty check must refuse.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Casts a raw integer to the criterion enum, so codes outside the criteria each tree accepts can
// be tried.
LearningCriterion code(std::int32_t value) { return static_cast<LearningCriterion>(value); }

// The outer and inner growth settings use distinct values, so expectParams catches a field copied
// from the wrong set.
mrv::TreeGrowthParams outerParams() { return {3, 0.25, 7, 11, 0.5}; }
mrv::TreeGrowthParams innerParams() { return {2, 0.125, 4, 5, 9.0}; }
// Read back in the construction tests as maxIters 6, patience 2 and smartInit false.
mrv::CoordinateDescentParams cdParams() { return {6, 2, false}; }

struct ClassificationArgs {
    LearningCriterion criterion;
    std::vector<std::uint64_t> numClasses;
    std::uint64_t numPartitions;
    double pairwisePenalty;
};

ClassificationArgs clsArgs(LearningCriterion criterion, std::vector<std::uint64_t> numClasses,
                           std::uint64_t numPartitions, double pairwisePenalty) {
    ClassificationArgs a;
    a.criterion = criterion;
    a.numClasses = std::move(numClasses);
    a.numPartitions = numPartitions;
    a.pairwisePenalty = pairwisePenalty;
    return a;
}

// A valid argument set, and the same with one field changed.
ClassificationArgs clsValid() { return clsArgs(LearningCriterion::Gini, {3}, 4, 0.0); }
ClassificationArgs clsCriterion(LearningCriterion c) {
    return clsArgs(c, {3}, 4, 0.0);
}
ClassificationArgs clsClasses(std::vector<std::uint64_t> k) {
    return clsArgs(LearningCriterion::Gini, std::move(k), 4, 0.0);
}
ClassificationArgs clsPartitions(std::uint64_t p) {
    return clsArgs(LearningCriterion::Gini, {3}, p, 0.0);
}
ClassificationArgs clsPenalty(double x) { return clsArgs(LearningCriterion::Gini, {3}, 4, x); }

struct ClassificationCase {
    std::string name;
    ClassificationArgs args;
    std::optional<std::string> error;  // empty: constructs
};

// Uses seed 123 and two pairwise candidates; the bagging function is empty unless one is given.
mrv::ClassificationMorvaneTree makeClassification(const ClassificationArgs& a,
                                                  mrv::FeatureBaggingFn bagging = {}) {
    return mrv::ClassificationMorvaneTree(a.criterion, a.numClasses, a.numPartitions, outerParams(),
                                          innerParams(), cdParams(), 123, std::move(bagging), 2,
                                          a.pairwisePenalty);
}

class ClassificationConstructorChecks : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(ClassificationConstructorChecks, FirstFailingCheckWins) {
    const ClassificationCase& c = GetParam();
    // A case without a message must construct. A case with a message must throw invalid_argument
    // with exactly that text, and any other exception escapes and fails the test.
    if (!c.error) {
        EXPECT_NO_THROW(makeClassification(c.args));
        return;
    }
    try {
        makeClassification(c.args);
        ADD_FAILURE() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), *c.error);
    }
}

const std::string kClsCriterion = "ClassificationMorvaneTree: criterion must be Entropy or Gini";
const std::string kClsEmpty = "ClassificationMorvaneTree: numClasses must be non-empty";
const std::string kClsClasses = "ClassificationMorvaneTree: each output must have >= 2 classes";
const std::string kClsPartitions = "ClassificationMorvaneTree: numPartitions must be >= 2";
// The penalty message carries no class prefix and is shared by both trees.
const std::string kPenalty = "pairwise_penalty must be finite and non-negative";

// Check order shown by the mixed cases: criterion, then a non-empty class list, then at least two
// classes per output, then at least two partitions, then the penalty.
std::vector<ClassificationCase> classificationCases() {
    // -0.0 passes the non-negative check because it does not compare below zero, and 1e300 is
    // finite, so both construct; -1e-300 is refused although it is tiny.
    return {
        ClassificationCase{"Valid", clsValid(), std::nullopt},
        ClassificationCase{"Entropy", clsArgs(LearningCriterion::Entropy, {2, 5}, 2, 0.0),
                           std::nullopt},
        ClassificationCase{"NegativeZeroPenalty", clsPenalty(-0.0), std::nullopt},
        ClassificationCase{"LargePenalty", clsPenalty(1e300), std::nullopt},
        ClassificationCase{"SquaredError", clsCriterion(LearningCriterion::SquaredError),
                           kClsCriterion},
        ClassificationCase{"AbsoluteError", clsCriterion(LearningCriterion::AbsoluteError),
                           kClsCriterion},
        ClassificationCase{"Code3", clsCriterion(code(3)), kClsCriterion},
        ClassificationCase{"CodeNegative", clsCriterion(code(-1)), kClsCriterion},
        ClassificationCase{"EmptyClasses", clsClasses({}), kClsEmpty},
        ClassificationCase{"OneClass", clsClasses({1}), kClsClasses},
        ClassificationCase{"ZeroClassesLast", clsClasses({2, 4, 0}), kClsClasses},
        ClassificationCase{"OnePartition", clsPartitions(1), kClsPartitions},
        ClassificationCase{"ZeroPartitions", clsPartitions(0), kClsPartitions},
        ClassificationCase{"InfinitePenalty", clsPenalty(kInf), kPenalty},
        ClassificationCase{"NegInfinitePenalty", clsPenalty(-kInf), kPenalty},
        ClassificationCase{"NaNPenalty", clsPenalty(kNaN), kPenalty},
        ClassificationCase{"TinyNegativePenalty", clsPenalty(-1e-300), kPenalty},
        // Several failures at once: the earliest check in the order decides the message.
        ClassificationCase{"CriterionBeforeEmptyClasses",
                           clsArgs(LearningCriterion::SquaredError, {}, 1, kNaN), kClsCriterion},
        ClassificationCase{"EmptyBeforePartitions", clsArgs(LearningCriterion::Gini, {}, 0, kNaN),
                           kClsEmpty},
        ClassificationCase{"ClassesBeforePartitions",
                           clsArgs(LearningCriterion::Gini, {3, 1, 2}, 1, 0.0),
                           kClsClasses},
        ClassificationCase{"PartitionsBeforePenalty",
                           clsArgs(LearningCriterion::Entropy, {2}, 1, -1.0),
                           kClsPartitions}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClassificationConstructorChecks, ::testing::ValuesIn(classificationCases()),
    [](const ::testing::TestParamInfo<ClassificationCase>& info) { return info.param.name; });

struct RegressionArgs {
    LearningCriterion criterion;
    std::uint64_t numPartitions;
    double pairwisePenalty;
};

RegressionArgs regValid() { return {LearningCriterion::SquaredError, 3, 0.0}; }
RegressionArgs regCriterion(LearningCriterion c) { return {c, 3, 0.0}; }
RegressionArgs regPartitions(std::uint64_t p) { return {LearningCriterion::SquaredError, p, 0.0}; }
RegressionArgs regPenalty(double x) { return {LearningCriterion::SquaredError, 3, x}; }

struct RegressionCase {
    std::string name;
    RegressionArgs args;
    std::optional<std::string> error;
};

mrv::RegressionMorvaneTree makeRegression(const RegressionArgs& a,
                                          mrv::FeatureBaggingFn bagging = {}) {
    // Uses seed 321 and no pairwise candidates.
    return mrv::RegressionMorvaneTree(a.criterion, a.numPartitions, outerParams(), innerParams(),
                                      cdParams(), 321, std::move(bagging), 0, a.pairwisePenalty);
}

class RegressionConstructorChecks : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(RegressionConstructorChecks, FirstFailingCheckWins) {
    const RegressionCase& c = GetParam();
    if (!c.error) {
        EXPECT_NO_THROW(makeRegression(c.args));
        return;
    }
    try {
        makeRegression(c.args);
        ADD_FAILURE() << "constructed";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), *c.error);
    }
}

const std::string kRegCriterion =
    "RegressionMorvaneTree: criterion must be SquaredError or AbsoluteError";
const std::string kRegPartitions = "RegressionMorvaneTree: numPartitions must be >= 2";

// Only SquaredError and AbsoluteError pass, and there is no class check. The criterion is checked
// before partitions, which are checked before the penalty.
std::vector<RegressionCase> regressionCases() {
    return {
        RegressionCase{"Valid", regValid(), std::nullopt},
        RegressionCase{"AbsoluteError", RegressionArgs{LearningCriterion::AbsoluteError, 2, 0.0},
                       std::nullopt},
        RegressionCase{"NegativeZeroPenalty", regPenalty(-0.0), std::nullopt},
        RegressionCase{"Entropy", regCriterion(LearningCriterion::Entropy), kRegCriterion},
        RegressionCase{"Gini", regCriterion(LearningCriterion::Gini), kRegCriterion},
        RegressionCase{"Code3", regCriterion(code(3)), kRegCriterion},
        RegressionCase{"Code5", regCriterion(code(5)), kRegCriterion},
        RegressionCase{"OnePartition", regPartitions(1), kRegPartitions},
        RegressionCase{"ZeroPartitions", regPartitions(0), kRegPartitions},
        RegressionCase{"InfinitePenalty", regPenalty(kInf), kPenalty},
        RegressionCase{"NaNPenalty", regPenalty(kNaN), kPenalty},
        RegressionCase{"TinyNegativePenalty", regPenalty(-1e-300), kPenalty},
        RegressionCase{"CriterionBeforePartitions",
                       RegressionArgs{LearningCriterion::Gini, 0, kNaN},
                       kRegCriterion},
        RegressionCase{"PartitionsBeforePenalty",
                       RegressionArgs{LearningCriterion::AbsoluteError, 1, kInf},
                       kRegPartitions}};
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegressionConstructorChecks, ::testing::ValuesIn(regressionCases()),
    [](const ::testing::TestParamInfo<RegressionCase>& info) { return info.param.name; });

// Exact equality holds because the values are stored, not computed.
void expectParams(const mrv::TreeGrowthParams& actual, const mrv::TreeGrowthParams& expected) {
    EXPECT_EQ(actual.minLeafSize, expected.minLeafSize);
    EXPECT_EQ(actual.minGainSplit, expected.minGainSplit);
    EXPECT_EQ(actual.maxDepth, expected.maxDepth);
    EXPECT_EQ(actual.maxLeafNodes, expected.maxLeafNodes);
    EXPECT_EQ(actual.partitionPenalty, expected.partitionPenalty);
}

// State shared by a new tree of either kind: unfitted, no nodes or child lists, root index 0,
// empty importance arrays and zero total gain.
void expectFreshBase(const mrv::MorvaneTree& tree, LearningCriterion criterion,
                     std::uint64_t numPartitions) {
    EXPECT_FALSE(tree.fitted);
    EXPECT_EQ(tree.getCriterion(), criterion);  // through the virtual slot
    EXPECT_EQ(tree.numPartitions, numPartitions);
    expectParams(tree.outerParams, outerParams());
    expectParams(tree.innerParams, innerParams());
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_TRUE(tree.childIndices.empty());
    EXPECT_EQ(tree.rootIndex, 0u);
    EXPECT_TRUE(tree.featureImportance_.is_empty());
    EXPECT_TRUE(tree.importanceAccumulator.is_empty());
    EXPECT_EQ(tree.totalGain, 0.0);
}

// growthConfig takes its four limits from the outer settings, not the inner ones.
void expectGrowthConfigFromOuter(const mrv::GrowthConfig& config) {
    const mrv::TreeGrowthParams outer = outerParams();
    EXPECT_EQ(config.minLeafSize, outer.minLeafSize);
    EXPECT_EQ(config.minGainSplit, outer.minGainSplit);
    EXPECT_EQ(config.maxDepth, outer.maxDepth);
    EXPECT_EQ(config.maxLeafNodes, outer.maxLeafNodes);
    // The expected epsilon is 2^-52, the machine epsilon of double.
    EXPECT_EQ(config.epsilon, 2.220446049250313e-16);
}

TEST(TreeConstruction, ClassificationStartsUnfittedWithStoredSettings) {
    const auto tree = makeClassification({LearningCriterion::Entropy, {4, 2}, 5, 0.75});
    expectFreshBase(tree, LearningCriterion::Entropy, 5);
    EXPECT_TRUE(tree.classCounts.empty());
    EXPECT_EQ(tree.numClasses, (std::vector<std::uint64_t>{4, 2}));
    EXPECT_TRUE(tree.classesPerOutput.empty());
    EXPECT_EQ(tree.nOutputs, 1u);
    EXPECT_EQ(tree.cdParams.maxIters, 6u);
    EXPECT_EQ(tree.cdParams.patience, 2u);
    EXPECT_FALSE(tree.cdParams.smartInit);
    EXPECT_EQ(tree.randomState, 123u);
    // 5489 is the default seed of the standard Mersenne Twister engines, so construction stores
    // randomState 123 without seeding rng from it.
    EXPECT_EQ(tree.rng, mrv::Mt19937_64(5489));
    EXPECT_EQ(tree.pairwiseCandidates, 2u);
    EXPECT_EQ(tree.pairwisePenalty, 0.75);
    EXPECT_TRUE(tree.featureInfos.empty());
    expectGrowthConfigFromOuter(tree.growthConfig);
    EXPECT_TRUE(tree.sampleWeights.is_empty());
}

TEST(TreeConstruction, RegressionStartsUnfittedWithStoredSettings) {
    const auto tree = makeRegression({LearningCriterion::AbsoluteError, 6, 0.0});
    expectFreshBase(tree, LearningCriterion::AbsoluteError, 6);
    EXPECT_TRUE(tree.leafRegressionStats.empty());
    EXPECT_TRUE(tree.leafNumSamples.empty());
    EXPECT_TRUE(tree.leafPredictions.empty());
    EXPECT_EQ(tree.nOutputs, 1u);
    EXPECT_EQ(tree.cdParams.maxIters, 6u);
    EXPECT_EQ(tree.randomState, 321u);
    EXPECT_EQ(tree.rng, mrv::Mt19937_64(5489));
    EXPECT_EQ(tree.pairwiseCandidates, 0u);
    EXPECT_TRUE(tree.featureInfos.empty());
    expectGrowthConfigFromOuter(tree.growthConfig);
    EXPECT_TRUE(tree.sampleWeights.is_empty());
}

TEST(TreeConstruction, EmptyBaggingSelectsEveryFeatureWithoutDrawing) {
    auto classification = makeClassification(clsValid());
    auto regression = makeRegression(regValid());
    const std::vector<std::uint64_t> candidates = {0, 1, 2, 3};
    for (mrv::FeatureBaggingFn* bagging :
         {&classification.featureBagging, &regression.featureBagging}) {
        // An empty bagging function is replaced by one that returns every candidate in order.
        // Comparing the engine with a copy shows the engine's state is left unchanged.
        ASSERT_TRUE(*bagging);
        mrv::Mt19937_64 engine(4);
        const mrv::Mt19937_64 untouched = engine;
        EXPECT_EQ((*bagging)(candidates, engine), candidates);
        EXPECT_EQ(engine, untouched);
    }
}

TEST(TreeConstruction, GivenBaggingIsKept) {
    int calls = 0;
    mrv::FeatureBaggingFn custom = [&calls](std::span<const std::uint64_t> c, mrv::Mt19937_64&) {
        ++calls;
        return std::vector<std::uint64_t>(c.rbegin(), c.rend());
    };
    auto tree = makeRegression(regValid(), custom);
    mrv::Mt19937_64 engine;
    // The supplied function is stored and called as given: it reverses the list and counts one
    // call.
    EXPECT_EQ(tree.featureBagging(std::vector<std::uint64_t>{0, 1, 2}, engine),
              (std::vector<std::uint64_t>{2, 1, 0}));
    EXPECT_EQ(calls, 1);
}

// The bagging function holds the only other owner of a token, so the token expires exactly when
// the concrete tree's members are destroyed.
TEST(TreeConstruction, DestroyingThroughBaseRunsConcreteDestructor) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    mrv::FeatureBaggingFn holder = [token](std::span<const std::uint64_t> c, mrv::Mt19937_64&) {
        return std::vector<std::uint64_t>(c.begin(), c.end());
    };
    // After this reset, the lambda's captured copy is the token's only owner, so watch expires
    // exactly when that copy is destroyed.
    token.reset();
    std::unique_ptr<mrv::MorvaneTree> tree = std::make_unique<mrv::ClassificationMorvaneTree>(
        LearningCriterion::Gini, std::vector<std::uint64_t>{2}, 2, outerParams(), innerParams(),
        cdParams(), 0, std::move(holder), 0, 0.0);
    // Clearing the moved-from holder leaves the tree as the only possible owner of the token.
    holder = nullptr;
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(tree->getCriterion(), LearningCriterion::Gini);
    // Destroying through the base pointer expires the token, so the concrete tree's members are
    // destroyed, which requires the base destructor to be virtual.
    tree.reset();
    EXPECT_TRUE(watch.expired());
}

// A failed check releases the members built before it, the taken-over bagging function included.
TEST(TreeConstruction, FailedCheckReleasesBuiltMembers) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    mrv::FeatureBaggingFn holder = [token](std::span<const std::uint64_t> c, mrv::Mt19937_64&) {
        return std::vector<std::uint64_t>(c.begin(), c.end());
    };
    token.reset();
    // A NaN penalty fails the last check, after the bagging function has already been moved into
    // the tree.
    EXPECT_THROW(mrv::RegressionMorvaneTree(LearningCriterion::SquaredError, 2, outerParams(),
                                            innerParams(), cdParams(), 0, std::move(holder), 0,
                                            kNaN),
                 std::invalid_argument);
    holder = nullptr;
    // The token has expired, so the members already built, the bagging function among them, were
    // destroyed when the constructor threw.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
