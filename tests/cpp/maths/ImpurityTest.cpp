/*
 * Pins the numeric results of the impurity helpers: entropy and Gini over per-output class counts,
 * variance from per-output weighted sums, and the weighted median with its mean absolute
 * deviation. Each helper gets a table of hand-computed cases covering empty, zero, negative and
 * mismatched inputs. Randomised tests check either exact equality with a spelled-out order of
 * floating-point operations or properties any correct result must have. Per-output results are
 * summed, so a two-output case expects the sum of two one-output values.
 */
#include "core/maths/Impurity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/maths/WeightedMedian.hpp"

namespace {

using mrv::OutputStats;

// ---------------------------------------------------------------------------------------------
// Entropy and Gini

struct ClassCountCase {
    std::string name;
    OutputStats counts;
    double entropy;
    double gini;
};

// GoogleTest calls this to print a failing parameter; only the case name is shown.
void PrintTo(const ClassCountCase& c, std::ostream* os) { *os << c.name; }

class ClassCountImpurity : public ::testing::TestWithParam<ClassCountCase> {};

TEST_P(ClassCountImpurity, MatchesHandComputedValue) {
    const ClassCountCase& c = GetParam();
    // Entropy is in bits: {1, 1, 2} gives 0.25·2 + 0.25·2 + 0.5·1 = 1.5, with Gini 1 − (0.0625 +
    // 0.0625 + 0.25) = 0.625. The cases require an output that is empty or whose counts sum to
    // zero or less to add nothing.
    EXPECT_NEAR(mrv::entropyOfClassCounts(c.counts), c.entropy, 1e-12);
    EXPECT_NEAR(mrv::giniOfClassCounts(c.counts), c.gini, 1e-12);
}

// The same counts {3, 1} give Gini 1 − (0.5625 + 0.0625) = 0.375.
const double kEntropy31 = -(0.75 * std::log2(0.75) + 0.25 * std::log2(0.25));  // 0.811278...

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassCountImpurity,
    ::testing::Values(ClassCountCase{"Balanced", {{1, 1}}, 1.0, 0.5},
                      ClassCountCase{"PureWithZeroCount", {{2, 0}}, 0.0, 0.0},
                      ClassCountCase{"TwoOutputsAdd", {{1, 1}, {3, 1}}, 1.0 + kEntropy31, 0.5 + 0.375},
                      ClassCountCase{"AllZeroOutputAddsNothing", {{0, 0, 0}, {1, 1}}, 1.0, 0.5},
                      ClassCountCase{"EmptyOutputAddsNothing", {{}, {1, 1}}, 1.0, 0.5},
                      ClassCountCase{"NegativeSumAddsNothing", {{-1, -2}}, 0.0, 0.0},
                      ClassCountCase{"ZeroSumMixedSignsAddsNothing", {{2, -2}, {1, 1}}, 1.0, 0.5},
                      ClassCountCase{"NoOutputs", {}, 0.0, 0.0},
                      ClassCountCase{"UnevenLengths", {{1}, {1, 1, 2}}, 0.0 + 1.5, 0.0 + 0.625}),
    [](const auto& info) { return info.param.name; });

// The sums are formed in the class order given; a different order changes the last bits and
// would break comparisons between scores computed by different callers.
TEST(ClassCountImpurity, GiniKeepsItsOrderOfOperations) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> count(0.0, 10.0);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> counts(5);
        for (double& c : counts) c = count(engine);
        double sum = 0.0;
        for (double c : counts) sum += c;
        double t = 0.0;
        for (double c : counts) t += (c / sum) * (c / sum);
        // Mirrors the order the helper must keep: the sum left to right, the squared shares
        // accumulated in the same order, then 1 − t added to a zero start. EXPECT_EQ compares the
        // doubles exactly, so any reordering fails.
        EXPECT_EQ(mrv::giniOfClassCounts({counts}), 0.0 + (1.0 - t));
    }
}

// ---------------------------------------------------------------------------------------------
// Variance

struct VarianceCase {
    std::string name;
    // Per output, the weighted sum and weighted sum of squares of the targets, in that order.
    OutputStats sums;
    double totalWeight;
    double expected;
};

void PrintTo(const VarianceCase& c, std::ostream* os) { *os << c.name; }

class VarianceFromSums : public ::testing::TestWithParam<VarianceCase> {};

TEST_P(VarianceFromSums, MatchesHandComputedValue) {
    const VarianceCase& c = GetParam();
    // For {6, 14} with weight 3 the mean is 2 and the variance 14/3 − 4 = 2/3. The cases require
    // entries with fewer than two sums to be skipped, sums beyond the second to be ignored, and a
    // weight of zero or less to give 0.
    EXPECT_NEAR(mrv::varianceFromSums(c.sums, c.totalWeight), c.expected, 1e-12);
}

