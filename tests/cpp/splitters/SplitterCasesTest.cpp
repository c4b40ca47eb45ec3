// Hand-computed cases for the threshold sweep and the splitters' error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpp/splitters/SplitterTestSupport.hpp"

namespace mrv::testing {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

template <typename Fn>
std::string messageOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Runs the root search under any criterion; returns the root after findBestSplit.
struct RootSearch {
    bool found = false;
    UnivariateSplitCandidate root;
};

RootSearch searchRoot(Criterion c, const SortedData& d, std::uint64_t minLeafSize) {
    RootSearch r;
    if (isClassification(c)) {
        auto s = makeClassificationSplitter(c, d);
        r.root = s->makeRoot();
        r.found = s->findBestSplit(r.root, minLeafSize);
    } else {
        auto s = makeRegressionSplitter(c, d);
        r.root = s->makeRoot();
        r.found = s->findBestSplit(r.root, minLeafSize);
    }
    return r;
}

// Cutting after the first and before the last sample give bit-identical scores under every
// criterion (one pure side and the same mixed histogram or multiset on the other).
class ScoreTie : public ::testing::TestWithParam<Criterion> {};

TEST_P(ScoreTie, FirstCutWins) {
    const SortedData d = oneOutput({1, 2, 3, 4}, {1, 1, 1, 1}, {0, 1, 1, 0});
    const RootSearch r = searchRoot(GetParam(), d, 1);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.root.rightStart, 1u);
    EXPECT_EQ(r.root.threshold, 1.5);
    EXPECT_EQ(r.root.leftCount, 1u);
    EXPECT_EQ(r.root.rightCount, 3u);
}

INSTANTIATE_TEST_SUITE_P(AllCriteria, ScoreTie,
                         ::testing::Values(Criterion::Gini, Criterion::Entropy, Criterion::SquaredError,
                                           Criterion::AbsoluteError),
                         [](const auto& info) { return criterionName(info.param); });

struct GapCase {
    float p, x;
    bool separable;
    double threshold;
};

class SinglePrecisionGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(SinglePrecisionGap, DecidesWhetherTwoValuesAreSeparated) {
    const GapCase g = GetParam();
    const RootSearch r = searchRoot(Criterion::Gini, oneOutput({g.p, g.x}, {1, 1}, {0, 1}), 1);
    ASSERT_EQ(r.found, g.separable) << g.p << " vs " << g.x;
    if (g.separable) {
        EXPECT_EQ(r.root.threshold, g.threshold);
    }
}

const float kOneUp = std::nextafter(1.0f, 2.0f);
const float kOneUpUp = std::nextafter(kOneUp, 2.0f);
const float kTwoUp = std::nextafter(2.0f, 3.0f);
const float kTinyUp = std::nextafter(1e-7f, 1.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, SinglePrecisionGap,
    ::testing::Values(GapCase{1.0f, kOneUp, false, 0.0},                  // 1 + 1e-7f rounds to the next float
                      GapCase{1.0f, kOneUpUp, true, 1.0 + 0x1p-23},       // two floats up: separated
                      GapCase{2.0f, kTwoUp, true, 2.0 + 0x1p-23},         // 2 + 1e-7f rounds back to 2
                      GapCase{0.0f, 1e-7f, false, 0.0},                   // exactly the gap
                      GapCase{0.0f, kTinyUp, true, 0.5 * double(kTinyUp)}));

