// A router trained from a presorted feature (what a tree node hands it) must be the router Train
// makes from the same samples, whichever way the node passes its labels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/discretizers/PresortedFeature.hpp"
#include "core/splitters/SampleOrder.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv::testing;

// n samples on one feature row, labels drawn from `classes` values, optional per-sample weights
// and the growth limits for both trainings.
struct PresortedCase {
    std::uint64_t n;
    std::uint64_t classes;
    bool weighted;
    Growth growth;
};

std::vector<std::uint32_t> bitsOf(const std::vector<double>& values) {
    std::vector<std::uint32_t> bits;
    for (const double v : values) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        bits.push_back(static_cast<std::uint32_t>(b >> 32));
        bits.push_back(static_cast<std::uint32_t>(b));
    }
    return bits;
}

void expectSameRouter(const GiniDiscretizer& want, const GiniDiscretizer& got, const arma::Mat<float>& probe) {
    // ASSERT stops here if one router trained and the other did not, so neither is probed in that
    // state.
    ASSERT_EQ(got.isTrained(), want.isTrained());
    EXPECT_EQ(got.numLeaves(), want.numLeaves());
    EXPECT_EQ(bitsOf(got.thresholds()), bitsOf(want.thresholds()));
    EXPECT_EQ(got.getLeafNodeSampleCounts(), want.getLeafNodeSampleCounts());
    EXPECT_EQ(bitsOf(got.getLeafNodeWeights()), bitsOf(want.getLeafNodeWeights()));
    if (!want.isTrained()) return;
    arma::Row<unsigned long long> wantBins;
    arma::Row<unsigned long long> gotBins;
    want.transform(probe, wantBins);
    got.transform(probe, gotBins);
    EXPECT_TRUE(arma::all(wantBins == gotBins));
}

class PresortedTraining : public ::testing::TestWithParam<PresortedCase> {};

TEST_P(PresortedTraining, MatchesTrainWithAndWithoutLabelBytes) {
    const PresortedCase c = GetParam();
    // The seed depends only on the case, so each case sees the same samples on every run.
    std::mt19937_64 rng(c.n * 31 + c.classes);
    // Ties, both zeros and non-finite values, so the order and the missing bin both matter.
    const float special[] = {kNaN, kInf, -kInf, -0.0f, 0.0f, 1.0f, 2.0f};
    // Draws 0 to 6 pick an entry of special; 7 to 9 take a normal value, so about 70% of samples
    // are ties or non-finite.
    std::uniform_int_distribution<int> pick(0, 9);
    std::normal_distribution<float> normal;
    arma::Mat<float> X(1, c.n);
    arma::Mat<unsigned long long> y(1, c.n);
    arma::Row<float> weights;
    if (c.weighted) weights.set_size(c.n);
    for (std::uint64_t i = 0; i < c.n; ++i) {
        const int p = pick(rng);
        X(0, i) = p < 7 ? special[p] : normal(rng);
        y(0, i) = rng() % c.classes;
        // About a quarter of weights are zero; the rest are k·0.375+0.25 for k in 0..6, from 0.25
        // up to 2.5, all exact in float.
        if (c.weighted) weights[i] = (rng() % 4 == 0) ? 0.0f : static_cast<float>(rng() % 7) * 0.375f + 0.25f;
    }
    const std::vector<std::uint64_t> classes{c.classes};
    const Growth& g = c.growth;

    GiniDiscretizer trained;
    trained.Train(X, firstRow(), y, classes, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, weights);

    // Only the first finiteCount samples of the order have their values copied, in sorted order,
    // into finiteValues.
    const mrv::SortedSampleOrder sorted = mrv::sortSamplesByFeature(X.row(0));
    arma::Row<float> finiteValues(sorted.finiteCount);
    for (std::uint64_t k = 0; k < sorted.finiteCount; ++k) finiteValues[k] = X(0, sorted.order[k]);
    std::vector<std::uint8_t> bytes(c.n);
    // Labels are narrowed to one byte each; with 256 classes the largest label, 255, still fits.
    for (std::uint64_t i = 0; i < c.n; ++i) bytes[i] = static_cast<std::uint8_t>(y(0, i));

    // The probe appends the training samples' columns with a far-low, a far-high, a midpoint and a
    // NaN sample.
    const arma::Mat<float> probe = arma::join_rows(X, arma::Mat<float>{{-1e30f, 1e30f, 0.5f, kNaN}});
    for (const bool withBytes : {false, true}) {
        // The feature is rebuilt on each pass, so labelBytes is set only on the second pass.
        mrv::PresortedFeature feature{0, sorted.order, sorted.finiteCount, finiteValues};
        if (withBytes) feature.labelBytes = bytes.data();
        GiniDiscretizer presorted;
        presorted.TrainPresorted(feature, y, classes, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes,
                                 weights);
        SCOPED_TRACE(withBytes ? "label bytes" : "labels");
        expectSameRouter(trained, presorted, probe);
    }
}

// Cases cover unweighted, weighted, depth- and leaf-limited growth, a 256-class label range and a
// small sample of 40.
INSTANTIATE_TEST_SUITE_P(Cases, PresortedTraining,
                         ::testing::Values(PresortedCase{300, 3, false, {}}, PresortedCase{300, 2, true, {}},
                                           PresortedCase{500, 5, true, {3, 0.0, 0, 8}},
                                           PresortedCase{200, 256, false, {2, 0.0, 4, 0}},
                                           PresortedCase{40, 3, false, {1, 0.0, 0, 0}}));

}  // namespace