// Targets {1, 2, 3} with unit weights: s1 = 6, s2 = 14, variance 2/3.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarianceFromSums,
    ::testing::Values(VarianceCase{"OneOutput", {{6, 14}}, 3.0, 2.0 / 3.0},
                      VarianceCase{"OutputsAdd", {{6, 14}, {0, 3}}, 3.0, 2.0 / 3.0 + 1.0},
                      VarianceCase{"ExtraSumsIgnored", {{6, 14, 99}}, 3.0, 2.0 / 3.0},
                      VarianceCase{"ShortEntrySkipped", {{6}, {}, {6, 14}}, 3.0, 2.0 / 3.0},
                      VarianceCase{"ZeroWeight", {{6, 14}}, 0.0, 0.0},
                      VarianceCase{"NegativeWeight", {{6, 14}}, -1.0, 0.0}),
    [](const auto& info) { return info.param.name; });

// (s2 − s1²/W)/W is the same algebraically but rounds differently.
TEST(VarianceFromSums, KeepsItsOrderOfOperations) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    std::uniform_real_distribution<double> weight(0.5, 50.0);
    for (int trial = 0; trial < 200; ++trial) {
        const double s1 = value(engine);
        const double s2 = s1 * s1 + weight(engine);
        const double W = weight(engine);
        const double m = s1 / W;
        // The expanded form (s2 − 2m·s1 + m·W·m)/W with m = s1/W, evaluated in exactly this
        // grouping; with s1 = 6, s2 = 14 and W = 3 it gives (14 − 24 + 12)/3 = 2/3.
        const double expected = 0.0 + ((s2 - (m + m) * s1) + (m * W) * m) / W;
        EXPECT_EQ(mrv::varianceFromSums({{s1, s2}}, W), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Weighted median

struct MedianCase {
    std::string name;
    std::vector<float> values;
    std::vector<float> weights;
    bool presorted;  // call weightedMedianSorted directly
    // Median, mean absolute deviation and total weight; all three are zero for rejected input.
    mrv::WeightedMedianResult expected;
};

void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.name; }

class WeightedMedianCases : public ::testing::TestWithParam<MedianCase> {};

TEST_P(WeightedMedianCases, GivesExpectedResult) {
    const MedianCase& c = GetParam();
    const mrv::WeightedMedianResult got = c.presorted ? mrv::weightedMedianSorted(c.values, c.weights)
                                                      : mrv::weightedMedian(c.values, c.weights);
    EXPECT_DOUBLE_EQ(got.median, c.expected.median);
    EXPECT_NEAR(got.meanAbsoluteDeviation, c.expected.meanAbsoluteDeviation, 1e-12);
    EXPECT_DOUBLE_EQ(got.totalWeight, c.expected.totalWeight);
}

// The expected values follow one rule: the median is the first element whose cumulative weight
// exceeds half the total, and when the weight before it equals half, it is averaged with the
// element just before it, even a zero-weight one. For {3, 4, 5} with weights {1, 0, 1}, half is 1
// and 5 is the first to pass it with exactly 1 before it, so the median is (4 + 5)/2 = 4.5. Any
// negative weight, length mismatch or zero total gives all zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedMedianCases,
    ::testing::Values(
        MedianCase{"ThreeUnitWeights", {3, 1, 2}, {1, 1, 1}, false, {2.0, 2.0 / 3.0, 3.0}},
        MedianCase{"TieAveragesWithPrevious", {1, 2}, {1, 1}, true, {1.5, 0.5, 2.0}},
        MedianCase{"TieUnsorted", {2, 1}, {1, 1}, false, {1.5, 0.5, 2.0}},
        // The previous element is the zero-weight 2, so the tie averages 2 with 2.
        MedianCase{"ZeroWeightPredecessorSameValue", {1, 2, 2}, {1, 0, 1}, true, {2.0, 0.5, 2.0}},
        MedianCase{"ZeroWeightAfterMedian", {1, 2, 2}, {1, 1, 0}, true, {1.5, 0.5, 2.0}},
        MedianCase{"ZeroWeightNeighbourCounts", {3, 4, 5}, {1, 0, 1}, true, {4.5, 1.0, 2.0}},
        MedianCase{"HeavyElementWins", {1, 2, 10}, {1, 5, 1}, false, {2.0, 9.0 / 7.0, 7.0}},
        MedianCase{"ZeroWeightFirst", {1, 2}, {0, 2}, true, {2.0, 0.0, 2.0}},
        // Half the total is within 1e-12 of 0, but the first element has no predecessor.
        MedianCase{"TinyTotalFirstElementNoPredecessor", {4, 5}, {1e-13f, 0}, true, {4.0, 0.0, double(1e-13f)}},
        MedianCase{"SingleElement", {4}, {2.5}, false, {4.0, 0.0, 2.5}},
        MedianCase{"SingleElementSorted", {4}, {2.5}, true, {4.0, 0.0, 2.5}},
        MedianCase{"NegativeWeight", {1, 2, 3}, {1, -1, 1}, false, {0.0, 0.0, 0.0}},
        MedianCase{"NegativeWeightSorted", {1, 2, 3}, {1, 1, -0.5}, true, {0.0, 0.0, 0.0}},
        MedianCase{"AllZeroWeights", {1, 2}, {0, 0}, false, {0.0, 0.0, 0.0}},
        MedianCase{"Empty", {}, {}, false, {0.0, 0.0, 0.0}},
        MedianCase{"EmptySorted", {}, {}, true, {0.0, 0.0, 0.0}},
        MedianCase{"LengthMismatch", {1, 2, 3}, {1, 1}, false, {0.0, 0.0, 0.0}},
        MedianCase{"LengthMismatchSorted", {1, 2}, {1, 1, 1}, true, {0.0, 0.0, 0.0}}),
    [](const auto& info) { return info.param.name; });

