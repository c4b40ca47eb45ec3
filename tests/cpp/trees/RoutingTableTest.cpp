// The routing table must send every sample to the leaf the node walk reaches, and fail where
// and as the node walk fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/discretizers/UnivariateDiscretizer.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "core/trees/Routing.hpp"
#include "core/trees/RoutingTable.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::ClassificationMorvaneTree;
using mrv::LearningCriterion;
using mrv::MorvaneTree;
using mrv::RegressionMorvaneTree;
using mrv::test::featuresPerRow;
using mrv::test::labelRow;
using mrv::test::rowMatrix;
using mrv::test::TreeOptions;
using mrv::test::unitWeights;
using ClassificationUnivariate =
    mrv::UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();
// kMin is the smallest normal float and kDenorm the smallest subnormal. kDMax is the largest float
// widened to double, so bounds can be built just past it.
constexpr float kMin = std::numeric_limits<float>::min();
constexpr float kDenorm = std::numeric_limits<float>::denorm_min();
constexpr double kDInf = std::numeric_limits<double>::infinity();
constexpr double kDMax = static_cast<double>(kMax);

// Both routes get the same message pair, so their error texts can be compared as strings.
const mrv::WalkErrorMessages kMessages{"partition", "node"};

// Floats around a bound: the ones nearest to it and a few steps on either side, and the
// values whose handling is special anywhere.
std::vector<float> probesAround(const std::vector<double>& bounds) {
    // The fixed probes: both zeros, the smallest subnormals and normals, the largest floats, ±1,
    // both infinities and NaN.
    std::vector<float> probes{0.0f,  -0.0f,  kDenorm, -kDenorm, kMin, -kMin, kMax,
                              -kMax, 1.0f,   -1.0f,   kInf,     -kInf, kNaN};
    for (const double b : bounds) {
        // floatBoundBelow maps a double bound to a float. An infinite result is clamped to ±kMax
        // so that stepping starts from a finite float.
        float f = mrv::floatBoundBelow(b);
        if (std::isinf(f)) f = std::copysign(kMax, f);
        // Four steps down, then nine probes: four below the start, the start itself and four
        // above. Each bound adds nine probes.
        for (int k = 0; k < 4; ++k) f = std::nextafter(f, -kInf);
        for (int k = 0; k < 9; ++k, f = std::nextafter(f, kInf)) probes.push_back(f);
    }
    return probes;
}

// One sample per value, on row 0.
arma::Mat<float> samplesOf(const std::vector<float>& values) { return arma::Mat<float>(values).t(); }

