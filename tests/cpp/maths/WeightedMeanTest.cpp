/*
 * Checks weightedMeanWithin, which takes a weighted sum s1, a total weight and a TargetRange
 * filled from (target, weight) samples. Each case gives the result expected for s1 / weight
 * against the span of targets with positive weight. Cases cover quotients inside that span, an ulp
 * above it and below it, zero and negative weights, and NaN sums.
 */
#include "core/maths/WeightedMean.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mrv {
namespace {

struct Sample {
    double target;
    double weight;
};

// s1 and weight are given directly rather than summed from the samples; in "inside" they are 1*1 +
// 3*1 = 4 and 2.
struct MeanCase {
    const char* name;
    std::vector<Sample> samples;
    double s1;
    double weight;
    double expected;
};

class WeightedMeanWithin : public ::testing::TestWithParam<MeanCase> {};

TEST_P(WeightedMeanWithin, HoldsTheQuotientToTheTargetsOfPositiveWeight) {
    const MeanCase& c = GetParam();
    TargetRange range;
    for (const Sample& s : c.samples) range.include(s.target, s.weight);
    const double got = weightedMeanWithin(c.s1, c.weight, range);
    // NaN never equals itself, so a NaN expectation is checked with isnan.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(got)) << c.name;
    } else {
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedMeanWithin,
    ::testing::Values(
        MeanCase{"inside", {{1, 1}, {3, 1}}, 4, 2, 2},
        MeanCase{"an ulp above the only target", {{0.5, 1}, {0.5, 2}}, std::nextafter(1.5, 2.0), 3, 0.5},
        MeanCase{"below the smallest target", {{2, 1}, {4, 1}}, 3.9, 2, 2},
        // A zero-weight target is not among those the mean summarises.
        MeanCase{"zero weight outside", {{2, 1}, {-9, 0}}, 1.9, 1, 2},
        MeanCase{"no positive weight", {{2, 0}}, 0, 0, 0},
        // Under a negative weight the quotient need not lie within the targets: left as it is.
        MeanCase{"negative weight", {{1, 2}, {2, -1}}, 0, 1, 0},
        MeanCase{"NaN sums", {{1, 1}}, kNaN, 1, kNaN}),
    [](const ::testing::TestParamInfo<MeanCase>& info) {
        // Parameter names may hold only letters, digits and underscores, so "an ulp above the only
        // target" becomes "an_ulp_above_the_only_target".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace mrv
