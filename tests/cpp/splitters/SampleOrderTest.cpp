#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "core/Arma.hpp"
#include "core/splitters/SampleOrder.hpp"

namespace mrv {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SortSamplesByFeature, FiniteValuesAscendingThenMissingInIndexOrder) {
    const SortedSampleOrder s = sortSamplesByFeature(arma::Row<float>{3, kNaN, 1, kInf, 2});
    EXPECT_EQ(s.finiteCount, 3u);
    EXPECT_EQ(arma::conv_to<std::vector<unsigned long long>>::from(s.order),
              (std::vector<unsigned long long>{2, 4, 0, 1, 3}));
}

TEST(SortSamplesByFeature, RandomValuesGiveASortedPermutation) {
    std::mt19937_64 rng(7);
    const float pool[] = {kNaN, kInf, -kInf, -2, 0, 0, 1, 1, 5};
    for (int trial = 0; trial < 200; ++trial) {
        arma::Row<float> v(std::uniform_int_distribution<int>(0, 20)(rng));
        for (auto& x : v) x = pool[std::uniform_int_distribution<int>(0, 8)(rng)];
        const SortedSampleOrder s = sortSamplesByFeature(v);
        ASSERT_EQ(s.order.n_elem, v.n_elem);
        arma::Col<unsigned long long> seen = arma::sort(s.order);
        for (arma::uword k = 0; k < seen.n_elem; ++k) ASSERT_EQ(seen(k), k);
        for (arma::uword k = 0; k < v.n_elem; ++k) {
            ASSERT_EQ(std::isfinite(v(s.order(k))), k < s.finiteCount);
            if (k > 0 && k < s.finiteCount) {
                ASSERT_LE(v(s.order(k - 1)), v(s.order(k)));
            }
            if (k > s.finiteCount) {
                ASSERT_LT(s.order(k - 1), s.order(k));  // missing ones keep index order
            }
        }
    }
}

TEST(WeightsInSampleOrder, GathersOrFillsOnes) {
    const arma::Col<unsigned long long> order{2, 0, 1, 2};
    EXPECT_TRUE(arma::approx_equal(weightsInSampleOrder(order, arma::Row<float>()), arma::Row<float>(4, arma::fill::ones),
                                   "absdiff", 0.0f));
    EXPECT_TRUE(arma::approx_equal(weightsInSampleOrder(order, arma::Row<float>{0.5f, 2, 3}),
                                   arma::Row<float>{3, 0.5f, 2, 3}, "absdiff", 0.0f));
    try {
        weightsInSampleOrder(order, arma::Row<float>{1, 1});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "sample_weights index out of range for training sample order");
    }
}

}  // namespace
}  // namespace mrv
