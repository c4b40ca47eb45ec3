// The fit's input checks, their order and what a failed fit leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::RegressionMorvaneTree;
using mrv::test::featuresPerRow;
using mrv::test::flat;
using mrv::test::makeClassifier;
using mrv::test::makeRegressor;
using mrv::test::TreeOptions;

// Inputs for one classification fit; each case edits them before the call.
struct ClassificationInputs {
    arma::Mat<float> X;
    arma::Mat<unsigned long long> y;
    arma::Row<float> w;
};

// Two features, four samples, one output of two classes; each case changes one thing.
ClassificationInputs validClassification() {
    ClassificationInputs in;
    in.X = arma::Mat<float>({{1, 2, 3, 4}, {4, 3, 2, 1}});
    in.y = arma::Mat<unsigned long long>({{0, 0, 1, 1}});
    in.w = arma::Row<float>(4, arma::fill::ones);
    return in;
}

struct ClassificationCheckCase {
    const char* name;
    // Class counts per output; the valid label row is repeated once per entry.
    std::vector<std::uint64_t> numClasses;
    // Edits the valid inputs so that the expected check is the first one to fail.
    std::function<void(ClassificationInputs&)> change;
    const char* message;
};

class ClassificationFitChecks : public ::testing::TestWithParam<ClassificationCheckCase> {};

TEST_P(ClassificationFitChecks, RaiseInOrderAndLeaveTheTreeUntouched) {
    const ClassificationCheckCase& c = GetParam();
    TreeOptions options;
    options.numClasses = c.numClasses;
    ClassificationMorvaneTree tree = makeClassifier(options);
    const std::vector<mrv::FeatureInfo> features = featuresPerRow(2);
    ClassificationInputs in = validClassification();
    // Repeating the one label row gives y as many outputs as numClasses has entries, so the
    // unedited inputs would pass.
    in.y = arma::repmat(in.y, static_cast<arma::uword>(c.numClasses.size()), 1);
    c.change(in);
    try {
        tree.fit(in.X, in.y, in.w, features);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Refused before anything changed: still the unfitted tree the constructor made.
    EXPECT_FALSE(tree.fitted);
    // A refused fit leaves the constructor's state: one output, and no classes, feature infos or
    // weights.
    EXPECT_EQ(tree.nOutputs, 1u);
    EXPECT_TRUE(tree.classesPerOutput.empty());
    EXPECT_TRUE(tree.featureInfos.empty());
    EXPECT_TRUE(tree.sampleWeights.is_empty());
}

// Messages are compared whole, class-name prefix included.
const char* const kClsCols = "ClassificationMorvaneTree::fit: X.n_cols must match y.n_cols";
const char* const kClsRowsY = "ClassificationMorvaneTree::fit: y must have at least one output (row)";
const char* const kClsRowsX = "ClassificationMorvaneTree::fit: X must have at least one feature (row)";
const char* const kClsNumClasses =
    "ClassificationMorvaneTree::fit: numClasses length must be 1 or match y.n_rows";
const char* const kClsLabel = "ClassificationMorvaneTree::fit: label >= numClasses";
const char* const kClsWeights =
    "ClassificationMorvaneTree::fit: sample_weights length must match number of samples";

// Checks run in this order: X columns against y columns, rows of y, rows of X, numClasses length,
// labels, then weight length. The "Before" cases break two checks and expect the earlier message.
// A label is checked against its own output's count, so 2 fails in an output with two classes even
// when another output has three.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassificationFitChecks,
    ::testing::Values(
        ClassificationCheckCase{"ColumnMismatch", {2}, [](auto& in) { in.X.shed_col(0); }, kClsCols},
        // The column test comes first even when y has no rows.
        ClassificationCheckCase{"ColumnMismatchBeforeEmptyY", {2},
                                [](auto& in) { in.X.shed_col(0); in.y.set_size(0, 4); }, kClsCols},
        ClassificationCheckCase{"EmptyY", {2}, [](auto& in) { in.y.set_size(0, 4); }, kClsRowsY},
        ClassificationCheckCase{"EmptyYBeforeEmptyX", {2},
                                [](auto& in) { in.y.set_size(0, 4); in.X.set_size(0, 4); }, kClsRowsY},
        ClassificationCheckCase{"EmptyX", {2}, [](auto& in) { in.X.set_size(0, 4); }, kClsRowsX},
        ClassificationCheckCase{"NumClassesLength", {2, 3},
                                [](auto& in) { in.y = arma::repmat(in.y.row(0), 3, 1); }, kClsNumClasses},
        // A label equal to its output's class count; the second output has three classes.
        ClassificationCheckCase{"LabelAtClassCount", {2, 3}, [](auto& in) { in.y(1, 2) = 3; }, kClsLabel},
        ClassificationCheckCase{"LabelBelowOtherOutputsCount", {3, 2}, [](auto& in) { in.y(1, 3) = 2; },
                                kClsLabel},
        ClassificationCheckCase{"LabelBeforeWeights", {2},
                                [](auto& in) { in.y(0, 0) = 2; in.w.set_size(3); }, kClsLabel},
        ClassificationCheckCase{"WeightsShort", {2}, [](auto& in) { in.w.set_size(3); }, kClsWeights},
        ClassificationCheckCase{"WeightsEmpty", {2}, [](auto& in) { in.w.reset(); }, kClsWeights}),
    [](const auto& info) { return std::string(info.param.name); });