// Labels are checked when a splitter is made: a label at its output's class count is refused,
// and a label matrix with fewer rows than outputs fails on the first read past them. Unit-weight
// roots count their classes exactly, one output or two.
TEST(ClassificationSplitter, ChecksLabelsAndCountsTheRoot) {
    const arma::Row<float> x{1, 2, 3, 4, 5};
    const arma::Row<float> ones(5, arma::fill::ones);
    const arma::Mat<unsigned long long> oneRow{{0, 2, 1, 2, 2}};
    EXPECT_EQ(messageOf([&] { GiniSplitter(x, ones, 1, oneRow, {2}); }), "label >= numClasses");
    EXPECT_EQ(messageOf([&] { GiniSplitter(x, ones, 2, oneRow, {3, 3}); }), "Mat::operator(): index out of bounds");

    GiniSplitter single(x, ones, 1, oneRow, {4});
    UnivariateSplitCandidate root = single.makeRoot();
    EXPECT_EQ(single.partitionStats(root), (std::vector<std::vector<double>>{{1, 1, 3, 0}}));
    const arma::Mat<unsigned long long> twoRows{{0, 2, 1, 2, 2}, {1, 1, 0, 1, 1}};
    GiniSplitter pair(x, ones, 2, twoRows, {3, 2});
    root = pair.makeRoot();
    EXPECT_EQ(pair.partitionStats(root), (std::vector<std::vector<double>>{{1, 1, 3}, {1, 4}}));
}

// The previous value is checked only after the side sizes admit the cut.
TEST(FindBestSplit, NonFinitePreviousValueThrowsOnlyAtAnAdmissibleCut) {
    const float negInf = -std::numeric_limits<float>::infinity();
    const SortedData d = oneOutput({negInf, 1, 2, 3}, {1, 1, 1, 1}, {0, 1, 0, 1});
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    EXPECT_EQ(messageOf([&] { splitter.findBestSplit(root, 1); }), "NaN value passed to findBestSplit");

    UnivariateSplitCandidate again = splitter.makeRoot();
    ASSERT_TRUE(splitter.findBestSplit(again, 2));
    EXPECT_EQ(again.rightStart, 2u);
    EXPECT_EQ(again.threshold, 1.5);
}

// Nothing after the first non-finite value is looked at, not even finite values.
TEST(FindBestSplit, SweepStopsAtTheFirstNonFiniteValue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SortedData d = oneOutput({1, 2, nan, 3, 4}, {1, 1, 1, 1, 1}, {0, 0, 1, 1, 1});
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    EXPECT_EQ(root.rightStart, 1u);
    EXPECT_EQ(root.threshold, 1.5);
}

// Values 1, 1, 1, 2: a single admissible cut, and the children's upper bounds.
TEST(FindBestSplit, EqualValuesLeaveOneCutAndChildrenInheritBounds) {
    const SortedData d = oneOutput({1, 1, 1, 2}, {1, 1, 1, 1}, {0, 1, 0, 1});
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    EXPECT_EQ(root.rightStart, 3u);
    EXPECT_EQ(root.threshold, 1.5);
    EXPECT_DOUBLE_EQ(root.gain, 0.5 - 0.75 * (1.0 - (1.0 / 9 + 4.0 / 9)));  // root: no weight scaling

    auto children = splitter.makeChildren(root);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].start, 3u);  // right first
    EXPECT_EQ(children[0].upperBound, kInf);
    EXPECT_EQ(children[1].end, 2u);
    EXPECT_EQ(children[1].upperBound, 1.5);
    EXPECT_FALSE(splitter.findBestSplit(children[1], 1));  // 1, 1, 1: no gap left
}

// Minimum leaf sizes whose double, or whose sum with a position, wraps around 2^64.
class HugeMinLeafSize : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HugeMinLeafSize, NeverSplits) {
    const std::uint64_t offset = GetParam();
    const SortedData d = oneOutput({1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1});
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    const UnivariateSplitCandidate rootBefore = root;
    EXPECT_FALSE(splitter.findBestSplit(root, kMax - offset));
    EXPECT_FALSE(splitter.findBestSplit(root, (std::uint64_t{1} << 63) + offset));
    EXPECT_TRUE(sameBits(root, rootBefore));

    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    UnivariateSplitCandidate right = splitter.makeChildren(root)[0];
    ASSERT_EQ(right.start, 3u);
    const UnivariateSplitCandidate rightBefore = right;
    // start + minLeafSize wraps to a small number here.
    EXPECT_FALSE(splitter.findBestSplit(right, kMax - right.start + 1 + (offset % right.start)));
    EXPECT_TRUE(sameBits(right, rightBefore));
}

