// What a Train call may change: argument refusals, labels, failures part way and features
// without a finite value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv::testing;

// Everything a training run may write, for before/after comparisons.
template <typename D>
struct Snapshot {
    explicit Snapshot(const D& d)
        : trained(d.trained),
          leafCount(d.leafCount),
          fitState(d.fitState),
          featureIndex(d.featureIndex),
          bins(d.inSampleDiscretizations),
          counts(d.leafNodeSampleCounts),
          weights(d.leafNodeWeights),
          stats(d.leafNodeStats),
          predictions(d.binPredictions),
          thresholds(d.binThresholds),
          leafKeys(keysOf(d)),
          missingStats(d.missingStats),
          missingSampleCount(d.missingSampleCount),
          missingWeight(d.missingWeight),
          missingSamples(d.missingSamples) {}

    static std::vector<std::pair<std::uint64_t, std::uint64_t>> keysOf(const D& d) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
        for (const auto& entry : d.leaves) keys.push_back(entry.first);
        return keys;
    }

    bool operator==(const Snapshot&) const = default;

    std::int32_t trained;
    std::uint64_t leafCount;
    std::int32_t fitState;
    std::uint64_t featureIndex;
    std::vector<std::vector<std::uint64_t>> bins;
    std::vector<std::uint64_t> counts;
    std::vector<double> weights;
    std::vector<std::vector<std::vector<double>>> stats;
    decltype(D::binPredictions) predictions;
    std::vector<double> thresholds;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> leafKeys;
    std::vector<std::vector<double>> missingStats;
    std::uint64_t missingSampleCount;
    double missingWeight;
    std::vector<std::uint64_t> missingSamples;
};

template <typename Exception>
void expectThrowsWith(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Exception& e) {
        if (!message.empty()) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Trained state every refusal below must leave exactly as it is.
class ClassificationRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        train(trainedBefore, X, y, {2});
        ASSERT_EQ(trainedBefore.numLeaves(), 2u);
    }

    // Each call to check runs against a new and a trained discretizer.
    void check(const std::function<void(GiniDiscretizer&)>& call, const std::function<void(std::function<void()>)>& expect) {
        GiniDiscretizer fresh;
        const Snapshot<GiniDiscretizer> freshBefore(fresh);
        expect([&] { call(fresh); });
        EXPECT_TRUE(Snapshot<GiniDiscretizer>(fresh) == freshBefore);

        const Snapshot<GiniDiscretizer> before(trainedBefore);
        expect([&] { call(trainedBefore); });
        EXPECT_TRUE(Snapshot<GiniDiscretizer>(trainedBefore) == before);
        EXPECT_EQ(trainedBefore.routeSample({2.6f}), 1u);
    }

    const arma::Mat<float> X = featureRow({1, 2, 3, kNaN});
    const arma::Mat<unsigned long long> y{{0, 0, 1, 1}};
    GiniDiscretizer trainedBefore;
};

TEST_F(ClassificationRefusals, ArgumentErrorsChangeNothing) {
    const auto invalid = [](const std::string& message) {
        return [message](std::function<void()> call) { expectThrowsWith<std::invalid_argument>(call, message); };
    };
    check([&](GiniDiscretizer& d) { train(d, X, arma::Mat<unsigned long long>{{0, 0, 1}}, {2}); },
          invalid("y columns must equal X.n_cols"));
    check([&](GiniDiscretizer& d) { d.Train(X, {1}, y, {2}, 1, 0.0, 0, 0, {}); },
          invalid("features(0) must be < X.n_rows"));
    check([&](GiniDiscretizer& d) { train(d, X, y, {2, 2}); }, invalid("nClassesPerOutput length must equal y.n_rows"));
    check([&](GiniDiscretizer& d) { d.Train(X, arma::Col<unsigned long long>{}, y, {2}, 1, 0.0, 0, 0, {}); },
          [](std::function<void()> call) { expectThrowsWith<std::out_of_range>(call, ""); });
}

