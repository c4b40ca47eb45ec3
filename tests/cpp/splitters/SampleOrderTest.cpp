#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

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

// Equal values (−0 and +0 among them) keep their index order: the result is exactly a stable
// sort of the finite indices by value. Sizes cover the few-element, the long and the very long
// arrays (sorted by top bits first), and values spread over every digit of the keys or, at
// scale 1e-30, mostly crowd into a few of the top-bit buckets while others hold a handful.
TEST(SortSamplesByFeature, IsAStableSortOfTheFiniteValues) {
    std::mt19937_64 rng(11);
    std::normal_distribution<float> normal;
    const std::pair<std::size_t, float> cases[] = {{1, 1e3f},      {2, 1e3f},      {17, 1e3f},  {1000, 1e3f},
                                                   {70000, 1e3f},  {400000, 1e3f}, {400000, 1e-30f}};
    for (const auto& [n, scale] : cases) {
        arma::Row<float> v(n);
        for (auto& x : v) {
            const float draw = normal(rng) * scale;
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            x = kind == 0 ? -0.0f : kind == 1 ? 0.0f : kind == 2 ? std::round(draw / 100) : kind == 3 ? kNaN : draw;
        }
        std::vector<unsigned long long> expected;
        for (arma::uword i = 0; i < n; ++i)
            if (std::isfinite(v(i))) expected.push_back(i);
        std::stable_sort(expected.begin(), expected.end(),
                         [&](unsigned long long a, unsigned long long b) { return v(a) < v(b); });
        const std::size_t finite = expected.size();
        for (arma::uword i = 0; i < n; ++i)
            if (!std::isfinite(v(i))) expected.push_back(i);

        const SortedSampleOrder s = sortSamplesByFeature(v);
        EXPECT_EQ(s.finiteCount, finite);
        EXPECT_EQ(arma::conv_to<std::vector<unsigned long long>>::from(s.order), expected)
            << "n = " << n << ", scale " << scale;
    }
}

// The entries a fit's presorted orders are laid out from: the same order as
// sortSamplesByFeature, each value beside its index (which zero it was included), whatever the
// scratch kept from earlier and longer or shorter calls.
TEST(SortEntriesByValue, MatchesTheSampleOrderWithOneScratchForEveryCall) {
    std::mt19937_64 rng(5);
    std::normal_distribution<float> normal;
    EntrySortScratch scratch;
    for (const std::size_t n : {300000, 17, 1000, 0, 400000, 1, 70000}) {
        std::vector<float> values(n);
        for (float& x : values) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            x = kind == 0 ? -0.0f : kind == 1 ? 0.0f : kind == 2 ? kNaN : kind == 3 ? -kInf : normal(rng);
        }
        const SortedSampleOrder expected = sortSamplesByFeature(arma::Row<float>(values));
        std::vector<SortedEntry> out(n);
        ASSERT_EQ(sortEntriesByValue(values.data(), n, out.data(), scratch), expected.finiteCount) << "n = " << n;
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(out[k].position, expected.order(k)) << "n = " << n << ", k = " << k;
            const float want = values[out[k].position];
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(out[k].value));
            } else {
                ASSERT_EQ(out[k].value, want);
                ASSERT_EQ(std::signbit(out[k].value), std::signbit(want));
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