INSTANTIATE_TEST_SUITE_P(Offsets, HugeMinLeafSize, ::testing::Values(0u, 1u, 2u, 3u));

// With labels for only two samples but weights for three, the total weight is negative while
// the interval's is positive: the gain falls back to the interval's share of the samples.
TEST(FindBestSplit, GainUsesTheCountShareWhenTheTotalWeightIsNotPositive) {
    SortedData d = oneOutput({1, 2, 3}, {1, 1, -3}, {0, 1, 0});
    d.labels = d.labels.cols(0, 1);
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    EXPECT_EQ(root.count, 2u);
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    EXPECT_DOUBLE_EQ(root.gain, (2.0 / 3.0) * 0.5);
}

TEST(FindBestSplit, IntervalBeyondTheDataThrowsBeforeChangingTheCandidate) {
    const SortedData d = oneOutput({1, 2, 3}, {1, 1, 1}, {0, 1, 2});
    AbsoluteErrorSplitter splitter(d.x, d.w, d.targets);
    UnivariateSplitCandidate node = splitter.makeRoot();
    node.end = 5;
    node.count = 6;
    const UnivariateSplitCandidate before = node;
    EXPECT_THROW(splitter.findBestSplit(node, 1), std::out_of_range);
    EXPECT_TRUE(sameBits(node, before));
}

TEST(Splitter, ErrorsForIntervalsNeverCached) {
    const SortedData d = oneOutput({1, 2, 3}, {1, 1, 1}, {0, 1, 1});
    GiniSplitter gini(d.x, d.w, 1, d.labels, d.classes);
    SquaredErrorSplitter squared(d.x, d.w, d.targets);
    UnivariateSplitCandidate root = gini.makeRoot();
    squared.makeRoot();

    const std::string noSplit = "Cannot make children for a class that has not found a best split";
    EXPECT_EQ(messageOf([&] { gini.makeChildren(root); }), noSplit);
    EXPECT_EQ(messageOf([&] { squared.makeChildren(root); }), noSplit);

    UnivariateSplitCandidate inner = root;
    inner.start = 1;
    const std::string noStats = "stats for the given split partition does not exist";
    EXPECT_EQ(messageOf([&] { gini.partitionStats(inner); }), noStats);
    EXPECT_EQ(messageOf([&] { squared.predict(inner); }), noStats);
    EXPECT_EQ(messageOf([&] { gini.findBestSplit(inner, 1); }), noStats);
    // The checks that stand in for a prediction or a copy of the statistics fail alike.
    EXPECT_EQ(messageOf([&] { gini.checkPredictable(inner); }), noStats);
    EXPECT_EQ(messageOf([&] { squared.checkPredictable(inner); }), noStats);
    EXPECT_EQ(messageOf([&] { gini.flatStats(inner); }), noStats);
    EXPECT_EQ(messageOf([&] { squared.flatStats(inner); }), noStats);

    AbsoluteErrorSplitter absolute(d.x, d.w, d.targets);
    EXPECT_EQ(absolute.partitionStats(inner), OutputStats(1));  // any interval: one empty entry per output
}

TEST(Splitter, SquaredErrorPredictionOfAZeroWeightIntervalThrows) {
    const SortedData d = oneOutput({1, 2}, {0, 0}, {1, 2});
    SquaredErrorSplitter splitter(d.x, d.w, d.targets);
    const UnivariateSplitCandidate root = splitter.makeRoot();
    EXPECT_EQ(messageOf([&] { splitter.predict(root); }), "Not possible to have a partition of weight 0 for a decision tree");
    EXPECT_EQ(messageOf([&] { splitter.checkPredictable(root); }),
              "Not possible to have a partition of weight 0 for a decision tree");
}

