// Prediction: the checks before the walk, the walk's and the routers' errors, and what is read
// at a leaf.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "core/trees/Routing.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::MorvaneTree;
using mrv::RegressionMorvaneTree;
using mrv::test::featuresPerRow;
using mrv::test::flat;
using mrv::test::labelRow;
using mrv::test::rowMatrix;
using mrv::test::TreeOptions;
using mrv::test::unitWeights;

// Root split at 2.5 into leaves 1 (x <= 2.5 or missing) and 2 (x > 2.5).
ClassificationMorvaneTree fittedClassifier(std::vector<std::uint64_t> numClasses = {2}) {
    // Labels 0,0,1,1 over x = 1..4 with unit weights; numClasses may be widened by the caller.
    TreeOptions options;
    options.numClasses = std::move(numClasses);
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(rowMatrix({1, 2, 3, 4}), labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    return tree;
}

RegressionMorvaneTree fittedRegressor() {
    TreeOptions options;
    options.criterion = LearningCriterion::SquaredError;
    RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
    // The same single feature as the classifier, with targets 0,0,1,1.
    tree.fit(rowMatrix({1, 2, 3, 4}), rowMatrix({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    return tree;
}

// The exception class each case expects.
enum class Kind { Logic, Runtime, InvalidArgument };

struct PredictErrorCase {
    const char* name;
    // Breaks one invariant of a fitted tree before the operation runs.
    std::function<void(MorvaneTree&)> change;
    Kind kind;
    const char* message;
    bool prefixed;  // by the operation's name
};

struct Operation {
    const char* name;
    std::function<void(const arma::Mat<float>&)> call;
    // The tree that change mutates and call uses.
    MorvaneTree* tree;
};

class PredictErrors : public ::testing::TestWithParam<PredictErrorCase> {};

// std::invalid_argument derives from std::logic_error, so it must be caught first or it would
// reach the logic_error handler. Other exception types escape and fail the test, and a call that
// returns records a failure.
void expectError(const std::function<void()>& call, Kind kind, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected an error: " << message;
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(kind, Kind::InvalidArgument) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::logic_error& e) {
        EXPECT_EQ(kind, Kind::Logic) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(kind, Kind::Runtime) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST_P(PredictErrors, EachOperationRaisesItsOwnMessage) {
    const PredictErrorCase& c = GetParam();
    ClassificationMorvaneTree classifier = fittedClassifier();
    // A separate classifier for predictProba lets each tree receive the change once. A shared tree
    // would, for example, pop_back twice.
    ClassificationMorvaneTree probaClassifier = fittedClassifier();
    RegressionMorvaneTree regressor = fittedRegressor();
    const std::vector<Operation> operations{
        {"ClassificationMorvaneTree::predict", [&](const auto& X) { classifier.predict(X); }, &classifier},
        {"ClassificationMorvaneTree::predictProba", [&](const auto& X) { probaClassifier.predictProba(X); },
         &probaClassifier},
        {"RegressionMorvaneTree::predict", [&](const auto& X) { regressor.predict(X); }, &regressor},
    };
    // The first sample goes left; the second reaches leaf 2 through partition 1.
    const arma::Mat<float> X = rowMatrix({1.5f, 3.5f});
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        c.change(*op.tree);
        // Prefixed messages start with the operation's name followed by ": ".
        expectError([&] { op.call(X); }, c.kind,
                    c.prefixed ? std::string(op.name) + ": " + c.message : std::string(c.message));
    }
}

// The first four cases fail before the walk. childIndices[0] = {1} gives the root one partition,
// so the second sample's partition 1 is out of range, and {1, 9} sends it to node 9 of 3. Routing
// row 1 does not exist in a one-row X. binToPartition {0} maps only bin 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PredictErrors,
    ::testing::Values(
        PredictErrorCase{"NotFitted", [](MorvaneTree& t) { t.fitted = false; }, Kind::Logic,
                         "model is not fitted", true},
        PredictErrorCase{"EmptyTree",
                         [](MorvaneTree& t) { t.nodes.clear(); t.childIndices.clear(); }, Kind::Logic,
                         "empty tree", true},
        PredictErrorCase{"InvalidRoot", [](MorvaneTree& t) { t.rootIndex = 3; }, Kind::Logic,
                         "invalid root index", true},
        PredictErrorCase{"ChildTableShort", [](MorvaneTree& t) { t.childIndices.pop_back(); }, Kind::Logic,
                         "childIndices/nodes size mismatch", true},
        PredictErrorCase{"ChildPartitionOutOfRange", [](MorvaneTree& t) { t.childIndices[0] = {1}; },
                         Kind::Runtime, "child partition out of range", true},
        PredictErrorCase{"ChildNodeOutOfRange", [](MorvaneTree& t) { t.childIndices[0] = {1, 9}; },
                         Kind::Runtime, "child node index out of range", true},
        PredictErrorCase{"NoRoutingFeatures", [](MorvaneTree& t) { t.nodes[0].routingFeatures.clear(); },
                         Kind::Runtime, "routingFeatures is empty", false},
        PredictErrorCase{"RoutingRowOutOfRange", [](MorvaneTree& t) { t.nodes[0].routingFeatures = {1}; },
                         Kind::InvalidArgument,
                         "gatherRoutingFeatureValues: routing feature index out of range for X", false},
        PredictErrorCase{"NoRouter", [](MorvaneTree& t) { t.nodes[0].innerDiscretizer.reset(); },
                         Kind::Runtime, "innerDiscretizer is not set", false},
        PredictErrorCase{"NoBinMap", [](MorvaneTree& t) { t.nodes[0].binToPartition.clear(); },
                         Kind::Runtime, "binToPartition is empty", false},
        PredictErrorCase{"BinOutOfRange", [](MorvaneTree& t) { t.nodes[0].binToPartition = {0}; },
                         Kind::Runtime, "bin out of range", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegressionPredict, RefusesMissingLeafPredictions) {
    RegressionMorvaneTree tree = fittedRegressor();
    // leafPredictions now has fewer entries than nodes, which is refused before any walk.
    tree.leafPredictions.pop_back();
    expectError([&] { tree.predict(rowMatrix({1})); }, Kind::Logic,
                "RegressionMorvaneTree::predict: leafPredictions/nodes size mismatch");

    tree = fittedRegressor();
    // Leaf 2's id 7 points beyond the three stored predictions.
    tree.nodes[2].id = 7;
    // Only a sample that reaches the relabelled leaf fails.
    EXPECT_EQ(flat(tree.predict(rowMatrix({1}))), (std::vector<double>{0}));
    expectError([&] { tree.predict(rowMatrix({1, 4})); }, Kind::Runtime,
                "RegressionMorvaneTree::predict: leaf prediction index out of range");
}

TEST(RegressionPredict, ReadsTheLeafPredictionAsStored) {
    RegressionMorvaneTree tree = fittedRegressor();
    tree.leafPredictions[2] = {7.5};
    tree.leafPredictions[1] = {};  // an output beyond the stored prediction reads 0
    // The sample at 4 reaches leaf 2 and reads 7.5; the sample at 1 reaches leaf 1, whose empty
    // prediction reads 0.
    EXPECT_EQ(flat(tree.predict(rowMatrix({4, 1}))), (std::vector<double>{7.5, 0}));
    tree.nodes[2].id = 1;  // statistics are read at the leaf's id
    // Leaf 2 now reads leaf 1's empty prediction, so 0.
    EXPECT_EQ(flat(tree.predict(rowMatrix({4}))), (std::vector<double>{0}));
}

TEST(ClassificationPredict, LeafCountsDecideLabelsAndProportions) {
    ClassificationMorvaneTree tree = fittedClassifier({3});
    tree.classCounts[1] = {{2, 2, 1}};
    tree.classCounts[2] = {{0, 0, 0}};
    const arma::Mat<float> X = rowMatrix({1, 4});
    // Leaf 1's counts {2, 2, 1} give class 0 as the first maximum; leaf 2's all-zero counts tie,
    // so class 0 too.
    EXPECT_EQ(flat(tree.predict(X)), (std::vector<unsigned long long>{0, 0}));
    const std::vector<arma::Mat<float>> proba = tree.predictProba(X);
    ASSERT_EQ(proba.size(), 1u);
    // The proportions are 2/5, 2/5 and 1/5, and all-zero counts give a uniform 1/3. flat reads the
    // classes-by-samples matrix one sample's column at a time.
    EXPECT_EQ(flat(proba[0]), (std::vector<float>{0.4f, 0.4f, 0.2f, 1.0f / 3, 1.0f / 3, 1.0f / 3}));

    // A histogram shorter than the class count: missing classes count 0.
    tree.classCounts[2] = {{0, 3}};
    // The missing third class reads 0, giving proportions 0, 1, 0.
    EXPECT_EQ(flat(tree.predictProba(rowMatrix({4}))[0]), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(flat(tree.predict(rowMatrix({4}))), (std::vector<unsigned long long>{1}));
    // The first of equal maxima wins.
    tree.classCounts[2] = {{1, 4, 4}};
    EXPECT_EQ(flat(tree.predict(rowMatrix({4}))), (std::vector<unsigned long long>{1}));
}

TEST(ClassificationPredict, RefusesLeafCountsThatDoNotCoverEveryOutput) {
    ClassificationMorvaneTree tree = fittedClassifier();
    // Two histograms for a one-output tree.
    tree.classCounts[2] = {{1, 0}, {0, 1}};
    expectError([&] { tree.predict(rowMatrix({4})); }, Kind::Runtime,
                "ClassificationMorvaneTree::predict: leaf class counts do not have nOutputs entries");
    expectError([&] { tree.predictProba(rowMatrix({4})); }, Kind::Runtime,
                "ClassificationMorvaneTree::predictProba: leaf class counts do not have nOutputs entries");
    // classCounts no longer has an entry for leaf 2, which is reported with the same message.
    tree.classCounts.pop_back();
    expectError([&] { tree.predictProba(rowMatrix({4})); }, Kind::Runtime,
                "ClassificationMorvaneTree::predictProba: leaf class counts do not have nOutputs entries");

    tree = fittedClassifier();
    tree.classCounts[2] = {{}};
    // An empty histogram is refused by predict without a prefix, while predictProba spreads it
    // evenly over the two classes.
    expectError([&] { tree.predict(rowMatrix({4})); }, Kind::Runtime, "classification counts cannot be empty");
    EXPECT_EQ(flat(tree.predictProba(rowMatrix({4}))[0]), (std::vector<float>{0.5f, 0.5f}));

    tree = fittedClassifier();
    // predictProba needs one class count per output in classesPerOutput.
    tree.classesPerOutput.clear();
    expectError([&] { tree.predictProba(rowMatrix({4})); }, Kind::Runtime,
                "ClassificationMorvaneTree::predictProba: classesPerOutput does not have nOutputs entries");
}

TEST(Predict, EmptyInputsAndLeafRootsReadNothingOfX) {
    ClassificationMorvaneTree tree = fittedClassifier();
    // Empty input still yields one row per output and, for probabilities, one row per class.
    EXPECT_EQ(tree.predict(arma::Mat<float>(0, 0)).n_rows, 1u);
    EXPECT_EQ(tree.predictProba(arma::Mat<float>(0, 0))[0].n_rows, 2u);
    // A router on the path needs its row; a sample whose path is shorter would not.
    expectError([&] { tree.predict(arma::Mat<float>(0, 1)); }, Kind::InvalidArgument,
                "gatherRoutingFeatureValues: routing feature index out of range for X");

    TreeOptions options;
    options.outer.maxLeafNodes = 1;
    ClassificationMorvaneTree leafRoot = mrv::test::makeClassifier(options);
    leafRoot.fit(rowMatrix({1, 2, 3}), labelRow({1, 1, 0}), unitWeights(3), featuresPerRow(1));
    // The root is a leaf, so no row of X is read; both samples get label 1, held by two of the
    // three training samples.
    EXPECT_EQ(flat(leafRoot.predict(arma::Mat<float>(0, 2))), (std::vector<unsigned long long>{1, 1}));
}

TEST(Routing, GatherReadsTheRoutingRowsInOrder) {
    mrv::ShapeFunctionNode node;
    node.routingFeatures = {2, 0};
    const arma::Mat<float> X({{1, 2}, {3, 4}, {5, 6}});
    // Column 1 is {2, 4, 6}, and rows 2 then 0 give {6, 2}.
    EXPECT_EQ(mrv::gatherRoutingFeatureValues(node, X, 1), (std::vector<float>{6, 2}));
    expectError([&] { mrv::gatherRoutingFeatureValues(node, X, 2); }, Kind::InvalidArgument,
                "gatherRoutingFeatureValues: sample column out of range for X");
    // Per output the first maximum wins: {0, 0} gives 0, {1, 3, 3} gives 1 and {2} gives 0.
    EXPECT_EQ(mrv::argmaxClassPerOutput({{0, 0}, {1, 3, 3}, {2}}), (std::vector<std::uint64_t>{0, 1, 0}));
}

}  // namespace