TEST_F(ClassificationRefusals, LabelAtOrAboveTheClassCountIsRefused) {
    const auto refused = [](std::function<void()> call) {
        expectThrowsWith<std::invalid_argument>(call, "label >= numClasses");
    };
    check([&](GiniDiscretizer& d) { train(d, X, arma::Mat<unsigned long long>{{0, 2, 1, 1}}, {2}); }, refused);
    // A missing sample's label would go into the missing bin's histogram.
    check([&](GiniDiscretizer& d) { train(d, X, arma::Mat<unsigned long long>{{0, 0, 1, 5}}, {2}); }, refused);
    // Second output with fewer classes than the first.
    check([&](GiniDiscretizer& d) { train(d, X, arma::Mat<unsigned long long>{{0, 0, 1, 1}, {0, 0, 1, 0}}, {2, 1}); },
          refused);
}

TEST_F(ClassificationRefusals, WeightsTooShortChangeNothing) {
    // The missing sample (index 3) has no weight.
    check([&](GiniDiscretizer& d) { train(d, X, y, {2}, {}, arma::Row<float>{1, 1, 1}); },
          [](std::function<void()> call) { expectThrowsWith<std::out_of_range>(call, ""); });
    // A finite sample (index 2) has no weight.
    check([&](GiniDiscretizer& d) { train(d, featureRow({1, 2, 3}), arma::Mat<unsigned long long>{{0, 0, 1}}, {2}, {}, arma::Row<float>{1, 1}); },
          [](std::function<void()> call) {
              expectThrowsWith<std::invalid_argument>(call, "sample_weights index out of range for training sample order");
          });
}

// Squared error cannot predict a bin of weight 0, which processLeaves meets only after the tree
// has been grown: the earlier training must come back whole.
TEST(UnivariateTrainingRules, FailureWhileFillingTheBinsKeepsThePreviousTraining) {
    SquaredErrorDiscretizer d;
    train(d, featureRow({1, 2, 3, kNaN}), {{0, 0, 10, 4}});
    ASSERT_EQ(d.numLeaves(), 2u);
    const Snapshot<SquaredErrorDiscretizer> before(d);

    const arma::Mat<float> X{{0, 0, 0}, {7, 8, kNaN}};
    expectThrowsWith<std::runtime_error>(
        [&] { d.Train(X, {1}, arma::Mat<float>{{1, 2, 3}}, 1, 0.0, 0, 0, arma::Row<float>{0, 0, 5}); },
        "Not possible to have a partition of weight 0 for a decision tree");
    EXPECT_TRUE(Snapshot<SquaredErrorDiscretizer>(d) == before);
    EXPECT_EQ(d.routeSample({2.6f}), 1u);
    EXPECT_EQ(d.featureIndex, 0u);
}

template <typename D>
class NoFiniteValue : public ::testing::Test {};

using AllUnivariate = ::testing::Types<GiniDiscretizer, EntropyDiscretizer, SquaredErrorDiscretizer, AbsoluteErrorDiscretizer>;
TYPED_TEST_SUITE(NoFiniteValue, AllUnivariate);

template <typename D>
void trainOn(D& d, const arma::Mat<float>& X, const std::vector<unsigned long long>& labels, std::uint64_t feature) {
    arma::Mat<unsigned long long> y(1, labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) y(0, i) = labels[i];
    const arma::Row<float> w = arma::linspace<arma::Row<float>>(1, labels.size(), labels.size());
    if constexpr (std::is_base_of_v<mrv::ClassificationDiscretizer, D>) {
        d.Train(X, {feature}, y, {2}, 1, 0.0, 0, 0, w);
    } else {
        d.Train(X, {feature}, arma::conv_to<arma::Mat<float>>::from(y), 1, 0.0, 0, 0, w);
    }
}

