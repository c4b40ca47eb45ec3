// An interrupt raised by the check between nodes ends a fit like any growth failure: the tree is
// left unfitted, and the next fit is the same as on a fresh tree.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/InterruptAt.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::test;

// One row and four pairs of equal targets: the root splits and both children split again.
template <typename MakeTree, typename Targets>
void expectInterruptedFitLeavesTreeUnfitted(MakeTree makeTree, const Targets& y, int call) {
    const arma::Mat<float> X = rowMatrix({1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<FeatureInfo> features = featuresPerRow(1);
    auto fresh = makeTree();
    fresh.fit(X, y, unitWeights(X.n_cols), features);
    auto tree = makeTree();
    tree.fit(X, y, unitWeights(X.n_cols), features);
    {
        const InterruptAt interrupt(call);
        EXPECT_THROW(tree.fit(X, y, unitWeights(X.n_cols), features), Interrupted);
    }
    EXPECT_FALSE(tree.fitted);
    EXPECT_THROW(tree.predict(X), std::logic_error);

    tree.fit(X, y, unitWeights(X.n_cols), features);
    EXPECT_EQ(tree.numNodes(), fresh.numNodes());
    EXPECT_EQ(flat(tree.predict(X)), flat(fresh.predict(X)));
}

// 1: at the root, before anything is split; 2: after the root's split, at its first child.
class InterruptedFit : public ::testing::TestWithParam<int> {};

TEST_P(InterruptedFit, Classification) {
    TreeOptions options;
    options.numClasses = {4};
    expectInterruptedFitLeavesTreeUnfitted([&] { return makeClassifier(options); },
                                           labelRow({0, 0, 1, 1, 2, 2, 3, 3}), GetParam());
}

TEST_P(InterruptedFit, Regression) {
    TreeOptions options;
    options.criterion = LearningCriterion::SquaredError;
    expectInterruptedFitLeavesTreeUnfitted([&] { return makeRegressor(options); },
                                           rowMatrix({0, 0, 1, 1, 5, 5, 9, 9}), GetParam());
}

INSTANTIATE_TEST_SUITE_P(AtCall, InterruptedFit, ::testing::Values(1, 2));

}  // namespace