struct RegressionInputs {
    arma::Mat<float> X;
    arma::Mat<float> y;
    arma::Row<float> w;
};

struct RegressionCheckCase {
    const char* name;
    std::function<void(RegressionInputs&)> change;
    const char* message;
};

class RegressionFitChecks : public ::testing::TestWithParam<RegressionCheckCase> {};

TEST_P(RegressionFitChecks, RaiseInOrderAndLeaveTheTreeUntouched) {
    TreeOptions options;
    options.criterion = LearningCriterion::SquaredError;
    RegressionMorvaneTree tree = makeRegressor(options);
    // One feature and two output rows over four samples; each case breaks one check.
    RegressionInputs in{arma::Mat<float>({{1, 2, 3, 4}}), arma::Mat<float>({{0, 0, 1, 1}, {1, 1, 0, 0}}),
                        arma::Row<float>(4, arma::fill::ones)};
    GetParam().change(in);
    try {
        tree.fit(in.X, in.y, in.w, featuresPerRow(1));
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
    // A refused regression fit likewise leaves the constructed state.
    EXPECT_FALSE(tree.fitted);
    EXPECT_EQ(tree.nOutputs, 1u);
    EXPECT_TRUE(tree.sampleWeights.is_empty());
}

// Same order as the classifier's checks, without the class checks. The column case drops a column
// of y rather than of X.
INSTANTIATE_TEST_SUITE_P(
    Table, RegressionFitChecks,
    ::testing::Values(
        RegressionCheckCase{"ColumnMismatch", [](auto& in) { in.y.shed_col(1); },
                            "RegressionMorvaneTree::fit: X.n_cols must match y.n_cols"},
        RegressionCheckCase{"EmptyY", [](auto& in) { in.y.set_size(0, 4); },
                            "RegressionMorvaneTree::fit: y must have at least one output (row)"},
        RegressionCheckCase{"EmptyX", [](auto& in) { in.X.set_size(0, 4); },
                            "RegressionMorvaneTree::fit: X must have at least one feature (row)"},
        RegressionCheckCase{"WeightsShort", [](auto& in) { in.w.set_size(3); },
                            "RegressionMorvaneTree::fit: sample_weights length must match number of samples"}),
    [](const auto& info) { return std::string(info.param.name); });

// Snapshot of what a caller can observe of a fitted classification tree.
struct ClassificationSnapshot {
    std::uint64_t nOutputs;
    std::vector<std::uint64_t> classesPerOutput;
    std::uint64_t numNodes;
    std::vector<std::vector<std::vector<double>>> classCounts;
    std::vector<double> importance;
    std::vector<unsigned long long> predictions;
    std::vector<float> proba;

    // Collects counts, importance, labels and every output's probabilities, joined into one
    // vector, so one comparison covers all observable results.
    static ClassificationSnapshot of(const ClassificationMorvaneTree& tree, const arma::Mat<float>& X) {
        ClassificationSnapshot s{tree.nOutputs, tree.classesPerOutput, tree.numNodes(), tree.classCounts,
                                 flat<double>(tree.featureImportance()), flat(tree.predict(X)), {}};
        for (const arma::Mat<float>& m : tree.predictProba(X)) {
            const std::vector<float> part = flat(m);
            s.proba.insert(s.proba.end(), part.begin(), part.end());
        }
        return s;
    }
    // Defaulted equality compares every field in order.
    bool operator==(const ClassificationSnapshot&) const = default;
};

TEST(FailedRefit, RefusedInputsLeaveAFittedClassifierExactlyAsItWas) {
    TreeOptions options;
    options.numClasses = {2, 3};
    ClassificationMorvaneTree tree = makeClassifier(options);
    const ClassificationInputs in = validClassification();
    arma::Mat<unsigned long long> y2 = arma::repmat(in.y, 2, 1);
    // The first fit has two outputs with classes {2,3}.
    tree.fit(in.X, y2, in.w, featuresPerRow(2));
    const ClassificationSnapshot before = ClassificationSnapshot::of(tree, in.X);

    // Each refit fails a check that comes after the output count would have changed.
    std::vector<std::function<void()>> refits{
        [&] { tree.fit(in.X, arma::Mat<unsigned long long>(3, 4, arma::fill::zeros), in.w, featuresPerRow(2)); },
        [&] {
            // Two outputs of the right length would pass; this one adds a third with a bad label.
            arma::Mat<unsigned long long> y3 = arma::repmat(in.y, 3, 1);
            // A numClasses of length one is shared by all three outputs, so only the label 7 in
            // the third row fails.
            tree.numClasses = {2};
            y3(2, 1) = 7;
            tree.fit(in.X, y3, in.w, featuresPerRow(2));
        },
        [&] { tree.fit(in.X, arma::Mat<unsigned long long>(1, 4, arma::fill::zeros), arma::Row<float>(2),
                       featuresPerRow(1)); },
    };
    // Each refit fails a different check: three outputs against numClasses {2,3}, a bad label, and
    // two weights for four samples.
    for (const auto& refit : refits) {
        EXPECT_THROW(refit(), std::invalid_argument);
        EXPECT_TRUE(tree.fitted);
        EXPECT_EQ(ClassificationSnapshot::of(tree, in.X), before);
        // featureInfos still holds the first fit's two features, although the third refit passed
        // one.
        EXPECT_EQ(tree.featureInfos.size(), 2u);
        // Restores numClasses, which the second refit changed.
        tree.numClasses = {2, 3};
    }
}

TEST(FailedRefit, RefusedInputsLeaveAFittedRegressorExactlyAsItWas) {
    TreeOptions options;
    options.criterion = LearningCriterion::SquaredError;
    RegressionMorvaneTree tree = makeRegressor(options);
    const arma::Mat<float> X({{1, 2, 3, 4}});
    tree.fit(X, arma::Mat<float>({{0, 0, 5, 5}}), arma::Row<float>(4, arma::fill::ones), featuresPerRow(1));
    const std::vector<double> predictions = flat(tree.predict(X));
    const auto stats = tree.leafRegressionStats;

    // Two outputs and three weights for four samples: the weight check fails, so nOutputs stays 1
    // and the stored weights keep their four entries.
    EXPECT_THROW(tree.fit(X, arma::Mat<float>(2, 4, arma::fill::zeros), arma::Row<float>(3), featuresPerRow(1)),
                 std::invalid_argument);
    EXPECT_TRUE(tree.fitted);
    EXPECT_EQ(tree.nOutputs, 1u);
    EXPECT_EQ(flat(tree.predict(X)), predictions);
    EXPECT_EQ(tree.leafRegressionStats, stats);
    EXPECT_EQ(tree.sampleWeights.n_elem, 4u);
}

// Unlike refused inputs, a failure while growing discards the earlier fit.
TEST(FailedRefit, AnErrorDuringGrowthLeavesTheTreeUnfitted) {
    ClassificationMorvaneTree tree = makeClassifier(TreeOptions{});
    const ClassificationInputs in = validClassification();
    tree.fit(in.X, in.y, in.w, featuresPerRow(2));
    ASSERT_TRUE(tree.fitted);

    // The logical feature reads a row X does not have: its discretizer refuses at the root.
    std::vector<mrv::FeatureInfo> features = featuresPerRow(1);
    // Logical feature 0 points at row 5 of an X that has two rows.
    features[0].indices(0) = 5;
    EXPECT_THROW(tree.fit(in.X, in.y, in.w, features), std::invalid_argument);
    EXPECT_FALSE(tree.fitted);
    // Only the root had been built when the error came.
    EXPECT_EQ(tree.numNodes(), 1u);  // the root built so far
    // An unfitted tree refuses both predict and featureImportance with logic_error.
    EXPECT_THROW(tree.predict(in.X), std::logic_error);
    EXPECT_THROW(tree.featureImportance(), std::logic_error);
}

}  // namespace
