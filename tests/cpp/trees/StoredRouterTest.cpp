// Routers stored in a fitted tree's nodes: they keep what routing reads and drop their training
// records, yet still put every training sample in the bin it was counted in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/discretizers/CategoricalDiscretizer.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/discretizers/UnivariateDiscretizer.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::FeatureInfo;
using mrv::InnerDiscretizerBase;
using mrv::MorvaneTree;
using mrv::ShapeFunctionNode;

using Stats = std::vector<double>;
template <typename Prediction>
using Univariate = mrv::UnivariateDiscretizer<Stats, Prediction>;
template <typename Prediction>
using Categorical = mrv::CategoricalDiscretizer<Stats, Prediction>;

// One generated dataset: the feature matrix, class labels, regression targets, per-sample weights
// and feature descriptions.
struct Data {
    arma::Mat<float> X;
    arma::Mat<unsigned long long> labels;
    arma::Mat<float> targets;
    arma::Row<float> w;
    std::vector<FeatureInfo> features;
};

// Rows 0-2 continuous with a few distinct values and some missing, rows 3-5 one categorical
// feature (one-hot, one category set), uneven weights; labels and targets follow them.
Data makeData(std::uint64_t seed, arma::uword n) {
    std::mt19937_64 engine(seed);
    auto uniform = [&](std::uint64_t r) { return static_cast<std::uint64_t>(engine() % r); };
    Data d;
    d.X.zeros(6, n);
    d.labels.set_size(1, n);
    d.targets.set_size(1, n);
    d.w.set_size(n);
    for (arma::uword s = 0; s < n; ++s) {
        for (arma::uword f = 0; f < 3; ++f) {
            // About one value in eight is NaN; the rest are whole numbers from 0 to 8.
            d.X(f, s) = uniform(8) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                        : static_cast<float>(uniform(9));
        }
        const std::uint64_t category = uniform(3);
        // Exactly one of rows 3 to 5 is set, naming the sample's category.
        d.X(3 + category, s) = 1.0f;
        // For labels and targets, a missing x counts as 4 and a missing z as 2.
        const float x = std::isnan(d.X(0, s)) ? 4.0f : d.X(0, s);
        const float z = std::isnan(d.X(1, s)) ? 2.0f : d.X(1, s);
        // The label is floor((x + z) / 4), plus the category, plus one for about one sample in
        // six, all taken modulo 3. For example, x = 5, z = 3, category 2 and no extra gives (2 +
        // 2) % 3 = 1.
        d.labels(0, s) = (static_cast<std::uint64_t>(x + z) / 4 + category + (uniform(6) == 0 ? 1 : 0)) % 3;
        d.targets(0, s) = x * z - 3.0f * static_cast<float>(category) + static_cast<float>(uniform(3));
        // Weights are 1, 2 or 3.
        d.w[s] = static_cast<float>(1 + uniform(3));
    }
    d.features = mrv::test::featuresPerRow(3);
    FeatureInfo categorical;
    categorical.type = mrv::FeatureType::Categorical;
    categorical.indices = arma::Col<unsigned long long>{3, 4, 5};
    d.features.push_back(categorical);
    return d;
}

template <typename Prediction>
void expectOnlyRoutingState(const InnerDiscretizerBase& router) {
    if (const auto* u = dynamic_cast<const Univariate<Prediction>*>(&router)) {
        EXPECT_TRUE(u->binPredictions.empty());
        EXPECT_TRUE(u->missingStats.empty());
        EXPECT_TRUE(u->missingSamples.empty());
    }
    if (const auto* c = dynamic_cast<const Categorical<Prediction>*>(&router)) {
        EXPECT_TRUE(c->binPredictions.empty());
        EXPECT_TRUE(c->leaves.empty());
    }
}

