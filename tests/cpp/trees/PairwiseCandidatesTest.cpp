// The cheap side of pair routers: ranking the pairs of tried features and scoring their joint
// cells, without training anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/PairwiseCandidates.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tests/cpp/trees/TreeFitTestSupport.hpp"

namespace {

using mrv::LearningCriterion;
using mrv::PairScore;
using mrv::SingleFeatureCandidate;

// NaN impurities and joint scores are used below to test the ordering rules.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only feature and impurity are set; every other field keeps its default.
SingleFeatureCandidate candidate(std::uint64_t feature, double impurity) {
    SingleFeatureCandidate c;
    c.feature = feature;
    c.impurity = impurity;
    return c;
}

using PairKey = std::pair<std::uint64_t, std::uint64_t>;

// Keeps the ranked order and drops the scores.
std::vector<PairKey> keys(const std::vector<PairScore>& pairs) {
    std::vector<PairKey> out;
    for (const PairScore& p : pairs) out.emplace_back(p.featureA, p.featureB);
    return out;
}

TEST(RankFeaturePairs, KeepsTheLowestScoresWithTiesByFeatureAThenFeatureB) {
    // Scores (joint less the better single impurity): (0,3) and (1,2) -0.25; (0,1), (0,2) and
    // (2,3) 0; (1,3) 0.25.
    const std::map<PairKey, double> joint{{{0, 1}, 0.25}, {{0, 2}, 0.5}, {{0, 3}, 0.25},
                                          {{1, 2}, 0.0},  {{1, 3}, 0.5}, {{2, 3}, 0.5}};
    // Each case pairs a kept count with the expected ranking; a count above the six possible pairs
    // returns all of them.
    const std::vector<std::pair<std::uint64_t, std::vector<PairKey>>> cases{
        {1, {{0, 3}}},
        {3, {{0, 3}, {1, 2}, {0, 1}}},
        {4, {{0, 3}, {1, 2}, {0, 1}, {0, 2}}},
        {100, {{0, 3}, {1, 2}, {0, 1}, {0, 2}, {2, 3}, {1, 3}}},
    };
    for (const auto& [kept, expected] : cases) {
        // Candidates start out of feature order, and candidate 3 has the worst impurity.
        std::vector<SingleFeatureCandidate> candidates{candidate(3, 0.75), candidate(0, 0.5), candidate(2, 0.5),
                                                       candidate(1, 0.25)};
        std::vector<PairKey> calls;
        // The callback returns the joint impurity, and the score is that minus the better single
        // impurity. Example: (0, 3) gives 0.25 - min(0.5, 0.75) = -0.25.
        const std::vector<PairScore> ranked = mrv::rankFeaturePairs(
            candidates, kept, [&](const SingleFeatureCandidate& a, const SingleFeatureCandidate& b) {
                calls.emplace_back(a.feature, b.feature);
                return joint.at({a.feature, b.feature});
            });
        EXPECT_EQ(keys(ranked), expected) << "kept " << kept;
        // The scorer is called once per pair, always with the lower feature first and in ascending
        // pair order.
        EXPECT_EQ(calls, (std::vector<PairKey>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
        std::vector<std::uint64_t> order;
        for (const SingleFeatureCandidate& c : candidates) order.push_back(c.feature);
        // The candidates vector, passed by reference, ends up sorted by feature.
        EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    }
}

TEST(RankFeaturePairs, TheBetterImpurityIsFeatureAsUnlessFeatureBsIsSmaller) {
    auto rankOne = [](double impurityA, double impurityB) {
        std::vector<SingleFeatureCandidate> candidates{candidate(0, impurityA), candidate(1, impurityB)};
        // A single pair with joint impurity 1, so the score is 1 less the better impurity.
        return mrv::rankFeaturePairs(candidates, 1, [](const auto&, const auto&) { return 1.0; }).at(0).score;
    };
    // 1 - 0.25 = 0.75 whichever side has the smaller impurity.
    EXPECT_EQ(rankOne(0.25, 0.5), 0.75);
    EXPECT_EQ(rankOne(0.5, 0.25), 0.75);
    // A NaN of featureB is never smaller, so featureA's impurity is taken; a NaN of featureA is
    // kept because featureB's is not smaller than it either.
    EXPECT_EQ(rankOne(0.5, kNaN), 0.5);
    EXPECT_TRUE(std::isnan(rankOne(kNaN, 0.5)));
}

// All pairs scored, then sorted by (score is NaN, score, featureA, featureB) and cut.
std::vector<PairKey> bruteForceKept(const std::vector<SingleFeatureCandidate>& candidates,
                                    const std::vector<std::vector<double>>& joint, std::uint64_t kept) {
    // Tuples sort field by field: false comes before true, so NaN scores go last, and replacing
    // them with 0 keeps the comparison well defined.
    std::vector<std::tuple<bool, double, std::uint64_t, std::uint64_t>> all;
    for (const SingleFeatureCandidate& a : candidates) {
        for (const SingleFeatureCandidate& b : candidates) {
            // Each unordered pair is taken once, with the smaller feature id first.
            if (a.feature >= b.feature) continue;
            // Same rule as the ranking: featureB's impurity is used only when it is strictly
            // smaller.
            const double better = b.impurity < a.impurity ? b.impurity : a.impurity;
            const double score = joint[a.feature][b.feature] - better;
            all.emplace_back(std::isnan(score), std::isnan(score) ? 0.0 : score, a.feature, b.feature);
        }
    }
    std::sort(all.begin(), all.end());
    std::vector<PairKey> out;
    for (std::size_t i = 0; i < all.size() && i < kept; ++i) out.emplace_back(std::get<2>(all[i]), std::get<3>(all[i]));
    return out;
}

TEST(RankFeaturePairs, AgreesWithSortingAllPairsOnRandomTies) {
    std::mt19937_64 engine(7);
    // 0.5 appears twice and NaN once, so ties and NaN scores come up often.
    const std::vector<double> values{0.0, 0.25, 0.5, 0.5, 1.0, kNaN};
    auto pick = [&] { return values[engine() % values.size()]; };
    for (int round = 0; round < 200; ++round) {
        // 1 to 7 candidates and a kept count of 1 to 25; a single candidate gives no pairs and an
        // empty result.
        const std::uint64_t m = 1 + engine() % 7;
        const std::uint64_t kept = 1 + engine() % 25;
        // Distinct ids from 0 to 11, shuffled, so the candidates arrive unsorted with gaps between
        // features.
        std::vector<std::uint64_t> ids(12);
        for (std::uint64_t i = 0; i < ids.size(); ++i) ids[i] = i;
        std::shuffle(ids.begin(), ids.end(), engine);
        std::vector<SingleFeatureCandidate> candidates;
        for (std::uint64_t i = 0; i < m; ++i) candidates.push_back(candidate(ids[i], pick()));
        // Joint scores are looked up by feature id, and only entries with row < column are ever
        // read.
        std::vector<std::vector<double>> joint(12, std::vector<double>(12));
        for (auto& row : joint)
            for (double& v : row) v = pick();

        const std::vector<PairKey> expected = bruteForceKept(candidates, joint, kept);
        const std::vector<PairScore> ranked = mrv::rankFeaturePairs(
            candidates, kept, [&](const auto& a, const auto& b) { return joint[a.feature][b.feature]; });
        ASSERT_EQ(keys(ranked), expected) << "round " << round;
    }
}

TEST(SinglePrecisionWeightSum, SumsEvenAndOddPositionsApartInFloat) {
    // A running sum in order would lose each 1 against 1e8.
    EXPECT_EQ(mrv::singlePrecisionWeightSum(arma::Row<float>({1e8f, 1.0f, -1e8f, 1.0f})), 2.0);
    // An odd count's last element joins the even positions.
    EXPECT_EQ(mrv::singlePrecisionWeightSum(arma::Row<float>({1e8f, 1.0f, -1e8f})), 1.0);
    // A single element is its own sum.
    EXPECT_EQ(mrv::singlePrecisionWeightSum(arma::Row<float>({0.5f})), 0.5);
    // An empty row sums to 0.
    EXPECT_EQ(mrv::singlePrecisionWeightSum(arma::Row<float>()), 0.0);
}

TEST(JointCells, RefusesBranchesOutsideTheirCounts) {
    std::uint64_t cells = 0;
    // The cell is branchA * kB + branchB, and cells is set to kA * kB. Example: (1, 0) gives 1 * 2
    // + 0 = 2 and (2, 1) gives 5, with 3 * 2 = 6 cells.
    EXPECT_EQ(mrv::jointCells({0, 1, 2}, 3, {1, 0, 1}, 2, cells), (std::vector<std::uint64_t>{1, 2, 5}));
    EXPECT_EQ(cells, 6u);
    // Branch 3 is not below kA = 3; on the next line branch 2 is not below kB = 2.
    EXPECT_THROW(mrv::jointCells({0, 3}, 3, {0, 0}, 2, cells), std::out_of_range);
    EXPECT_THROW(mrv::jointCells({0, 0}, 3, {0, 2}, 2, cells), std::out_of_range);
    // Two A branches against one B branch, with a single partition on each side, gives
    // std::invalid_argument.
    EXPECT_THROW(mrv::jointCells({0, 0}, 1, {0}, 1, cells), std::invalid_argument);
}

// Sets the output count and classes by hand, so the scoring functions run on a tree that was never
// fitted.
mrv::ClassificationMorvaneTree classifierFor(LearningCriterion criterion, std::vector<std::uint64_t> classes) {
    mrv::test::TreeOptions options;
    options.criterion = criterion;
    mrv::ClassificationMorvaneTree tree = mrv::test::makeClassifier(options);
    tree.nOutputs = classes.size();
    tree.classesPerOutput = std::move(classes);
    return tree;
}

// A candidate with impurity 0, k partitions and a given branch for each sample.
SingleFeatureCandidate branched(std::uint64_t feature, std::uint64_t k, std::vector<std::uint64_t> branches) {
    SingleFeatureCandidate c = candidate(feature, 0.0);
    c.numPartitions = k;
    c.sampleBranches = std::move(branches);
    return c;
}

struct ClassificationScoreCase {
    std::string name;
    LearningCriterion criterion;
    bool twoOutputs;
    double expected;
};

class ClassificationPairScore : public ::testing::TestWithParam<ClassificationScoreCase> {};

TEST_P(ClassificationPairScore, WeighsEachCellsImpurityByItsShareOfTheNode) {
    const ClassificationScoreCase& c = GetParam();
    // Cells: {s0, s5} labels 0, 1 with weights 1, 1; {s1} pure; {s2, s4} labels 1, 0 with weights
    // 1, 2; {s3} pure. Node weight 8.
    const SingleFeatureCandidate a = branched(0, 2, {0, 0, 1, 1, 1, 0});
    // Cell = a * 2 + b, so s0 and s5 fall in cell 0, s1 in cell 1, s2 and s4 in cell 2, and s3 in
    // cell 3.
    const SingleFeatureCandidate b = branched(1, 2, {0, 1, 0, 1, 0, 0});
    const arma::Row<float> w({1, 2, 1, 1, 2, 1});
    arma::Mat<unsigned long long> y = mrv::test::labelRow({0, 1, 1, 0, 0, 1});
    std::vector<std::uint64_t> classes{2};
    if (c.twoOutputs) {
        // The second output repeats the labels under three classes: each cell's impurity doubles.
        y = arma::join_cols(y, y);
        classes = {2, 3};
    }
    const mrv::ClassificationMorvaneTree tree = classifierFor(c.criterion, classes);
    // A node weight of 8 is the sum of w. Example: cell 0 has weight 2, a share of 0.25, and Gini
    // 0.5; cell 2 has weight 3, a share of 0.375, and Gini 1 - 1/9 - 4/9 = 4/9.
    EXPECT_NEAR(tree.scorePairCandidate(a, b, y, w, 8.0), c.expected, 1e-15);
}

// Entropy of (2/3, 1/3) in bits.
const double kEntropyTwoThirds = -(2.0 / 3 * std::log2(2.0 / 3) + 1.0 / 3 * std::log2(1.0 / 3));

INSTANTIATE_TEST_SUITE_P(
    Table, ClassificationPairScore,
    ::testing::Values(ClassificationScoreCase{"Gini", LearningCriterion::Gini, false, 0.25 * 0.5 + 0.375 * (4.0 / 9)},
                      ClassificationScoreCase{"GiniTwoOutputs", LearningCriterion::Gini, true,
                                              2 * (0.25 * 0.5 + 0.375 * (4.0 / 9))},
                      ClassificationScoreCase{"Entropy", LearningCriterion::Entropy, false,
                                              0.25 * 1.0 + 0.375 * kEntropyTwoThirds},
                      ClassificationScoreCase{"EntropyTwoOutputs", LearningCriterion::Entropy, true,
                                              2 * (0.25 * 1.0 + 0.375 * kEntropyTwoThirds)}),
    [](const auto& info) { return info.param.name; });

TEST(ClassificationPairScore, TwoUnsplittableCandidatesGiveTheNodeImpurityOverTheFloatWeight) {
    const mrv::ClassificationMorvaneTree tree = classifierFor(LearningCriterion::Gini, {2});
    const SingleFeatureCandidate a = branched(0, 1, {0, 0, 0});
    const SingleFeatureCandidate b = branched(1, 1, {0, 0, 0});
    // Each weight is the float nearest 0.1, so sums in float and in double differ.
    const arma::Row<float> w({0.1f, 0.1f, 0.1f});
    const arma::Mat<unsigned long long> y = mrv::test::labelRow({0, 1, 1});
    // The node weight is summed in float, while the single cell's weight below is summed in
    // double.
    const double total = mrv::singlePrecisionWeightSum(w);
    const double cellWeight = static_cast<double>(0.1f) + static_cast<double>(0.1f) + static_cast<double>(0.1f);
    const double gini =
        tree.impurityForClassCounts({{static_cast<double>(0.1f), static_cast<double>(0.1f) + static_cast<double>(0.1f)}});
    const double joint = tree.scorePairCandidate(a, b, y, w, total);
    // With a single cell the score is its weight share times the Gini of its counts (0.1f, 0.1f +
    // 0.1f).
    EXPECT_EQ(joint, (cellWeight / total) * gini);
    // The float node weight differs from the double cell weight in its last bits.
    EXPECT_NE(joint, gini);
}

TEST(ClassificationPairScore, NodeWeightOfZeroOrLessGivesZero) {
    const mrv::ClassificationMorvaneTree tree = classifierFor(LearningCriterion::Gini, {2});
    const SingleFeatureCandidate a = branched(0, 2, {0, 1});
    const SingleFeatureCandidate b = branched(1, 1, {0, 0});
    const arma::Mat<unsigned long long> y = mrv::test::labelRow({0, 1});
    // The cells are not empty, yet a node weight of 0 or -1 gives a score of 0.
    EXPECT_EQ(tree.scorePairCandidate(a, b, y, arma::Row<float>({1, -1}), 0.0), 0.0);
    EXPECT_EQ(tree.scorePairCandidate(a, b, y, arma::Row<float>({1, -2}), -1.0), 0.0);
}

struct RegressionScoreCase {
    std::string name;
    LearningCriterion criterion;
    std::uint64_t outputs;
    std::vector<float> weights;
    double expected;
};

class RegressionPairScore : public ::testing::TestWithParam<RegressionScoreCase> {};

TEST_P(RegressionPairScore, WeighsEachCellsImpurityByItsShareOfTheNode) {
    const RegressionScoreCase& c = GetParam();
    // Cells {s0, s1} and {s2, s3}; kB = 2 leaves two cells empty. Output 0: 1, 3 | 5, 9;
    // output 1: 2, 2 | 4, 8.
    arma::Mat<float> y(2, 4);
    y.row(0) = arma::Row<float>({1, 3, 5, 9});
    y.row(1) = arma::Row<float>({2, 2, 4, 8});
    const arma::Row<float> w(c.weights);
    // With all B branches 0 and kB = 2, only cells 0 and 2 hold samples. Output 0: {1, 3} has mean
    // 2 and variance 1, and {5, 9} has mean 7 and variance 4, each cell having a share of 0.5.
    const double joint = mrv::RegressionMorvaneTree::scorePairCandidate({0, 0, 1, 1}, 2, {0, 0, 0, 0}, 2, y, w,
                                                                        c.criterion, c.outputs);
    EXPECT_NEAR(joint, c.expected, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegressionPairScore,
    ::testing::Values(
        RegressionScoreCase{"SquaredError", LearningCriterion::SquaredError, 1, {1, 1, 1, 1}, 0.5 * 1 + 0.5 * 4},
        RegressionScoreCase{"SquaredErrorTwoOutputs", LearningCriterion::SquaredError, 2, {1, 1, 1, 1},
                            0.5 * (1 + 0) + 0.5 * (4 + 4)},
        // Cell {1, 3} weighted 1, 3: mean 2.5, variance 0.75.
        RegressionScoreCase{"SquaredErrorWeighted", LearningCriterion::SquaredError, 1, {1, 3, 1, 1},
                            4.0 / 6 * 0.75 + 2.0 / 6 * 4},
        RegressionScoreCase{"SquaredErrorZeroWeight", LearningCriterion::SquaredError, 2, {0, 0, 0, 0}, 0.0},
        // Medians 2 and 7 (the tie rule), deviations 1 and 2.
        RegressionScoreCase{"AbsoluteError", LearningCriterion::AbsoluteError, 1, {1, 1, 1, 1}, 0.5 * 1 + 0.5 * 2},
        RegressionScoreCase{"AbsoluteErrorTwoOutputs", LearningCriterion::AbsoluteError, 2, {1, 1, 1, 1},
                            0.5 * (1 + 0) + 0.5 * (2 + 2)},
        // Cell {1, 3} weighted 1, 3: median 3, deviation 2 / 4.
        RegressionScoreCase{"AbsoluteErrorWeighted", LearningCriterion::AbsoluteError, 1, {1, 3, 1, 1},
                            4.0 / 6 * 0.5 + 2.0 / 6 * 2},
        RegressionScoreCase{"AbsoluteErrorNegativeWeight", LearningCriterion::AbsoluteError, 1, {1, -3, 1, 0}, 0.0}),
    [](const auto& info) { return info.param.name; });

TEST(RegressionPairScore, ReadsTargetsWithBoundsChecks) {
    const arma::Mat<float> y(1, 2, arma::fill::ones);
    const arma::Row<float> w({1, 1});
    for (const LearningCriterion criterion : {LearningCriterion::SquaredError, LearningCriterion::AbsoluteError}) {
        // Two outputs are asked for, but y has one row, so both criteria throw std::logic_error.
        EXPECT_THROW(mrv::RegressionMorvaneTree::scorePairCandidate({0, 1}, 2, {0, 0}, 1, y, w, criterion, 2),
                     std::logic_error);
    }
}

}  // namespace