// What a walk gives for one sample: the leaf, or the type and message of its error.
std::string outcome(const std::function<std::uint64_t()>& walk) {
    // invalid_argument derives from logic_error, so it must be caught first. Any other exception
    // type leaves the test.
    try {
        return "leaf " + std::to_string(walk());
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
}

// Every sample of X reaches the same leaf, or the same error, by the table and by the node walk.
void expectSameRouting(const MorvaneTree& tree, const arma::Mat<float>& X) {
    // The router is built over X once, and leafOf then routes by sample index. values is scratch
    // space reused by each walk.
    mrv::LeafRouter router(tree, X);
    std::vector<float> values;
    for (arma::uword s = 0; s < X.n_cols; ++s) {
        const std::string viaTable = outcome([&] { return router.leafOf(X, s, kMessages); });
        const std::string viaWalk =
            outcome([&] { return mrv::walkToLeaf(tree, X, s, values, kMessages); });
        ASSERT_EQ(viaTable, viaWalk) << "sample " << s << " value " << X(0, s);
    }
}

// Root split of one feature into leaves 1 and 2.
ClassificationMorvaneTree stumpClassifier() {
    ClassificationMorvaneTree tree = mrv::test::makeClassifier(TreeOptions{});
    tree.fit(rowMatrix({1, 2, 3, 4}), labelRow({0, 0, 1, 1}), unitWeights(4), featuresPerRow(1));
    return tree;
}

// The stump with its root router cut at `bounds`: bins alternate between the two leaves and
// the missing bin goes to leaf 2.
ClassificationMorvaneTree stumpWithBounds(const std::vector<double>& bounds) {
    ClassificationMorvaneTree tree = stumpClassifier();
    // The cast assumes the root router is a ClassificationUnivariate.
    auto* router = dynamic_cast<ClassificationUnivariate*>(tree.nodes[0].innerDiscretizer.get());
    router->binThresholds = bounds;
    // One bin stats entry per bin, and there are bounds.size() + 1 bins.
    router->leafNodeStats.resize(bounds.size() + 1);
    tree.nodes[0].binToPartition.assign(bounds.size() + 1, 1);
    // Even bins below the last go to partition 0; odd bins and the last bin go to partition 1. For
    // bounds {-1, 0, 1, inf} the map is {0, 1, 0, 1, 1}.
    for (std::size_t b = 0; b < bounds.size(); b += 2) tree.nodes[0].binToPartition[b] = 0;
    return tree;
}

struct BoundsCase {
    const char* name;
    std::vector<double> bounds;
};

// Lets gtest print the case by its name.
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class RoutingTableBounds : public ::testing::TestWithParam<BoundsCase> {};

// For every finite probe near each bound, the float bound must order the probe as the double bound
// does. For b = 1e-50, which no float equals, f < 0 must be false and f < denorm_min true, so only
// a zero works.
TEST_P(RoutingTableBounds, FloatBoundComparesAsTheDoubleBound) {
    for (const double b : GetParam().bounds) {
        const float f = mrv::floatBoundBelow(b);
        for (const float x : probesAround({b})) {
            // Only finite probes are compared here; the routing test below covers the rest.
            if (!std::isfinite(x)) continue;
            EXPECT_EQ(f < x, b < static_cast<double>(x))
                << "bound " << b << " stored " << f << " value " << x;
        }
    }
}

TEST_P(RoutingTableBounds, TableRoutesEveryEdgeAsTheWalk) {
    const ClassificationMorvaneTree tree = stumpWithBounds(GetParam().bounds);
    const std::vector<float> probes = probesAround(GetParam().bounds);
    const arma::Mat<float> X = samplesOf(probes);
    // Together these checks make the comparison run through the table rather than by some other
    // route.
    ASSERT_TRUE(mrv::RoutingTable(tree).isCompact(0));
    ASSERT_TRUE(mrv::LeafRouter(tree, X).usesTable());
    expectSameRouting(tree, X);
}

// The cases cover bounds that are floats, bounds that lie between floats, bounds among the
// subnormals and beyond the float range, and infinite or repeated entries. Two cases hold sets of
// 16 and 686 bounds.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingTableBounds,
    ::testing::Values(
        BoundsCase{"FloatBounds", {-2.5, -0.0, 0.0, 0.5, 3.0, kDInf}},
        BoundsCase{"DoubleBounds", {-0.1, 1e-50 * -1, 1e-50, 0.1, 1.0 / 3.0, 1e7 + 0.5, kDInf}},
        BoundsCase{"Subnormals",
                   {-1.5 * kDenorm, -static_cast<double>(kDenorm), 0x1p-160, kDenorm,
                    2.5 * kDenorm, static_cast<double>(kMin) * 0.75, kMin, kDInf}},
        BoundsCase{"BeyondTheFloatRange",
                   {-1e300, -kDMax * (1 + 0x1p-30), -kDMax, -kDMax * (1 - 0x1p-30),
                    kDMax * (1 - 0x1p-30), kDMax, kDMax * (1 + 0x1p-30), 1e300, kDInf}},
        BoundsCase{"InfiniteFirstAndFiniteLast", {-kDInf, -1.0, 2.0}},
        BoundsCase{"OneBound", {0.25}},
        BoundsCase{"Repeated", {1.0, 1.0, 1.1, 1.1, kDInf, kDInf}},
        BoundsCase{"OneBlock",
                   [] {
                       std::vector<double> b;
                       // 16 bounds from -7.75 to 7.25, one apart.
                       for (int i = 0; i < 16; ++i) b.push_back(i - 7.75);
                       return b;
                   }()},
        BoundsCase{"ManyBlocks",
                   [] {
                       std::vector<double> b;
                       // 600 bounds 0.03 apart, each multiple of 7 repeated (85 repeats), plus a
                       // final inf: 686 in all.
                       for (int i = -300; i < 300; ++i) {
                           b.push_back(i * 0.03);
                           if (i % 7 == 0) b.push_back(i * 0.03);
                       }
                       b.push_back(kDInf);
                       return b;
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

struct MalformedCase {
    const char* name;
    std::function<void(ClassificationMorvaneTree&)> change;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class RoutingTableMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RoutingTableMalformed, FailsWhereTheWalkFails) {
    // Five bins mapped {0, 1, 0, 1, 1}. The samples are one value in each stretch between the
    // bounds, plus a NaN.
    ClassificationMorvaneTree tree = stumpWithBounds({-1.0, 0.0, 1.0, kDInf});
    // Each case damages one part of the fitted stump that both routes read. The table and the walk
    // must then agree on every sample, whether the result is a leaf or an error.
    GetParam().change(tree);
    expectSameRouting(tree, samplesOf({-2, -0.5f, 0.5f, 2, kNaN}));
}

// A reference dynamic_cast throws std::bad_cast if the root router is not a
// ClassificationUnivariate.
ClassificationUnivariate& rootRouter(ClassificationMorvaneTree& t) {
    return dynamic_cast<ClassificationUnivariate&>(*t.nodes[0].innerDiscretizer);
}

// AsFitted is the undamaged control. RowBeyondX names row 3 while X has only one row.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingTableMalformed,
    ::testing::Values(
        MalformedCase{"AsFitted", [](auto&) {}},
        MalformedCase{"ShortChildList", [](auto& t) { t.childIndices[0] = {1}; }},
        MalformedCase{"ChildBeyondTheNodes", [](auto& t) { t.childIndices[0] = {1, 9}; }},
        MalformedCase{"PartitionBeyondTheChildren",
                      [](auto& t) { t.nodes[0].binToPartition = {0, 5, 0, 1, 1}; }},
        MalformedCase{"ShortBinMap", [](auto& t) { t.nodes[0].binToPartition = {0, 1}; }},
        MalformedCase{"NoBinMap", [](auto& t) { t.nodes[0].binToPartition.clear(); }},
        MalformedCase{"NoRoutingRows", [](auto& t) { t.nodes[0].routingFeatures.clear(); }},
        MalformedCase{"RowBeyondX", [](auto& t) { t.nodes[0].routingFeatures = {0, 3}; }},
        MalformedCase{"NoRouter", [](auto& t) { t.nodes[0].innerDiscretizer.reset(); }},
        MalformedCase{"Untrained", [](auto& t) { rootRouter(t).trained = 0; }},
        MalformedCase{"NoBinStats", [](auto& t) { rootRouter(t).leafNodeStats.clear(); }},
        MalformedCase{"Unsorted", [](auto& t) { rootRouter(t).binThresholds = {1.0, -1.0, 0.0, kDInf}; }},
        MalformedCase{"NaNBound", [](auto& t) { rootRouter(t).binThresholds[1] = std::nan(""); }},
        MalformedCase{"NoBounds", [](auto& t) { rootRouter(t).binThresholds.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct RandomTreeCase {
    const char* name;
    bool classification;
    std::uint64_t numPartitions;
    std::uint64_t innerLeaves;  // 0: unlimited
    std::uint64_t pairwiseCandidates;
    bool categorical;  // rows 3 and 4 form a one-hot categorical feature
};

void PrintTo(const RandomTreeCase& c, std::ostream* os) { *os << c.name; }

class RoutingTableRandomTrees : public ::testing::TestWithParam<RandomTreeCase> {};

TEST_P(RoutingTableRandomTrees, TableRoutesAsTheWalk) {
    const RandomTreeCase& c = GetParam();
    // The generator is seeded inside each test, so every case fits on the same 400 samples.
    std::mt19937_64 rng(7);
    std::normal_distribution<float> normal;
    const arma::uword n = 400;
    arma::Mat<float> X(5, n);
    arma::Mat<unsigned long long> labels(1, n);
    arma::Mat<float> targets(1, n);
    for (arma::uword s = 0; s < n; ++s) {
        for (arma::uword r = 0; r < 3; ++r) X(r, s) = normal(rng);
        const bool hot = (rng() % 2) == 0;
        X(3, s) = hot ? 1.0f : 0.0f;
        X(4, s) = hot ? 0.0f : 1.0f;
        // Every 37th sample gets a NaN in one of rows 0 to 2, which makes its signal NaN. Such
        // samples get label 0, since NaN > 0 is false, and target 0.
        if (s % 37 == 0) X(s % 3, s) = kNaN;
        const float signal = X(0, s) + X(1, s) * X(2, s) + (hot ? 0.7f : -0.7f) + 0.3f * normal(rng);
        // Three classes: signal at most 0, signal in (0, 1], and signal above 1.
        labels(0, s) = signal > 0.0f ? (signal > 1.0f ? 2 : 1) : 0;
        targets(0, s) = std::isnan(signal) ? 0.0f : signal;
    }
    std::vector<mrv::FeatureInfo> features = featuresPerRow(3);
    if (c.categorical) {
        // The categorical feature spans rows 3 and 4; continuousFeature builds it and its type is
        // then changed.
        features.push_back(mrv::test::continuousFeature({3, 4}));
        features.back().type = mrv::FeatureType::Categorical;
    }
    TreeOptions options;
    options.numClasses = {3};
    options.numPartitions = c.numPartitions;
    options.outer = {5, 0.0, 0, 24, 0.0};
    options.inner = {1, 1e-7, 0, c.innerLeaves, 0.0};
    options.pairwiseCandidates = c.pairwiseCandidates;

    // Probes: fresh samples, with the edges of every stored bound and the special values mixed in.
    std::vector<double> bounds;
    // bounds collects the thresholds of every node whose router is univariate. probesAround then
    // turns them into edge floats.
    const auto probe = [&](const MorvaneTree& tree) {
        for (const mrv::ShapeFunctionNode& node : tree.nodes) {
            const auto* u = dynamic_cast<const mrv::UnivariateThresholds*>(node.innerDiscretizer.get());
            if (u == nullptr) continue;
            bounds.insert(bounds.end(), u->thresholds().begin(), u->thresholds().end());
        }
        const std::vector<float> edges = probesAround(bounds);
        arma::Mat<float> P(5, 3000);
        for (arma::uword s = 0; s < P.n_cols; ++s) {
            for (arma::uword r = 0; r < 3; ++r) {
                // Half the entries of rows 0 to 2 are fresh normals; the other half are floats
                // next to a stored bound, or the special values.
                P(r, s) = rng() % 2 == 0 ? normal(rng) : edges[rng() % edges.size()];
            }
            P(3, s) = static_cast<float>(rng() % 2);
            // Row 4 is 0.5 a quarter of the time, and rows 3 and 4 are drawn independently. The
            // one-hot pair therefore often breaks: both hot, neither hot, or a value no fit saw.
            P(4, s) = rng() % 4 == 0 ? 0.5f : static_cast<float>(rng() % 2);
        }
        mrv::RoutingTable table(tree);
        bool anyCompact = false;
        // At least one node must route by the compact form, and the router must use the table, so
        // the comparison exercises the table.
        for (std::uint64_t a = 0; a < tree.nodes.size(); ++a) anyCompact = anyCompact || table.isCompact(a);
        EXPECT_TRUE(anyCompact);
        EXPECT_TRUE(mrv::LeafRouter(tree, P).usesTable());
        expectSameRouting(tree, P);
    };
    if (c.classification) {
        ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
        tree.fit(X, labels, unitWeights(n), features);
        probe(tree);
    } else {
        // The regressor fits the signal targets under squared error, while the classifier above
        // fits the labels with three classes.
        options.criterion = LearningCriterion::SquaredError;
        RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
        tree.fit(X, targets, unitWeights(n), features);
        probe(tree);
    }
}

// The cases vary two to four partitions, inner leaf limits of 0 (unlimited), 6 and 8, pairwise
// candidates off or 2, and the categorical pair on or off.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingTableRandomTrees,
    ::testing::Values(RandomTreeCase{"ClassificationBinary", true, 2, 0, 0, false},
                      RandomTreeCase{"ClassificationWide", true, 4, 8, 0, true},
                      RandomTreeCase{"ClassificationPairs", true, 3, 6, 2, true},
                      RandomTreeCase{"RegressionBinary", false, 2, 0, 0, false},
                      RandomTreeCase{"RegressionWide", false, 3, 8, 0, true},
                      RandomTreeCase{"RegressionPairs", false, 2, 0, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
