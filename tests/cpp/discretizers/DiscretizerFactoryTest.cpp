/*
 * Tests the discretizer factory functions. Each refused pairing of criterion and input kind is fed
 * to makeClassificationDiscretizer or makeRegressionDiscretizer, and the std::invalid_argument
 * text must match word for word. Each accepted pairing must give the expected concrete class,
 * untrained, where every output accessor throws the same runtime_error. The ForFeature variants
 * are checked to give the categorical class for a Categorical feature and the univariate class for
 * types 0, 2 and -1. Routers made for a feature are trained next to stand-alone discretizers on
 * the same data and compared field by field.
 */
#include "core/discretizers/DiscretizerFactory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"
#include "core/discretizers/UnivariateClassificationDiscretizer.hpp"
#include "core/discretizers/UnivariateRegressionDiscretizer.hpp"
#include "core/discretizers/UnivariateThresholds.hpp"

namespace {

using mrv::DiscretizerInputKind;
using mrv::LearningCriterion;

// Short names for the two input kinds the factories accept, used across the refusal table and the
// construction tests.
constexpr auto kNumeric = DiscretizerInputKind::Numeric;
constexpr auto kCategorical = DiscretizerInputKind::Categorical;

// Casts a raw int so a test can pass a criterion outside the named ones; code 3 is refused by both
// factories below, so it is none of Gini, Entropy, SquaredError or AbsoluteError.
LearningCriterion criterionCode(int code) { return static_cast<LearningCriterion>(code); }
// Same as criterionCode for the input kind; 2 and -1 are both refused as unsupported by either
// factory.
DiscretizerInputKind kindCode(int code) { return static_cast<DiscretizerInputKind>(code); }

// One row of the refusal table: the case name, which factory to call (true means classification),
// the two arguments, and the exact exception text expected.
struct RefusalCase {
    std::string name;
    bool classification;
    LearningCriterion criterion;
    DiscretizerInputKind kind;
    std::string message;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class FactoryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Calls the chosen factory and demands std::invalid_argument with exactly the row's message.
TEST_P(FactoryRefusal, ThrowsTheExactMessage) {
    const RefusalCase& c = GetParam();
    // The made pointer is discarded: only whether and what the factory throws matters here.
    const auto make = [&] {
        if (c.classification) {
            (void)mrv::makeClassificationDiscretizer(c.criterion, c.kind);
        } else {
            (void)mrv::makeRegressionDiscretizer(c.criterion, c.kind);
        }
    };
    // Any exception other than std::invalid_argument escapes the catch and fails the test as an
    // uncaught exception.
    try {
        make();
        // Reached only if the factory returned normally.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // Whole-string comparison, so a change in wording or in which check fires first fails the
        // case.
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// The name generator turns each row's name into the test name, so names must stay unique and valid
// identifiers. The categorical rows carry the categorical class's own message, so for that kind
// the criterion check happens there and not in the factory.
INSTANTIATE_TEST_SUITE_P(
    MessageTable, FactoryRefusal,
    ::testing::Values(
        RefusalCase{"ClsNumericSquaredError", true, LearningCriterion::SquaredError, kNumeric,
                    "makeClassificationDiscretizer: numeric input requires Entropy or Gini"},
        RefusalCase{"ClsNumericCode3", true, criterionCode(3), kNumeric,
                    "makeClassificationDiscretizer: numeric input requires Entropy or Gini"},
        RefusalCase{"ClsKind2", true, LearningCriterion::Gini, kindCode(2),
                    "makeClassificationDiscretizer: unsupported DiscretizerInputKind"},
        RefusalCase{"ClsKindMinus1BadCriterion", true, LearningCriterion::AbsoluteError, kindCode(-1),
                    "makeClassificationDiscretizer: unsupported DiscretizerInputKind"},
        // The input kind is tested before the criterion.
        RefusalCase{"ClsCategoricalAbsoluteError", true, LearningCriterion::AbsoluteError, kCategorical,
                    "CategoricalClassificationDiscretizer requires Gini or Entropy"},
        RefusalCase{"RegNumericCode3", false, criterionCode(3), kNumeric,
                    "makeRegressionDiscretizer: numeric input requires SquaredError or AbsoluteError"},
        RefusalCase{"RegNumericGini", false, LearningCriterion::Gini, kNumeric,
                    "makeRegressionDiscretizer: numeric input requires SquaredError or AbsoluteError"},
        RefusalCase{"RegKind2", false, LearningCriterion::SquaredError, kindCode(2),
                    "makeRegressionDiscretizer: unsupported DiscretizerInputKind"},
        RefusalCase{"RegCategoricalEntropy", false, LearningCriterion::Entropy, kCategorical,
                    "CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Every way of reaching a discretizer's outputs before training refuses with one message.
void expectUntrained(const mrv::InnerDiscretizerBase& d) {
    // A fresh discretizer has no leaves, and isTrained is false before any training call.
    EXPECT_EQ(d.numLeaves(), 0u);
    EXPECT_FALSE(d.isTrained());
    // Each accessor is wrapped in a callable so the loop below can check every one the same way.
    const std::vector<std::function<void()>> outputs{
        [&] { (void)d.getInSampleDiscretizations(); },
        [&] { (void)d.getLeafNodeSampleCounts(); },
        [&] { (void)d.getLeafNodeWeights(); },
        [&] { (void)d.routeSample({1.0f}); },
        [&] {
            // transform is given a 1×3 zero matrix and an empty output row; it must refuse before
            // writing anything.
            arma::Row<unsigned long long> out;
            d.transform(arma::Mat<float>(1, 3, arma::fill::zeros), out);
        },
    };
    for (const auto& output : outputs) {
        // ADD_FAILURE rather than FAIL, so that one accessor that does not throw still lets the
        // loop check the rest.
        try {
            output();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // All five accessors must share this exact text.
            EXPECT_STREQ(e.what(), "Cannot use discretizer outputs without first training it");
        }
    }
}

// Concrete is the class expected behind the pointer; Made is whatever pointee type the factory
// returns.
template <typename Concrete, typename Made>
void expectNewDiscretizerOf(const std::unique_ptr<Made>& made) {
    // ASSERT returns early, so a null pointer is never dereferenced below.
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<const Concrete*>(made.get()), nullptr);
    const mrv::InnerDiscretizerBase& base = *made;
    expectUntrained(base);
    // Numeric discretizers also expose the UnivariateThresholds interface, which the categorical
    // ones do not.
    EXPECT_NE(dynamic_cast<const mrv::UnivariateThresholds*>(&base), nullptr);
    const auto& univariate = dynamic_cast<const Concrete&>(base);
    // missingBinIndex has no answer before training and must throw.
    EXPECT_THROW((void)univariate.missingBinIndex(), std::runtime_error);
}

// Each numeric criterion must map to its own splitter type: Gini and Entropy through the
// classification factory, SquaredError and AbsoluteError through the regression one.
TEST(DiscretizerFactory, MakesTheUnivariateClassOfEachCriterion) {
    using Gini = mrv::UnivariateClassificationDiscretizer<mrv::GiniSplitter>;
    using Entropy = mrv::UnivariateClassificationDiscretizer<mrv::EntropySplitter>;
    using Squared = mrv::UnivariateRegressionDiscretizer<mrv::SquaredErrorSplitter>;
    using Absolute = mrv::UnivariateRegressionDiscretizer<mrv::AbsoluteErrorSplitter>;
    expectNewDiscretizerOf<Gini>(mrv::makeClassificationDiscretizer(LearningCriterion::Gini, kNumeric));
    expectNewDiscretizerOf<Entropy>(mrv::makeClassificationDiscretizer(LearningCriterion::Entropy, kNumeric));
    expectNewDiscretizerOf<Squared>(mrv::makeRegressionDiscretizer(LearningCriterion::SquaredError, kNumeric));
    expectNewDiscretizerOf<Absolute>(mrv::makeRegressionDiscretizer(LearningCriterion::AbsoluteError, kNumeric));
}

// A new categorical discretizer has no feature indices: only an empty sample routes (and then
// refuses for want of training).
template <typename Concrete, typename Made>
void expectNewCategoricalOf(const std::unique_ptr<Made>& made, LearningCriterion criterion) {
    ASSERT_NE(made, nullptr);
    // Cast once and ASSERT on it, since criterion and missingBinIndex are read through this
    // pointer below.
    const auto* concrete = dynamic_cast<const Concrete*>(made.get());
    ASSERT_NE(concrete, nullptr);
    // The categorical class stores the criterion it was made with in a public field.
    EXPECT_EQ(concrete->criterion, criterion);
    const mrv::InnerDiscretizerBase& base = *made;
    EXPECT_EQ(base.numLeaves(), 0u);
    EXPECT_FALSE(base.isTrained());
    // Unlike the numeric classes, the categorical ones are not UnivariateThresholds.
    EXPECT_EQ(dynamic_cast<const mrv::UnivariateThresholds*>(&base), nullptr);
    EXPECT_THROW((void)base.routeSample({}), std::runtime_error);
    EXPECT_THROW((void)base.getLeafNodeWeights(), std::runtime_error);
    EXPECT_THROW((void)concrete->missingBinIndex(), std::runtime_error);
}

// Every criterion each factory accepts for categorical input is checked, and the stored criterion
// must match the one passed.
TEST(DiscretizerFactory, MakesTheCategoricalClassOfEachCriterion) {
    using Cls = mrv::CategoricalClassificationDiscretizer;
    using Reg = mrv::CategoricalRegressionDiscretizer;
    for (LearningCriterion c : {LearningCriterion::Gini, LearningCriterion::Entropy}) {
        expectNewCategoricalOf<Cls>(mrv::makeClassificationDiscretizer(c, kCategorical), c);
    }
    for (LearningCriterion c : {LearningCriterion::SquaredError, LearningCriterion::AbsoluteError}) {
        expectNewCategoricalOf<Reg>(mrv::makeRegressionDiscretizer(c, kCategorical), c);
    }
}

TEST(DiscretizerFactory, ForFeatureTakesCategoricalOnlyForType1) {
    mrv::FeatureInfo feature;
    // Types 0, 2 and -1 all fall back to the numeric discretizer; -1 checks that an unknown type
    // is not refused.
    for (int type : {0, 2, -1}) {
        feature.type = static_cast<mrv::FeatureType>(type);
        using Entropy = mrv::UnivariateClassificationDiscretizer<mrv::EntropySplitter>;
        using Absolute = mrv::UnivariateRegressionDiscretizer<mrv::AbsoluteErrorSplitter>;
        expectNewDiscretizerOf<Entropy>(
            mrv::makeClassificationDiscretizerForFeature(LearningCriterion::Entropy, feature));
        expectNewDiscretizerOf<Absolute>(
            mrv::makeRegressionDiscretizerForFeature(LearningCriterion::AbsoluteError, feature));
    }
    // Only the Categorical type picks the categorical classes.
    feature.type = mrv::FeatureType::Categorical;
    expectNewCategoricalOf<mrv::CategoricalClassificationDiscretizer>(
        mrv::makeClassificationDiscretizerForFeature(LearningCriterion::Gini, feature), LearningCriterion::Gini);
    expectNewCategoricalOf<mrv::CategoricalRegressionDiscretizer>(
        mrv::makeRegressionDiscretizerForFeature(LearningCriterion::AbsoluteError, feature),
        LearningCriterion::AbsoluteError);
    // A categorical feature still goes through the criterion check, so Gini is refused by the
    // regression factory.
    EXPECT_THROW((void)mrv::makeRegressionDiscretizerForFeature(LearningCriterion::Gini, feature),
                 std::invalid_argument);
}

TEST(DiscretizerFactory, TrainOnFeatureReadsTheFeaturesFirstRow) {
    // Row 0 separates nothing; row 2 separates the labels at 2.5.
    const arma::Mat<float> X{{0, 0, 0, 0}, {5, 5, 5, 5}, {1, 2, 3, 4}};
    const arma::Mat<unsigned long long> y{{0, 0, 1, 1}};
    // Feature indices {2, 0}: training must use the first index, row 2. Row 0 is constant, so
    // reading it would give one leaf instead of two.
    mrv::FeatureInfo feature{mrv::FeatureType::Continuous, {2, 0}};

    auto cls = mrv::makeClassificationDiscretizerForFeature(LearningCriterion::Gini, feature);
    // Arguments after the data: class count 2, minLeafSize 1, minGainSplit 0, maxDepth 0,
    // maxLeafNodes 0, and no weights.
    cls->TrainOnFeature(feature, X, y, {2}, 1, 0.0, 0, 0, {});
    EXPECT_EQ(cls->numLeaves(), 2u);
    // Values 1 and 2 carry label 0 and values 3 and 4 label 1, so the cut sits at the midpoint
    // 2.5. A value equal to the threshold routes to the lower bin, and 2.6 to the upper.
    EXPECT_EQ(cls->routeSample({2.5f}), 0u);
    EXPECT_EQ(cls->routeSample({2.6f}), 1u);

    const arma::Mat<float> targets{{0, 0, 10, 10}};
    auto reg = mrv::makeRegressionDiscretizerForFeature(LearningCriterion::SquaredError, feature);
    // The regression call has no class-count argument; the other growth settings match the
    // classification call.
    reg->TrainOnFeature(feature, X, targets, 1, 0.0, 0, 0, {});
    EXPECT_EQ(reg->numLeaves(), 2u);
    const auto& thresholds = dynamic_cast<const mrv::UnivariateThresholds&>(*reg).thresholds();
    // Thresholds are upper bin edges: 2.5 between targets 0 and 10, and INFINITY closing the last
    // bin.
    EXPECT_EQ(thresholds, (std::vector<double>{2.5, INFINITY}));
}

// A tree's router (made for a feature) keeps no per-bin predictions, and its per-bin sample lists
// and (bins of one shape) statistics in one array each; every output is the stand-alone
// discretizer's, and a bin the splitter cannot predict still fails its training.
TEST(DiscretizerFactory, ForFeatureRoutersKeepNoPredictions) {
    // The NaN value lands in the missing bin; the uneven weights make the per-bin weight sums
    // differ from the sample counts.
    const arma::Mat<float> X{{3, 1, 4, 1, 5, 9, 2, 6, NAN}};
    const arma::Mat<unsigned long long> labels{{0, 1, 0, 1, 1, 0, 0, 1, 1}};
    const arma::Mat<float> targets{{2, 7, 1, 8, 2, 8, 1, 8, 3}};
    const arma::Row<float> w{1, 2, 1, 3, 1, 1, 2, 1, 1};
    const mrv::FeatureInfo feature{mrv::FeatureType::Continuous, {0}};
    using Cls = mrv::UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
    using Reg = mrv::UnivariateDiscretizer<std::vector<double>, std::vector<float>>;
    // flatStats: the router's bins all have one shape, so its statistics are one table.
    const auto expectSameBins = [](const auto& router, const auto& standAlone, bool flatStats) {
        // A router never fills binPredictions, while the stand-alone discretizer keeps one per
        // leaf.
        EXPECT_FALSE(router.keepsBinPredictions);
        EXPECT_TRUE(router.binPredictions.empty());
        EXPECT_EQ(standAlone.binPredictions.size(), standAlone.numLeaves());
        // Copies each of the router's bin lists into a vector so they can be compared with the
        // stand-alone nested vectors.
        const auto listsOf = [](const auto& d) {
            std::vector<std::vector<std::uint64_t>> lists;
            for (std::size_t b = 0; b < d.binListCount(); ++b) lists.emplace_back(d.binList(b).begin(), d.binList(b).end());
            return lists;
        };
        // The two store sample lists differently: the router flat (so its nested vector is empty),
        // the stand-alone nested (so its flatBinStarts is empty).
        EXPECT_TRUE(router.inSampleDiscretizations.empty());
        EXPECT_TRUE(standAlone.flatBinStarts.empty());
        EXPECT_EQ(listsOf(router), standAlone.inSampleDiscretizations);
        // The router's statistics, seen as a table, must equal the stand-alone nested statistics
        // converted to BinStatsTable.
        EXPECT_EQ(router.binStats().table(), mrv::BinStatsTable(standAlone.leafNodeStats));
        EXPECT_TRUE(standAlone.flatLeafNodeStats.empty());
        // flatStats chooses which of the router's two statistics stores is filled; exactly one of
        // them is empty.
        EXPECT_EQ(router.leafNodeStats.empty(), flatStats);
        EXPECT_EQ(router.flatLeafNodeStats.empty(), !flatStats);
        // Counts, weights, thresholds and the missing bin's index must be identical, not merely
        // close.
        EXPECT_EQ(router.leafNodeSampleCounts, standAlone.leafNodeSampleCounts);
        EXPECT_EQ(router.leafNodeWeights, standAlone.leafNodeWeights);
        EXPECT_EQ(router.binThresholds, standAlone.binThresholds);
        EXPECT_EQ(router.missingBinIndex(), standAlone.missingBinIndex());
    };
    for (const LearningCriterion criterion : {LearningCriterion::Gini, LearningCriterion::Entropy}) {
        auto router = mrv::makeClassificationDiscretizerForFeature(criterion, feature);
        auto standAlone = mrv::makeClassificationDiscretizer(criterion, DiscretizerInputKind::Numeric);
        // Both are trained with the same arguments and weights, so any difference comes from how
        // the router stores its results.
        router->TrainOnFeature(feature, X, labels, {2}, 1, 0.0, 0, 0, w);
        standAlone->TrainOnFeature(feature, X, labels, {2}, 1, 0.0, 0, 0, w);
        expectSameBins(dynamic_cast<const Cls&>(*router), dynamic_cast<const Cls&>(*standAlone), true);
    }
    for (const LearningCriterion criterion : {LearningCriterion::SquaredError, LearningCriterion::AbsoluteError}) {
        auto router = mrv::makeRegressionDiscretizerForFeature(criterion, feature);
        auto standAlone = mrv::makeRegressionDiscretizer(criterion, DiscretizerInputKind::Numeric);
        router->TrainOnFeature(feature, X, targets, 1, 0.0, 0, 0, w);
        standAlone->TrainOnFeature(feature, X, targets, 1, 0.0, 0, 0, w);
        // Absolute-error leaf bins carry no statistics, its missing bin the missing sums.
        expectSameBins(dynamic_cast<const Reg&>(*router), dynamic_cast<const Reg&>(*standAlone),
                       criterion == LearningCriterion::SquaredError);
    }

    auto router = mrv::makeRegressionDiscretizerForFeature(LearningCriterion::SquaredError, feature);
    try {
        // The two finite samples have weight 0, and only the NaN sample weighs 5. The router must
        // still reject a zero-weight partition, as the stand-alone training does.
        router->TrainOnFeature(feature, arma::Mat<float>{{7, 8, NAN}}, arma::Mat<float>{{1, 2, 3}}, 1, 0.0, 0, 0,
                               arma::Row<float>{0, 0, 5});
        // Training that returns normally is itself a failure.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not possible to have a partition of weight 0 for a decision tree");
    }
}

}  // namespace
