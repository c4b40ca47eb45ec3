// Hand-built fitted trees for the refinement tests: nodes, child tables, routers and leaf
// statistics set directly, so each test knows exactly where every sample goes.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Arma.hpp"
#include "core/discretizers/DiscretizerFactory.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"

namespace mrv::tao::test {

inline TreeGrowthParams innerSettings() { return TreeGrowthParams{1, 1e-7, 0, 0, 0.0}; }

inline ClassificationMorvaneTree emptyClassifier(std::vector<std::uint64_t> classes,
                                                 LearningCriterion criterion = LearningCriterion::Gini) {
    ClassificationMorvaneTree tree(criterion, classes, 3, TreeGrowthParams{}, innerSettings(),
                                   CoordinateDescentParams{}, 42, {}, 0, 0.0);
    tree.classesPerOutput = classes;
    tree.nOutputs = classes.size();
    tree.fitted = true;
    return tree;
}

inline RegressionMorvaneTree emptyRegressor(LearningCriterion criterion, std::uint64_t outputs = 1) {
    RegressionMorvaneTree tree(criterion, 3, TreeGrowthParams{}, innerSettings(),
                               CoordinateDescentParams{}, 42, {}, 0, 0.0);
    tree.nOutputs = outputs;
    tree.fitted = true;
    return tree;
}

// A univariate router on row `row` of an X of `rows` rows: bin 0 for values below `at`, bin 1
// above it, bin 2 for a missing value.
inline std::shared_ptr<InnerDiscretizerBase> thresholdRouter(std::uint64_t row, std::uint64_t rows,
                                                             float at) {
    arma::Mat<float> X(rows, 2, arma::fill::zeros);
    X(row, 0) = at - 1.0f;
    X(row, 1) = at + 1.0f;
    const arma::Mat<unsigned long long> y{{0, 1}};
    std::shared_ptr<ClassificationDiscretizer> d =
        makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
    d->Train(X, arma::Col<unsigned long long>{row}, y, {2}, 1, 1e-7, 0, 0, arma::Row<float>());
    if (d->numLeaves() != 2) throw std::logic_error("thresholdRouter: expected two intervals");
    return d;
}

// Makes node `id` internal with the given children and a threshold router on `row`.
inline void makeInternal(MorvaneTree& tree, std::uint64_t id, std::vector<std::uint64_t> children,
                         std::uint64_t row, std::uint64_t rows, float at,
                         std::vector<std::uint64_t> binToPartition = {0, 1, 0}) {
    ShapeFunctionNode& node = tree.nodes.at(id);
    node.isLeaf = false;
    node.numChildren = children.size();
    node.splitFeature = row;
    node.logicalFeatures = {row};
    node.routingFeatures = {row};
    node.binToPartition = std::move(binToPartition);
    node.innerDiscretizer = thresholdRouter(row, rows, at);
    node.gain = 0.25;
    tree.childIndices.at(id) = std::move(children);
}

// n leaf nodes with ids 0..n-1 and empty child lists.
inline void addLeaves(MorvaneTree& tree, std::uint64_t n) {
    tree.nodes.assign(n, ShapeFunctionNode{});
    for (std::uint64_t i = 0; i < n; ++i) tree.nodes[i].id = i;
    tree.childIndices.assign(n, {});
}

// A class table with one output whose majority is `label`.
inline std::vector<std::vector<double>> predicting(std::uint64_t label, std::uint64_t classes) {
    std::vector<double> counts(classes, 1.0);
    counts.at(label) = 5.0;
    return {counts};
}

inline arma::Mat<unsigned long long> labelRow(std::initializer_list<unsigned long long> values) {
    return arma::Mat<unsigned long long>(std::vector<unsigned long long>(values)).t();
}

inline arma::Mat<float> floatRow(std::initializer_list<float> values) {
    return arma::Mat<float>(std::vector<float>(values)).t();
}

template <typename Error, typename Call>
void expectError(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace mrv::tao::test
