/*
 * Tests the categorical splitters. A feature index c reads row c of the matrix X, and a sample
 * goes to the yes side when X(c, s) >= 0.5. makeRoot gives a candidate over every sample, and
 * findBestSplit chooses the best remaining column and fills in the gain and the yes and no
 * samples, or returns false. makeChildren turns a split candidate into a no child and a yes child.
 * Hand-worked Gini, entropy, squared-error and absolute-error cases, a table of constructor checks
 * and a brute-force oracle on random data cover the classification and regression splitters.
 */
#include "core/splitters/CategoricalSplitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/CategoricalClassificationSplitter.hpp"
#include "core/splitters/CategoricalRegressionSplitter.hpp"

namespace {

using mrv::CategoricalClassificationSplitter;
using mrv::CategoricalRegressionSplitter;
using mrv::CategoricalSplitCandidate;
using mrv::LearningCriterion;
using Samples = std::vector<std::uint64_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Column i is sample i, with a 1 in the row of its category and 0 elsewhere. {0, 0, 1} with two
// rows puts samples 0 and 1 in row 0 and sample 2 in row 1.
arma::Mat<float> oneHot(const std::vector<std::uint64_t>& category, std::uint64_t rows) {
    arma::Mat<float> X(rows, category.size(), arma::fill::zeros);
    for (std::size_t i = 0; i < category.size(); ++i) X(category[i], i) = 1.0f;
    return X;
}

// Six samples in three categories (two each). Column 0 and column 1 both give a pure yes side
// and score 0.25 under Gini; column 2 scores 0.
struct ThreeCategories : ::testing::Test {
    arma::Mat<float> X = oneHot({0, 0, 1, 1, 2, 2}, 3);
    arma::Row<float> w = arma::Row<float>(6, arma::fill::ones);
    std::vector<std::uint64_t> columns{0, 1, 2};
    arma::Mat<unsigned long long> y{{1, 1, 0, 0, 0, 1}};
    CategoricalClassificationSplitter gini{X, w, columns, y, {2}, LearningCriterion::Gini};
};

TEST_F(ThreeCategories, RootSplitsOffTheFirstOfTwoEqualColumns) {
    CategoricalSplitCandidate root = gini.makeRoot();
    EXPECT_EQ(root.samples, (Samples{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(root.remainingColumns, columns);
    EXPECT_EQ(root.count, 6u);
    EXPECT_DOUBLE_EQ(root.weight, 6.0);
    // Three samples of each class: 1 - (0.5^2 + 0.5^2) = 0.5.
    EXPECT_DOUBLE_EQ(root.impurity, 0.5);

    ASSERT_TRUE(gini.findBestSplit(root, 1));
    EXPECT_EQ(root.splitColumn, 0u);
    // Column 0 gives a pure yes side {0, 1} and a no side {2, 3, 4, 5} with labels 0, 0, 0, 1 and
    // Gini 1 - (9 + 1)/16 = 0.375. The gain is 0.5 - 4/6 * 0.375 = 0.25, and column 1 mirrors it.
    EXPECT_DOUBLE_EQ(root.gain, 0.25);
    EXPECT_EQ(root.yesSamples, (Samples{0, 1}));
    EXPECT_EQ(root.noSamples, (Samples{2, 3, 4, 5}));

    // The tie goes by position in remainingColumns, not by column number.
    root.remainingColumns = {2, 1, 0};
    ASSERT_TRUE(gini.findBestSplit(root, 1));
    EXPECT_EQ(root.splitColumn, 1u);
    EXPECT_EQ(root.yesSamples, (Samples{2, 3}));
    EXPECT_EQ(root.noSamples, (Samples{0, 1, 4, 5}));
}

TEST_F(ThreeCategories, NoSplitCasesReportGainZero) {
    CategoricalSplitCandidate root = gini.makeRoot();
    root.gain = 7.0;
    EXPECT_FALSE(gini.findBestSplit(root, 3));  // every yes side has 2 samples
    EXPECT_EQ(root.gain, 0.0);

    root.gain = 7.0;
    root.remainingColumns.clear();
    EXPECT_FALSE(gini.findBestSplit(root, 1));
    EXPECT_EQ(root.gain, 0.0);

    CategoricalSplitCandidate finished = gini.makeRoot();
    finished.done = true;
    finished.gain = 7.0;
    // A candidate marked done is not searched at all and keeps its gain.
    EXPECT_FALSE(gini.findBestSplit(finished, 1));
    EXPECT_EQ(finished.gain, 7.0);

    // All-zero weights and weights summing to -1 both leave the root with zero impurity and no
    // split.
    for (const arma::Row<float>& weights : {arma::Row<float>(6, arma::fill::zeros),
                                            arma::Row<float>{1, -1, 1, -1, 1, -2}}) {
        CategoricalClassificationSplitter weightless(X, weights, columns, y, {2}, LearningCriterion::Gini);
        CategoricalSplitCandidate node = weightless.makeRoot();
        node.gain = 7.0;
        EXPECT_FALSE(weightless.findBestSplit(node, 1));
        EXPECT_EQ(node.gain, 0.0);
        EXPECT_EQ(node.impurity, 0.0);
    }
}

TEST_F(ThreeCategories, ChainOfChildrenEndsWithNoColumnLeft) {
    CategoricalSplitCandidate root = gini.makeRoot();
    ASSERT_TRUE(gini.findBestSplit(root, 1));
    const std::vector<CategoricalSplitCandidate> children = gini.makeChildren(root);
    ASSERT_EQ(children.size(), 2u);
    // makeChildren returns the no child first, then the yes child.
    const CategoricalSplitCandidate& no = children[0];
    const CategoricalSplitCandidate& yes = children[1];
    EXPECT_EQ(no.depth, 1u);
    EXPECT_EQ(no.samples, (Samples{2, 3, 4, 5}));
    // Column 0, the one split on, is taken out of the no child's list.
    EXPECT_EQ(no.remainingColumns, (Samples{1, 2}));
    EXPECT_EQ(no.count, 4u);
    EXPECT_DOUBLE_EQ(no.weight, 4.0);
    // Labels 0, 0, 0, 1 give 1 - (0.75^2 + 0.25^2) = 0.375.
    EXPECT_DOUBLE_EQ(no.impurity, 0.375);
    EXPECT_FALSE(no.done);
    EXPECT_EQ(no.gain, 0.0);
    EXPECT_TRUE(no.yesSamples.empty() && no.noSamples.empty());
    EXPECT_EQ(yes.depth, 1u);
    EXPECT_EQ(yes.samples, (Samples{0, 1}));
    // The pure yes child comes out with no columns left and already marked done.
    EXPECT_TRUE(yes.remainingColumns.empty());
    EXPECT_EQ(yes.impurity, 0.0);
    EXPECT_TRUE(yes.done);
    EXPECT_EQ(root.splitColumn, 0u);  // the parent is left as it was
    EXPECT_EQ(root.yesSamples, (Samples{0, 1}));

    CategoricalSplitCandidate next = no;
    ASSERT_TRUE(gini.findBestSplit(next, 1));
    EXPECT_EQ(next.splitColumn, 1u);
    // In {2, 3, 4, 5}, column 1 splits off a pure {2, 3} and leaves {4, 5} with Gini 0.5, so the
    // gain is 0.375 - 2/4 * 0.5 = 0.125. Column 2 ties and loses by position.
    EXPECT_DOUBLE_EQ(next.gain, 0.125);
    CategoricalSplitCandidate last = gini.makeChildren(next)[0];
    // last is the no child {4, 5}, whose only remaining column is 2.
    EXPECT_EQ(last.remainingColumns, (Samples{2}));
    EXPECT_FALSE(gini.findBestSplit(last, 1));  // column 2 leaves an empty no side
    // Nor with minLeafSize 0: the yes side would hold every sample, a split without progress.
    last.gain = 7.0;
    EXPECT_FALSE(gini.findBestSplit(last, 0));
    EXPECT_EQ(last.gain, 0.0);
    CategoricalSplitCandidate end = last;
    end.remainingColumns.clear();
    end.gain = 7.0;
    // With no column left, minLeafSize 0 changes nothing either.
    EXPECT_FALSE(gini.findBestSplit(end, 0));
    EXPECT_EQ(end.gain, 0.0);
}

TEST_F(ThreeCategories, ADuplicatedSplitColumnLeavesTheNoChildWhole) {
    CategoricalSplitCandidate root = gini.makeRoot();
    // Column 0 appears twice. After splitting on it, both copies leave the no child's list, and
    // the other columns keep their order.
    root.remainingColumns = {0, 2, 0, 1};
    ASSERT_TRUE(gini.findBestSplit(root, 1));
    ASSERT_EQ(root.splitColumn, 0u);
    EXPECT_EQ(gini.makeChildren(root)[0].remainingColumns, (Samples{2, 1}));
}

TEST(CategoricalSplitter, NaNAndValuesBelowHalfDoNotHaveTheCategory) {
    // Sample 0 is NaN, 1 is exactly 0.5, 2 is the float just below 0.5, 3 is 1 and 4 is a negated
    // NaN. Only 0.5 and 1 pass the >= 0.5 test, since NaN compares false.
    const arma::Mat<float> X{{kNaN, 0.5f, std::nextafter(0.5f, 0.0f), 1.0f, -kNaN}};
    const arma::Row<float> w(5, arma::fill::ones);
    const std::vector<std::uint64_t> columns{0};
    const arma::Mat<unsigned long long> y{{0, 1, 0, 1, 0}};
    CategoricalClassificationSplitter splitter(X, w, columns, y, {2}, LearningCriterion::Entropy);
    CategoricalSplitCandidate root = splitter.makeRoot();
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    EXPECT_EQ(root.yesSamples, (Samples{1, 3}));
    EXPECT_EQ(root.noSamples, (Samples{0, 2, 4}));
    EXPECT_DOUBLE_EQ(root.gain, root.impurity);  // both sides pure
}

TEST(CategoricalSplitter, EntropyScoreByHand) {
    const arma::Mat<float> X = oneHot({0, 0, 1, 1, 2, 2}, 3);
    const arma::Row<float> w(6, arma::fill::ones);
    const std::vector<std::uint64_t> columns{0, 1, 2};
    const arma::Mat<unsigned long long> y{{1, 1, 0, 0, 0, 1}};
    CategoricalClassificationSplitter splitter(X, w, columns, y, {2}, LearningCriterion::Entropy);
    CategoricalSplitCandidate root = splitter.makeRoot();
    // Three samples of each class give an entropy of log2 2 = 1.
    EXPECT_DOUBLE_EQ(root.impurity, 1.0);
    ASSERT_TRUE(splitter.findBestSplit(root, 1));
    const double noEntropy = -(0.75 * std::log2(0.75) + 0.25 * std::log2(0.25));
    EXPECT_EQ(root.splitColumn, 0u);
    // Column 0 leaves a pure {0, 1} and labels 0, 0, 0, 1 on the no side, with entropy about
    // 0.811. The gain is about 1 - 0.811 * 4/6, roughly 0.459.
    EXPECT_NEAR(root.gain, 1.0 - noEntropy * 4.0 / 6.0, 1e-15);
}

TEST(CategoricalClassificationSplitter, PredictStatsAndLabels) {
    const arma::Mat<float> X = oneHot({0, 0, 1, 1}, 2);
    const arma::Row<float> w{1.0f, 2.0f, 1.5f, 1.5f};
    const std::vector<std::uint64_t> columns{0, 1};
    // Two outputs: the first has two classes and the second has three, matching the class list
    // given below.
    const arma::Mat<unsigned long long> y{{0, 1, 1, 0}, {2, 2, 0, 1}};
    CategoricalClassificationSplitter splitter(X, w, columns, y, {2, 3}, LearningCriterion::Gini);

    // stats holds per-class weight totals for each output. Output 0 gets 1 + 1.5 = 2.5 for class 0
    // and 2 for class 1; output 1 gets 1.5 for class 1 and 1 + 2 = 3 for class 2.
    EXPECT_EQ(splitter.stats({0, 1, 3}),
              (std::vector<std::vector<double>>{{2.5, 2.0}, {0.0, 1.5, 3.0}}));
    // predict takes the heaviest class per output: class 0 with 2.5 and class 2 with 3.
    EXPECT_EQ(splitter.predict({0, 1, 3}), (std::vector<unsigned long long>{0, 2}));
    // Equal weights keep the lower class; an empty list predicts class 0 everywhere.
    EXPECT_EQ(splitter.predict({2, 3}), (std::vector<unsigned long long>{0, 0}));
    EXPECT_EQ(splitter.predict({}), (std::vector<unsigned long long>{0, 0}));
    EXPECT_EQ(splitter.impurity({}), 0.0);
    // 1.5 + 1 + 1.5 = 4.
    EXPECT_DOUBLE_EQ(splitter.weightSum({3, 0, 2}), 4.0);

    const arma::Mat<unsigned long long> bad{{0, 2, 1, 0}};
    // Construction accepts label 2 against two classes; it is refused only when stats reads it.
    CategoricalClassificationSplitter outOfRange(X, w, columns, bad, {2}, LearningCriterion::Gini);
    // Samples 0 and 2 carry labels 0 and 1, so only the listed samples are checked.
    EXPECT_NO_THROW((void)outOfRange.stats({0, 2}));
    try {
        (void)outOfRange.stats({0, 1});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "label >= numClasses");
    }
}

struct ConstructionCase {
    bool classification;
    int criterion;
    std::vector<std::uint64_t> classes;
    const char* message;  // nullptr: accepted
};

class CategoricalSplitterConstruction : public ::testing::TestWithParam<ConstructionCase> {};

TEST_P(CategoricalSplitterConstruction, ChecksCriterionThenClassCount) {
    const ConstructionCase& c = GetParam();
    const arma::Mat<float> X(1, 2, arma::fill::ones);
    const arma::Row<float> w(2, arma::fill::ones);
    const std::vector<std::uint64_t> columns{0};
    const arma::Mat<unsigned long long> labels(1, 2, arma::fill::zeros);
    const arma::Mat<float> targets(1, 2, arma::fill::zeros);
    // Criteria come in as plain integers and are cast, so codes outside the accepted ones can be
    // tried.
    const auto criterion = static_cast<LearningCriterion>(c.criterion);
    const auto make = [&] {
        if (c.classification) {
            CategoricalClassificationSplitter s(X, w, columns, labels, c.classes, criterion);
        } else {
            CategoricalRegressionSplitter s(X, w, columns, targets, criterion);
        }
    };
    if (c.message == nullptr) {
        EXPECT_NO_THROW(make());
        return;
    }
    try {
        make();
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

const char* const kClsCriterion = "CategoricalClassificationSplitter requires Gini or Entropy";
const char* const kRegCriterion = "CategoricalRegressionSplitter requires SquaredError or AbsoluteError";

// Classification accepts codes 0 and 1 and refuses 2 and 3. Code 3 comes with an empty class list
// that also fails to match the one label row, yet the criterion message is the one thrown, so the
// criterion is checked first. Regression accepts 2 and 4 and refuses 1 and 3.
INSTANTIATE_TEST_SUITE_P(
    Table, CategoricalSplitterConstruction,
    ::testing::Values(ConstructionCase{true, 0, {2}, nullptr}, ConstructionCase{true, 1, {2}, nullptr},
                      ConstructionCase{true, 2, {2}, kClsCriterion}, ConstructionCase{true, 3, {}, kClsCriterion},
                      ConstructionCase{true, 1, {2, 2}, "nClassesPerOutput length must equal y.n_rows"},
                      ConstructionCase{false, 2, {}, nullptr}, ConstructionCase{false, 4, {}, nullptr},
                      ConstructionCase{false, 1, {}, kRegCriterion}, ConstructionCase{false, 3, {}, kRegCriterion}));

TEST(CategoricalRegressionSplitter, SquaredErrorByHand) {
    const arma::Mat<float> X = oneHot({0, 0, 1}, 2);
    const arma::Row<float> w{1.0f, 2.0f, 0.0f};
    const std::vector<std::uint64_t> columns{0, 1};
    const arma::Mat<float> y{{1.0f, 2.0f, 9.0f}, {0.0f, 3.0f, 1.0f}};
    CategoricalRegressionSplitter splitter(X, w, columns, y, LearningCriterion::SquaredError);
    // For each output, stats holds the sum of w*y and the sum of w*y^2. Output 0 has 1*1 + 2*2 = 5
    // and 1*1 + 2*4 = 9; sample 2 adds nothing with weight 0.
    EXPECT_EQ(splitter.stats({0, 1}), (std::vector<std::vector<double>>{{5.0, 9.0}, {6.0, 18.0}}));
    // Each mean is the sum of w*y over the sum of w: 5/3 and 6/3 = 2.
    EXPECT_EQ(splitter.predict({0, 1}), (std::vector<float>{static_cast<float>(5.0 / 3.0), 2.0f}));
    // Impurity sums the outputs' weighted variances: 9/3 - (5/3)^2 = 2/9 and 18/3 - 2^2 = 2.
    EXPECT_NEAR(splitter.impurity({0, 1}), 2.0 / 9.0 + 2.0, 1e-14);
    // A list without positive weight predicts 0 and has no impurity.
    EXPECT_EQ(splitter.predict({2}), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(splitter.impurity({2}), 0.0);
}

TEST(CategoricalRegressionSplitter, AbsoluteErrorUsesWeightedMedians) {
    const arma::Mat<float> X = oneHot({0, 0, 1, 1}, 2);
    const arma::Row<float> w{1.0f, 1.0f, 1.0f, 0.0f};
    const std::vector<std::uint64_t> columns{0, 1};
    const arma::Mat<float> y{{3.0f, 1.0f, 2.0f, 50.0f}, {kNaN, 1.0f, 2.0f, 0.0f}};
    CategoricalRegressionSplitter splitter(X, w, columns, y, LearningCriterion::AbsoluteError);
    // Under AbsoluteError, stats gives one empty vector per output.
    EXPECT_EQ(splitter.stats({0, 1, 2}), (std::vector<std::vector<double>>(2)));
    EXPECT_EQ(splitter.stats({}), (std::vector<std::vector<double>>(2)));
    // Output 0: median 2, deviation 2/3. Output 1 sorts its NaN last: median 2.
    const std::vector<float> median = splitter.predict({0, 1, 2});
    EXPECT_EQ(median[0], 2.0f);
    EXPECT_EQ(median[1], 2.0f);
    // Samples 1 and 2 hold 1 and 2 with unit weight in each output. Each median averages to 1.5
    // and each output deviates by 0.5, summed to 1.
    EXPECT_NEAR(splitter.impurity({1, 2}), 0.5 + 0.5, 1e-15);
    // Sample 3 has weight 0, so both outputs predict 0.
    EXPECT_EQ(splitter.predict({3}), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(splitter.impurity({3}), 0.0);
}

// Brute force on tiny random data: every column's score from first principles, compared by
// score with the search's choice.
struct Oracle {
    std::vector<std::uint64_t> yes, no;
    double score;
};

// Gini over one output with at most three classes; a list without positive total weight scores 0.
double giniOf(const std::vector<std::uint64_t>& s, const arma::Row<float>& w, const arma::Mat<unsigned long long>& y) {
    double h[3] = {0, 0, 0};
    double total = 0;
    for (auto i : s) {
        h[y(0, i)] += w(i);
        total += w(i);
    }
    if (s.empty() || total <= 0) return 0.0;
    return 1.0 - (h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) / (total * total);
}

// Weighted variance of output 0 about its weighted mean, or 0 when the total weight is not
// positive.
double varianceOf(const std::vector<std::uint64_t>& s, const arma::Row<float>& w, const arma::Mat<float>& y) {
    double total = 0, sum = 0;
    for (auto i : s) {
        total += w(i);
        sum += w(i) * double(y(0, i));
    }
    if (total <= 0) return 0.0;
    const double mean = sum / total;
    double acc = 0;
    for (auto i : s) acc += w(i) * (y(0, i) - mean) * (y(0, i) - mean);
    return acc / total;
}

template <typename Splitter, typename Impurity>
void checkAgainstOracle(const Splitter& splitter, const arma::Mat<float>& X, const arma::Row<float>& w,
                        const std::vector<std::uint64_t>& columns, std::uint64_t minLeaf, Impurity impurityOf) {
    CategoricalSplitCandidate root = splitter.makeRoot();
    std::vector<std::uint64_t> all = root.samples;
    const double W = splitter.weightSum(all);
    const double node = impurityOf(all);
    bool any = false;
    double best = -INFINITY;
    std::vector<Oracle> scores;
    for (auto c : columns) {
        Oracle o;
        for (auto s : all) (X(c, s) >= 0.5f ? o.yes : o.no).push_back(s);
        double wy = 0, wn = 0;
        for (auto s : o.yes) wy += w(s);
        for (auto s : o.no) wn += w(s);
        // Gain is the node's impurity less its children's impurities, each weighted by its share
        // of the node's weight W.
        o.score = node - (impurityOf(o.no) * wn + impurityOf(o.yes) * wy) / W;
        // Each side needs minLeaf samples, and one at least whatever minLeaf is.
        const std::uint64_t minSide = std::max<std::uint64_t>(1, minLeaf);
        if (o.yes.size() >= minSide && o.no.size() >= minSide) {
            any = true;
            best = std::max(best, o.score);
        } else {
            // A column that fails the size rule gets NaN, which can never match best within the
            // tolerance.
            o.score = NAN;
        }
        scores.push_back(o);
    }
    const bool found = splitter.findBestSplit(root, minLeaf);
    // A split exists only when some column passes the size rule and the node has positive weight.
    // An ASSERT here returns only from this helper, not from the test.
    ASSERT_EQ(found, any && W > 0);
    if (!found) {
        EXPECT_EQ(root.gain, 0.0);
        return;
    }
    EXPECT_NEAR(root.gain, best, 1e-12);
    // Columns may repeat, so the first position holding the chosen column is used; repeated
    // columns give identical scores and sides.
    std::size_t pos = 0;
    while (columns[pos] != root.splitColumn) ++pos;
    EXPECT_NEAR(scores[pos].score, best, 1e-12);
    // Sides are compared as lists, in the order the samples appear in the root.
    EXPECT_EQ(root.yesSamples, scores[pos].yes);
    EXPECT_EQ(root.noSamples, scores[pos].no);
}

TEST(CategoricalSplitter, MatchesBruteForceOnRandomData) {
    std::mt19937_64 rng(42);
    // Values at, above and below 0.5, plus NaN; 1 appears twice, so yes sides are frequent.
    const float values[] = {0.0f, 1.0f, 1.0f, 0.5f, 0.3f, kNaN};
    const float weights[] = {0.0f, 0.5f, 1.0f, 1.0f, 2.0f};
    for (int trial = 0; trial < 400; ++trial) {
        // n can be 0, which gives an empty root.
        const std::uint64_t n = rng() % 9;
        const std::uint64_t k = 1 + rng() % 4;
        arma::Mat<float> X(k, n);
        arma::Row<float> w(n);
        arma::Mat<unsigned long long> labels(1, n);
        arma::Mat<float> targets(1, n);
        for (std::uint64_t i = 0; i < n; ++i) {
            for (std::uint64_t r = 0; r < k; ++r) X(r, i) = values[rng() % 6];
            w(i) = weights[rng() % 5];
            labels(0, i) = rng() % 3;
            targets(0, i) = static_cast<float>(rng() % 4);
        }
        std::vector<std::uint64_t> columns;
        // Columns are drawn with repetition, so some rows repeat and others are never listed.
        for (std::uint64_t r = 0; r < k; ++r) columns.push_back(rng() % k);
        // minLeaf is 0, 1 or 2, and 0 still needs one sample on each side.
        const std::uint64_t minLeaf = rng() % 3;
        SCOPED_TRACE("trial " + std::to_string(trial));

        // Labels lie in 0 to 2, matching the three classes.
        CategoricalClassificationSplitter gini(X, w, columns, labels, {3}, LearningCriterion::Gini);
        checkAgainstOracle(gini, X, w, columns, minLeaf, [&](const auto& s) { return giniOf(s, w, labels); });
        CategoricalRegressionSplitter squared(X, w, columns, targets, LearningCriterion::SquaredError);
        checkAgainstOracle(squared, X, w, columns, minLeaf, [&](const auto& s) { return varianceOf(s, w, targets); });
    }
}

}  // namespace
