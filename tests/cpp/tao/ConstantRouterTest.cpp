// The constant router routes every sample to the best constant child whatever rows the reduced
// problem has: none at all, no finite value, weights that are zero, negative or not finite.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tao/NodeOptimization.hpp"
#include "tao/RegressionTaoAdapter.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Root 0 thresholds row 1 of X at 0 into leaf 1 (predicts -1) and leaf 2 (predicts 1); row 0 is
// free for the case to fill.
struct RegressionStump {
    RegressionStump(arma::Row<float> rowZero, arma::Row<float> targets, arma::Row<float> weights)
        : tree(emptyRegressor(LearningCriterion::SquaredError)), y(targets), w(std::move(weights)) {
        addLeaves(tree, 3);
        makeInternal(tree, 0, {1, 2}, 1, 2, 0.0f);
        tree.leafPredictions = {{0.0}, {-1.0}, {1.0}};
        tree.leafRegressionStats.assign(3, {});
        tree.leafNumSamples.assign(3, 0);
        X = arma::join_cols(rowZero, arma::Row<float>{-2.0f, -1.0f, 1.0f, 2.0f});
        samples = {{0, 1, 2, 3}, {}, {}};
    }
    std::uint64_t route(std::uint64_t s) const {
        std::vector<float> values;
        return routeAtNode(tree.nodes[0], X, s, values);
    }
    RegressionMorvaneTree tree;
    arma::Mat<float> X;
    arma::Mat<float> y;
    arma::Row<float> w;
    NodeSampleLists samples;
};

struct ConstantCase {
    std::string name;
    arma::Row<float> rowZero;
    arma::Row<float> targets;
    arma::Row<float> weights;
    bool installed;      // the constant router wins
    std::uint64_t child;  // and sends everything here
};

void PrintTo(const ConstantCase& c, std::ostream* os) { *os << c.name; }

class ConstantRouter : public ::testing::TestWithParam<ConstantCase> {};

// lambda is large, so every penalised router loses to the constant one whenever its score is
// comparable at all.
TEST_P(ConstantRouter, RoutesEverySampleWhateverTheReducedRows) {
    const ConstantCase& c = GetParam();
    RegressionStump f(c.rowZero, c.targets, c.weights);
    RegressionTaoAdapter adapter(f.tree, f.X, f.y, f.w);
    const auto previous = f.tree.nodes[0].innerDiscretizer;

    ASSERT_EQ(optimizeNode(adapter, f.samples, 0, 1e9, 1.1), c.installed);
    const ShapeFunctionNode& node = f.tree.nodes[0];
    ASSERT_TRUE(node.innerDiscretizer->isTrained());
    if (!c.installed) {
        EXPECT_EQ(node.innerDiscretizer, previous);
        for (std::uint64_t s = 0; s < 4; ++s) EXPECT_LT(f.route(s), 2u) << s;
        return;
    }
    EXPECT_TRUE(node.logicalFeatures.empty());
    EXPECT_EQ(node.routingFeatures, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(node.innerDiscretizer->numLeaves(), 1u);
    EXPECT_EQ(node.binToPartition, (std::vector<std::uint64_t>{c.child, c.child}));
    ASSERT_EQ(node.splitBinSampleCounts.size(), 2u);
    EXPECT_EQ(node.splitBinSampleCounts[0] + node.splitBinSampleCounts[1], 4u);
    for (std::uint64_t s = 0; s < 4; ++s) EXPECT_EQ(f.route(s), c.child) << s;
}

const arma::Row<float> ascending{0.0f, 1.0f, 2.0f, 3.0f};
const arma::Row<float> ones(4, arma::fill::ones);
// Sample 0 would rather reach leaf 1, the others leaf 2.
const arma::Row<float> mostlyHigh{-1.0f, 1.0f, 1.0f, 1.0f};

INSTANTIATE_TEST_SUITE_P(
    ReducedRows, ConstantRouter,
    ::testing::Values(
        // Every reward is -inf: each sample cares, none has an admissible child, so no row.
        ConstantCase{"NoRows", ascending, {inf, inf, -inf, -inf}, ones, true, 0},
        ConstantCase{"NoRowsZeroWeights", ascending, {inf, inf, -inf, -inf},
                     arma::Row<float>(4, arma::fill::zeros), false, 0},
        ConstantCase{"NoFiniteValueInRowZero", {nan, inf, -inf, nan}, mostlyHigh, ones, true, 1},
        ConstantCase{"NoFiniteValueAndZeroWeights", {nan, nan, nan, nan}, mostlyHigh,
                     arma::Row<float>(4, arma::fill::zeros), true, 0},
        ConstantCase{"SomeSamplesWithoutRows", ascending, {inf, 1.0f, 1.0f, 1.0f}, ones, true, 1},
        ConstantCase{"ZeroWeights", ascending, mostlyHigh, arma::Row<float>(4, arma::fill::zeros),
                     true, 0},
        ConstantCase{"NegativeWeights", ascending, mostlyHigh, {-1.0f, -1.0f, -1.0f, -1.0f}, true, 0},
        ConstantCase{"InfiniteWeights", ascending, mostlyHigh, {inf, inf, inf, inf}, false, 0},
        ConstantCase{"NaNWeights", ascending, mostlyHigh, {nan, 1.0f, nan, 1.0f}, false, 0}),
    [](const ::testing::TestParamInfo<ConstantCase>& info) { return info.param.name; });

}  // namespace