// Each internal node's router holds no per-sample or per-bin training records (a categorical
// router keeps its bin count), and routes the training samples that reach the node into the bins the node counted them in.
template <typename Prediction>
void expectStoredRoutersRouteAsTrained(const MorvaneTree& tree, const arma::Mat<float>& X) {
    // reached[k] collects the training samples that reach node k, and all of them start at the
    // root. Walking the nodes by index relies on each child being stored after its parent, as
    // attachChildren appends them.
    std::vector<std::vector<std::uint64_t>> reached(tree.nodes.size());
    for (arma::uword s = 0; s < X.n_cols; ++s) reached[tree.rootIndex].push_back(s);
    std::uint64_t internal = 0;
    for (std::uint64_t k = 0; k < tree.nodes.size(); ++k) {
        const ShapeFunctionNode& node = tree.nodes[k];
        if (node.isLeaf) continue;
        ++internal;
        ASSERT_TRUE(node.innerDiscretizer);
        const auto& router = dynamic_cast<const mrv::InnerDiscretizer<Stats>&>(*node.innerDiscretizer);
        EXPECT_TRUE(router.inSampleDiscretizations.empty()) << "node " << k;
        EXPECT_TRUE(router.leafNodeSampleCounts.empty()) << "node " << k;
        EXPECT_TRUE(router.leafNodeWeights.empty()) << "node " << k;
        // Only a categorical router counts its bins by its statistics, and keeps them empty.
        const bool categorical = dynamic_cast<const Categorical<Prediction>*>(&router) != nullptr;
        // A categorical router keeps one statistics entry per bin, each of them empty; other
        // routers keep none.
        ASSERT_EQ(router.leafNodeStats.size(), categorical ? node.binToPartition.size() : 0u) << "node " << k;
        for (const auto& bin : router.leafNodeStats) EXPECT_TRUE(bin.empty()) << "node " << k;
        expectOnlyRoutingState<Prediction>(router);

        std::vector<std::uint64_t> counts(node.binToPartition.size(), 0);
        std::vector<float> values;
        for (const std::uint64_t s : reached[k]) {
            values.clear();
            // The router reads only the node's routing rows, in routingFeatures order.
            for (const std::uint64_t row : node.routingFeatures) values.push_back(X(row, s));
            const std::uint64_t bin = router.routeSample(values);
            ASSERT_LT(bin, counts.size());
            ++counts[bin];
            // The bin's partition picks the child, and the sample joins that child's list for the
            // child's own check later in the loop.
            reached[tree.childIndices[k].at(node.binToPartition[bin])].push_back(s);
        }
        // Routing with the stored router must reproduce the per-bin counts the node recorded
        // during training.
        EXPECT_EQ(counts, node.splitBinSampleCounts) << "node " << k;
    }
    // More than one internal node is required, so the walk also reaches routers below the root.
    EXPECT_GT(internal, 1u);
}

struct Case {
    std::uint64_t seed;
    std::uint64_t numPartitions;
    std::uint64_t pairwiseCandidates;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return "seed" + std::to_string(info.param.seed) + "_k" + std::to_string(info.param.numPartitions) +
           "_pairs" + std::to_string(info.param.pairwiseCandidates);
}

mrv::test::TreeOptions optionsFor(const Case& c) {
    mrv::test::TreeOptions options;
    options.numPartitions = c.numPartitions;
    options.pairwiseCandidates = c.pairwiseCandidates;
    options.randomState = c.seed;
    return options;
}

class StoredRouters : public ::testing::TestWithParam<Case> {};

TEST_P(StoredRouters, ClassificationRoutersKeepOnlyWhatRoutingReads) {
    const Data d = makeData(GetParam().seed, 120);
    mrv::test::TreeOptions options = optionsFor(GetParam());
    options.numClasses = {3};
    mrv::ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.fit(d.X, d.labels, d.w, d.features);
    expectStoredRoutersRouteAsTrained<std::vector<unsigned long long>>(tree, d.X);
}

TEST_P(StoredRouters, RegressionRoutersKeepOnlyWhatRoutingReads) {
    const Data d = makeData(GetParam().seed, 120);
    mrv::test::TreeOptions options = optionsFor(GetParam());
    options.criterion = mrv::LearningCriterion::SquaredError;
    mrv::RegressionMorvaneTree tree = mrv::test::makeRegressor(options);
    tree.fit(d.X, d.targets, d.w, d.features);
    expectStoredRoutersRouteAsTrained<std::vector<float>>(tree, d.X);
}

// Seeds 1 to 4 pair two- or three-way partitions with zero or three pairwise candidates, and each
// case runs for both tree types.
INSTANTIATE_TEST_SUITE_P(Fits, StoredRouters,
                         ::testing::Values(Case{1, 2, 0}, Case{2, 3, 0}, Case{3, 2, 3}, Case{4, 3, 3}),
                         caseName);

}  // namespace