// Row 0 separates the labels; row 1 has no finite value. Training on row 1 leaves the
// discretizer untrained, whether it was trained before or not, with the missing record of the
// samples.
TYPED_TEST(NoFiniteValue, LeavesTheDiscretizerUntrained) {
    const arma::Mat<float> X{{1, 2, 3, 4}, {kNaN, kInf, -kInf, kNaN}};
    const std::vector<unsigned long long> labels{0, 0, 1, 1};

    TypeParam fresh;
    trainOn(fresh, X, labels, 1);
    TypeParam retrained;
    trainOn(retrained, X, labels, 0);
    ASSERT_EQ(retrained.numLeaves(), 2u);
    trainOn(retrained, X, labels, 1);

    for (const TypeParam* d : {&fresh, &retrained}) {
        EXPECT_FALSE(d->isTrained());
        EXPECT_EQ(d->numLeaves(), 0u);
        EXPECT_TRUE(d->thresholds().empty());
        EXPECT_TRUE(d->binPredictions.empty());
        EXPECT_TRUE(d->leafNodeStats.empty());
        EXPECT_TRUE(d->leaves.empty());
        EXPECT_THROW((void)d->routeSample({1.0f}), std::runtime_error);
        EXPECT_THROW((void)d->getLeafNodeWeights(), std::runtime_error);
        EXPECT_THROW((void)d->missingBinIndex(), std::runtime_error);
        EXPECT_EQ(d->featureIndex, 1u);
        EXPECT_EQ(d->missingSamples, (std::vector<std::uint64_t>{0, 1, 2, 3}));
        EXPECT_EQ(d->missingSampleCount, 4u);
        EXPECT_EQ(d->missingWeight, 10.0);
    }

    // Training again on a usable feature brings it back.
    trainOn(retrained, X, labels, 0);
    EXPECT_TRUE(retrained.isTrained());
    EXPECT_EQ(retrained.numLeaves(), 2u);
    EXPECT_TRUE(retrained.missingSamples.empty());
    EXPECT_EQ(retrained.getLeafNodeWeights(), (std::vector<double>{3, 7, 0}));
}

// No samples at all, or samples without outputs: nothing reads outside the empty matrices (the
// sanitizer build checks this), and a training without samples leaves the discretizer untrained.
TYPED_TEST(NoFiniteValue, EmptyInputsAreHandledWithoutReadingMemory) {
    TypeParam noSamples;
    trainOn(noSamples, arma::Mat<float>(1, 0), {}, 0);
    EXPECT_FALSE(noSamples.isTrained());
    EXPECT_TRUE(noSamples.missingSamples.empty());

    TypeParam noOutputs;
    const arma::Mat<float> X{{1, kNaN, 3}};
    const arma::Row<float> w{1, 1, 1};
    if constexpr (std::is_base_of_v<mrv::ClassificationDiscretizer, TypeParam>) {
        noOutputs.Train(X, {0}, arma::Mat<unsigned long long>(0, 3), {}, 1, 0.0, 0, 0, w);
    } else {
        noOutputs.Train(X, {0}, arma::Mat<float>(0, 3), 1, 0.0, 0, 0, w);
    }
    EXPECT_TRUE(noOutputs.isTrained());
    EXPECT_EQ(noOutputs.missingSamples, (std::vector<std::uint64_t>{1}));
}

// The missing-bin index comes from the per-bin vectors, so an outside change of leafCount does
// not move it.
TEST(UnivariateTrainingRules, MissingBinDoesNotFollowLeafCount) {
    GiniDiscretizer d;
    train(d, featureRow({1, 2, 3, kNaN}), {{0, 0, 1, 1}}, {2});
    d.leafCount = 7;
    EXPECT_EQ(d.numLeaves(), 7u);
    EXPECT_EQ(d.missingBinIndex(), 2u);
    EXPECT_EQ(d.routeSample({kNaN}), 2u);
    arma::Row<unsigned long long> out;
    d.transform(featureRow({kNaN, 9}), out);
    EXPECT_EQ(out(0), 2u);
    EXPECT_EQ(out(1), 1u);
}

}  // namespace