TEST(WeightedMedian, AllZeroWeightsReportTheirTotal) {
    // -0 weights are not negative: the total is 0 and is reported as such.
    const std::vector<float> v{1, 2};
    const std::vector<float> w{-0.0f, 0.0f};
    const mrv::WeightedMedianResult got = mrv::weightedMedianSorted(v, w);
    EXPECT_EQ(got.median, 0.0);
    EXPECT_EQ(got.meanAbsoluteDeviation, 0.0);
    EXPECT_EQ(got.totalWeight, 0.0);
}

// Properties that hold whatever the implementation: the median minimises the weighted absolute
// error over every candidate, the deviation is that minimum divided by the total weight, and
// with positive weights the input order does not matter.
TEST(WeightedMedian, RandomInputsMinimiseAbsoluteError) {
    std::mt19937 engine(3);
    std::uniform_int_distribution<int> size(1, 9);
    std::uniform_int_distribution<int> value(-4, 4);
    std::uniform_int_distribution<int> weight(0, 3);
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = size(engine);
        std::vector<float> v(n);
        std::vector<float> w(n);
        for (int i = 0; i < n; ++i) {
            v[i] = static_cast<float>(value(engine)) * 0.5f;
            w[i] = static_cast<float>(weight(engine));
        }
        double W = 0.0;
        for (float x : w) W += x;
        const mrv::WeightedMedianResult got = mrv::weightedMedian(v, w);
        // Integer-valued float weights sum exactly in double, so the total is compared with ==.
        ASSERT_EQ(got.totalWeight, W);
        if (W == 0.0) {
            EXPECT_EQ(got.median, 0.0);
            continue;
        }
        const auto loss = [&](double m) {
            double s = 0.0;
            for (int i = 0; i < n; ++i) s += static_cast<double>(w[i]) * std::fabs(static_cast<double>(v[i]) - m);
            return s;
        };
        const double best = loss(got.median);
        // Weighted absolute error is piecewise linear with its minimum at a data value, so trying
        // every value as a candidate suffices; 1e-9 absorbs rounding.
        for (float candidate : v) ASSERT_LE(best, loss(candidate) + 1e-9);
        EXPECT_NEAR(got.meanAbsoluteDeviation, best / W, 1e-12);

        bool positive = true;
        for (float x : w) positive = positive && x > 0.0f;
        if (positive) {
            std::vector<float> rv(v.rbegin(), v.rend());
            std::vector<float> rw(w.rbegin(), w.rend());
            EXPECT_EQ(mrv::weightedMedian(rv, rw).median, got.median);
        }
    }
}

// With NaN among the values a plain less-than sort is undefined behaviour (and can run out of
// bounds); whatever the median, the call must complete and still see every weight.
TEST(WeightedMedian, NanValuesAreSafe) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v;
    std::vector<float> w;
    for (int i = 0; i < 200; ++i) {
        // Every third value is NaN, 67 of the 200; each weight is 1, so the total must be 200.
        v.push_back(i % 3 == 0 ? nan : static_cast<float>(i % 17));
        w.push_back(1.0f);
    }
    const mrv::WeightedMedianResult got = mrv::weightedMedian(v, w);
    EXPECT_EQ(got.totalWeight, 200.0);
}

}  // namespace