// flatStats is partitionStats laid end to end, for the root and both children of its split.
TEST(Splitter, FlatStatisticsAreThePartitionStatisticsInOutputOrder) {
    const SortedData d = oneOutput({1, 2, 3, 4, 5}, {1, 0.5f, 2, 1, 3}, {0, 1, 1, 0, 2});
    GiniSplitter gini(d.x, d.w, 1, d.labels, d.classes);
    EntropySplitter entropy(d.x, d.w, 1, d.labels, d.classes);
    SquaredErrorSplitter squared(d.x, d.w, d.targets);
    const auto check = [](auto& splitter) {
        UnivariateSplitCandidate root = splitter.makeRoot();
        ASSERT_TRUE(splitter.findBestSplit(root, 1));
        std::vector<UnivariateSplitCandidate> intervals = splitter.makeChildren(root);
        intervals.push_back(root);
        for (const UnivariateSplitCandidate& interval : intervals) {
            std::vector<double> laidOut;
            for (const std::vector<double>& output : splitter.partitionStats(interval))
                laidOut.insert(laidOut.end(), output.begin(), output.end());
            const std::span<const double> flat = splitter.flatStats(interval);
            EXPECT_EQ(std::vector<double>(flat.begin(), flat.end()), laidOut);
            EXPECT_NO_THROW(splitter.checkPredictable(interval));
        }
    };
    check(gini);
    check(entropy);
    check(squared);
    AbsoluteErrorSplitter absolute(d.x, d.w, d.targets);
    EXPECT_TRUE(absolute.flatStats(absolute.makeRoot()).empty());  // its statistics are no entries
}

TEST(Splitter, ClassPredictionTiesGoToTheSmallerClass) {
    const SortedData d = oneOutput({1, 2, 3, 4}, {1, 1, 1, 1}, {2, 1, 2, 1});
    GiniSplitter gini(d.x, d.w, 1, d.labels, d.classes);
    EntropySplitter entropy(d.x, d.w, 1, d.labels, d.classes);
    EXPECT_EQ(gini.predict(gini.makeRoot()), std::vector<unsigned long long>{1});
    EXPECT_EQ(entropy.predict(entropy.makeRoot()), std::vector<unsigned long long>{1});
}

TEST(Splitter, ClassificationRefusesLabelsOutsideTheirHistogram) {
    SortedData d = oneOutput({1, 2}, {1, 1}, {0, 1});
    const std::vector<std::uint64_t> tooFew{1};
    EXPECT_EQ(messageOf([&] { GiniSplitter(d.x, d.w, 1, d.labels, tooFew); }), "label >= numClasses");
    const std::vector<std::uint64_t> twoOutputs{2, 2};
    EXPECT_THROW(EntropySplitter(d.x, d.w, 1, d.labels, twoOutputs), std::invalid_argument);
}

// A second makeChildren for the same split must not replace the children's statistics with
// the emptied cache entry (a later sweep over a child would then index outside it).
TEST(Splitter, RepeatedMakeChildrenKeepsTheChildrenStatistics) {
    const SortedData d = oneOutput({1, 2, 3, 4}, {1, 1, 1, 1}, {0, 1, 1, 1});
    GiniSplitter splitter(d.x, d.w, 1, d.labels, d.classes);
    UnivariateSplitCandidate root = splitter.makeRoot();
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    splitter.makeChildren(root);
    std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(root);
    EXPECT_EQ(splitter.partitionStats(children[0]), (OutputStats{{0.0, 3.0}}));
    EXPECT_EQ(splitter.partitionStats(children[1]), (OutputStats{{1.0, 0.0}}));
    EXPECT_TRUE(splitter.findBestSplit(children[0], 1));
}

}  // namespace
}  // namespace mrv::testing
