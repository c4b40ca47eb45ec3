// Every discretizer trained with a minimum leaf size of 0 and no minimum gain: a split may never
// leave a side without samples (the other side would hold all of its parent's), so no bin but
// the missing-value bin of the univariate and categorical discretizers is empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/discretizers/PairRegressionDiscretizer.hpp"
#include "tests/cpp/discretizers/DiscretizerTestSupport.hpp"

namespace {

using namespace mrv;
using mrv::testing::kNaN;
using Cols = arma::Col<unsigned long long>;

// Row 0 continuous, with duplicates and missing values. Rows 1 to 3 one-hot: row 1 active for
// samples 0-3, row 2 for 4-7, row 3 never; samples 8-11 have no active column. Labels and targets
// are mixed inside every group, so each group is impure and tempts a split on the dead column.
struct Data {
    arma::Mat<float> X;
    arma::Mat<unsigned long long> labels{{0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0}};
    arma::Mat<float> targets{{3.5e6f, -1.25e6f, 7.0e5f, 2.2e6f, -9.1e5f, 4.4e6f, 1.3e6f, -2.7e6f, 6.1e5f,
                              -3.3e6f, 5.9e6f, 1.7e6f}};
    Data() : X(4, 12, arma::fill::zeros) {
        const float values[] = {0, 0, 1, 1, 0, 1, kNaN, 1, 0, 1, kNaN, 0};
        for (arma::uword s = 0; s < 12; ++s) {
            X(0, s) = values[s];
            if (s < 4) X(1, s) = 1.0f;
            if (s >= 4 && s < 8) X(2, s) = 1.0f;
        }
    }
};

using Bins = std::vector<std::vector<std::uint64_t>>;

struct ZeroMinimumCase {
    const char* name;
    bool lastBinIsMissing;
    std::function<Bins(const Data&)> train;
};

FeatureInfo continuousAxis() { return FeatureInfo{FeatureType::Continuous, Cols{0}}; }
FeatureInfo oneHotAxis() { return FeatureInfo{FeatureType::Categorical, Cols{1, 2, 3}}; }

template <typename Discretizer>
Bins trainClassification(Discretizer&& d, const Data& data, const Cols& features) {
    d.Train(data.X, features, data.labels, {2}, 0, 0.0, 0, 0, {});
    return d.getInSampleDiscretizations();
}

template <typename Discretizer>
Bins trainRegression(Discretizer&& d, const Data& data, const Cols& features) {
    d.Train(data.X, features, data.targets, 0, 0.0, 0, 0, {});
    return d.getInSampleDiscretizations();
}

class ZeroMinimumSize : public ::testing::TestWithParam<ZeroMinimumCase> {};

TEST_P(ZeroMinimumSize, NoSplitLeavesASideEmpty) {
    const Data data;
    const Bins bins = GetParam().train(data);
    ASSERT_FALSE(bins.empty());
    const std::size_t leafBins = bins.size() - (GetParam().lastBinIsMissing ? 1 : 0);
    for (std::size_t b = 0; b < leafBins; ++b) EXPECT_FALSE(bins[b].empty()) << "bin " << b;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ZeroMinimumSize,
    ::testing::Values(
        ZeroMinimumCase{"UnivariateGini", true,
                        [](const Data& d) { return trainClassification(mrv::testing::GiniDiscretizer(), d, Cols{0}); }},
        ZeroMinimumCase{"UnivariateSquaredError", true,
                        [](const Data& d) {
                            return trainRegression(mrv::testing::SquaredErrorDiscretizer(), d, Cols{0});
                        }},
        ZeroMinimumCase{"CategoricalChainGini", true,
                        [](const Data& d) {
                            return trainClassification(CategoricalClassificationDiscretizer(LearningCriterion::Gini),
                                                       d, Cols{3, 1, 2});
                        }},
        ZeroMinimumCase{"CategoricalChainSquaredError", true,
                        [](const Data& d) {
                            return trainRegression(
                                CategoricalRegressionDiscretizer(LearningCriterion::SquaredError), d, Cols{3, 1, 2});
                        }},
        ZeroMinimumCase{"PairCartGini", false,
                        [](const Data& d) {
                            PairClassificationDiscretizer pair(LearningCriterion::Gini, continuousAxis(), oneHotAxis());
                            return trainClassification(pair, d, pair.routingColumns);
                        }},
        ZeroMinimumCase{"PairCartSquaredError", false,
                        [](const Data& d) {
                            PairRegressionDiscretizer pair(LearningCriterion::SquaredError, continuousAxis(),
                                                           oneHotAxis());
                            return trainRegression(pair, d, pair.routingColumns);
                        }}),
    [](const ::testing::TestParamInfo<ZeroMinimumCase>& info) { return std::string(info.param.name); });

}  // namespace
