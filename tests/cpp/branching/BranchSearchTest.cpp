/*
 * Tests searchShapeBranchAssignmentFromDiscretizer, which groups a trained discretizer's bins into
 * k branches and keeps the best k. A map's score is its weighted impurity plus the partition
 * penalty times k - 1; a larger k must improve on the score by more than epsilon. The gain is the
 * parent impurity minus the weighted impurity. FakeDiscretizer lets each test set the per-bin
 * statistics, weights and counts directly, and Settings holds the remaining arguments with
 * defaults that search forwards. The cases check refusals, searches with no round, the identity
 * map, the choice of k, the minimum leaf size and gain, seeding, how far the random engine
 * advances, and absolute-error input checks.
 */
#include "core/branching/BranchSearch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/RandomDraw.hpp"

namespace {

using mrv::LearningCriterion;
using Map = std::vector<std::uint64_t>;
using Stats = std::vector<std::vector<std::vector<double>>>;

// 2^-52, the default epsilon margin.
const double kEps = std::ldexp(1.0, -52);
const double kInf = std::numeric_limits<double>::infinity();

// A trained router whose per-bin outputs the test sets directly.
class FakeDiscretizer final : public mrv::InnerDiscretizer<std::vector<double>> {
public:
    void transform(const arma::Mat<float>&, arma::Row<unsigned long long>&) const override {
        throw std::logic_error("not used");
    }
    std::uint64_t routeSample(const std::vector<float>&) const override { return 0; }
};

// One output per bin; weights are the histogram totals and, unless given, so are the counts.
FakeDiscretizer classificationBins(const std::vector<std::vector<double>>& histograms, Map counts = {}) {
    // For example, a histogram {3, 1} becomes a bin with one output, weight 4 and, unless a count
    // is given, count 4.
    FakeDiscretizer d;
    d.trained = 1;
    d.leafCount = histograms.size();
    for (std::size_t b = 0; b < histograms.size(); ++b) {
        double total = 0.0;
        for (const double h : histograms[b]) total += h;
        d.leafNodeStats.push_back({histograms[b]});
        d.leafNodeWeights.push_back(total);
        // Missing counts are filled with the truncated histogram totals.
        if (counts.size() <= b) counts.push_back(static_cast<std::uint64_t>(total));
        // Every bin gets an empty list of in-sample indices.
        d.inSampleDiscretizations.emplace_back();
    }
    d.leafNodeSampleCounts = counts;
    return d;
}

struct Settings {
    LearningCriterion criterion = LearningCriterion::Gini;
    double parentImpurity = 0.5;
    std::uint64_t maxBranches = 8;
    mrv::TreeGrowthParams outer{1, 1e-7, 0, 0, 0.0};
    // The first field is the iteration limit (maxIters).
    mrv::CoordinateDescentParams cd{10, 2, false};
    double epsilon = kEps;
    bool allowSmartInit = false;
    Map classesPerOutput = {2};
    std::uint64_t numOutputs = 1;
    const arma::Mat<float>* ysub = nullptr;
    const arma::Row<float>* wsub = nullptr;
    std::uint64_t xsubCols = 0;
    bool lastBinIsMissing = false;
};

mrv::ShapeBranchAssignmentSearchResult search(const FakeDiscretizer& d, const Settings& s, mrv::Mt19937_64& rng) {
    return mrv::searchShapeBranchAssignmentFromDiscretizer(d, s.criterion, s.parentImpurity, s.maxBranches, s.outer,
                                                           s.cd, s.epsilon, rng, s.allowSmartInit,
                                                           s.classesPerOutput, s.numOutputs, s.ysub, s.wsub,
                                                           s.xsubCols, s.lastBinIsMissing);
}

template <typename Exception, typename Fn>
void expectThrowWithMessage(Fn&& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no exception; expected: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

void expectNotFound(const mrv::ShapeBranchAssignmentSearchResult& r) {
    // The shape of a result with nothing accepted: score +inf, gain 0 and every vector empty.
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.score, kInf);
    EXPECT_EQ(r.numPartitions, 0u);
    EXPECT_TRUE(r.binToPartition.empty());
    EXPECT_TRUE(r.branchSampleCounts.empty());
    EXPECT_TRUE(r.branchClassCounts.empty());
    EXPECT_TRUE(r.branchRegressionStats.empty());
    EXPECT_TRUE(r.branchWeights.empty());
    EXPECT_EQ(r.gain, 0.0);
}

TEST(BranchSearch, UntrainedDiscretizerIsRefused) {
    FakeDiscretizer d = classificationBins({{1, 1}, {2, 0}});
    d.trained = 0;
    mrv::Mt19937_64 rng(0);
    expectThrowWithMessage<std::runtime_error>([&] { search(d, Settings{}, rng); },
                                               "Cannot use discretizer outputs without first training it");
}

struct NoRoundCase {
    std::size_t bins;
    std::uint64_t maxBranches;
};

class BranchSearchNoRound : public ::testing::TestWithParam<NoRoundCase> {};

// With 0 or 1 bins, or maxBranches below 2, no k is tried: nothing is found and, even with k-means
// seeding allowed, the engine is not advanced.
TEST_P(BranchSearchNoRound, FoundFalseAndNothingDrawn) {
    const NoRoundCase c = GetParam();
    const FakeDiscretizer d = classificationBins(std::vector<std::vector<double>>(c.bins, {1, 2}));
    Settings s;
    s.maxBranches = c.maxBranches;
    s.allowSmartInit = true;
    s.cd.smartInit = true;
    mrv::Mt19937_64 rng(5), reference(5);
    expectNotFound(search(d, s, rng));
    // Engine equality with an untouched copy shows that nothing was drawn.
    EXPECT_TRUE(rng == reference);
}

INSTANTIATE_TEST_SUITE_P(Edges, BranchSearchNoRound,
                         ::testing::Values(NoRoundCase{1, 8}, NoRoundCase{0, 8}, NoRoundCase{3, 1},
                                           NoRoundCase{3, 0}));

// k equal to the bin count takes the identity without seeding or descent (so no draw), and the
// gain is the parent impurity minus the objective, without the penalty.
TEST(BranchSearch, IdentityWhenKEqualsBinCountFillsEveryField) {
    // The counts 5 and 6 differ from the weights 4 and 4, so the result's counts must come from
    // leafNodeSampleCounts and its weights from leafNodeWeights.
    const FakeDiscretizer d = classificationBins({{3, 1}, {0, 4}}, {5, 6});
    Settings s;
    s.outer.partitionPenalty = 0.25;
    s.allowSmartInit = true;
    s.cd.smartInit = true;
    s.lastBinIsMissing = true;
    mrv::Mt19937_64 rng(8), reference(8);
    const auto r = search(d, s, rng);
    EXPECT_TRUE(rng == reference);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.numPartitions, 2u);
    EXPECT_EQ(r.binToPartition, (Map{0, 1}));
    EXPECT_EQ(r.branchSampleCounts, (Map{5, 6}));
    EXPECT_EQ(r.branchClassCounts, (Stats{{{3, 1}}, {{0, 4}}}));
    EXPECT_TRUE(r.branchRegressionStats.empty());
    EXPECT_EQ(r.branchWeights, (std::vector<double>{4, 4}));
    // Gini {3,1} = 0.375 on half the weight.
    EXPECT_DOUBLE_EQ(r.gain, 0.5 - 0.1875);
    // The score is the penalty 0.25 * (2 - 1) plus the objective 0.1875.
    EXPECT_DOUBLE_EQ(r.score, 0.25 + 0.1875);
}

TEST(BranchSearch, SquaredErrorFillsRegressionStats) {
    FakeDiscretizer d;
    d.trained = 1;
    d.leafCount = 2;
    d.leafNodeStats = {{{2, 2}}, {{6, 18}}};
    d.leafNodeWeights = {2, 2};
    d.leafNodeSampleCounts = {2, 2};
    d.inSampleDiscretizations = {{0, 1}, {2, 3}};
    Settings s;
    s.criterion = LearningCriterion::SquaredError;
    s.parentImpurity = 1.0;
    s.classesPerOutput = {};
    mrv::Mt19937_64 rng(1);
    const auto r = search(d, s, rng);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.branchRegressionStats, (Stats{{{2, 2}}, {{6, 18}}}));
    EXPECT_TRUE(r.branchClassCounts.empty());
    EXPECT_EQ(r.branchWeights, (std::vector<double>{2, 2}));
    // The gain equals the parent impurity, so the identity's objective is 0.
    EXPECT_DOUBLE_EQ(r.gain, 1.0);
}

// Bins {4,0}, {0,4}, {2,2}: the best two-way map scores 0.25, the identity 1/6.
struct ChoiceCase {
    double penalty;
    double epsilon;
    std::uint64_t expectedK;
    double expectedScore;
};

class BranchSearchChoosesK : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BranchSearchChoosesK, PenaltyPerExtraBranchAndEpsilonMargin) {
    const ChoiceCase c = GetParam();
    const FakeDiscretizer d = classificationBins({{4, 0}, {0, 4}, {2, 2}});
    Settings s;
    s.outer.partitionPenalty = c.penalty;
    s.epsilon = c.epsilon;
    mrv::Mt19937_64 rng(3);
    const auto r = search(d, s, rng);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.numPartitions, c.expectedK);
    EXPECT_NEAR(r.score, c.expectedScore, 1e-12);
    const double objective = c.expectedK == 2 ? 0.25 : 1.0 / 6.0;
    EXPECT_NEAR(r.gain, 0.5 - objective, 1e-12);
    EXPECT_EQ(r.binToPartition, c.expectedK == 2 ? (Map{0, 1, 0}) : (Map{0, 1, 2}));
}

// With penalty 0.05, k = 3 scores 1/6 + 0.1 against 0.25 + 0.05; with 0.1, 0.35 beats 1/6 + 0.2.
// With penalty 0, k = 3 improves on k = 2 by 1/12, which is below an epsilon of 0.1 but above one
// of 0.05.
INSTANTIATE_TEST_SUITE_P(
    Scores, BranchSearchChoosesK,
    ::testing::Values(ChoiceCase{0.0, kEps, 3, 1.0 / 6.0}, ChoiceCase{0.05, kEps, 3, 1.0 / 6.0 + 0.1},
                      ChoiceCase{0.1, kEps, 2, 0.35}, ChoiceCase{0.0, 0.1, 2, 0.25},
                      ChoiceCase{0.0, 0.05, 3, 1.0 / 6.0}));

// Two pure classes over three bins: descent reaches objective 0 with two branches, the same as
// the identity, and among equal scores the smaller k stays.
TEST(BranchSearch, SmallerKWinsEqualScores) {
    const FakeDiscretizer d = classificationBins({{4, 0}, {0, 4}, {0, 4}});
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
        // The same result for four seeds shows the tie between k = 2 and the identity does not
        // depend on the draws.
        mrv::Mt19937_64 rng(seed);
        const auto r = search(d, Settings{}, rng);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.numPartitions, 2u);
        EXPECT_EQ(r.binToPartition, (Map{0, 1, 1}));
        EXPECT_NEAR(r.score, 0.0, 1e-15);
    }
}

// Bins {4,0}, {0,4}, {1,1} with counts 4, 4, 2: the identity scores best (0.1 against 1/6) but
// its third branch holds 2 samples.
struct LeafSizeCase {
    std::uint64_t minLeafSize;
    std::uint64_t expectedK;  // 0: nothing accepted
};

class BranchSearchMinLeafSize : public ::testing::TestWithParam<LeafSizeCase> {};

TEST_P(BranchSearchMinLeafSize, RejectsKWithASmallBranch) {
    const LeafSizeCase c = GetParam();
    const FakeDiscretizer d = classificationBins({{4, 0}, {0, 4}, {1, 1}});
    Settings s;
    s.outer.minLeafSize = c.minLeafSize;
    mrv::Mt19937_64 rng(2);
    const auto r = search(d, s, rng);
    if (c.expectedK == 0) {
        expectNotFound(r);
        return;
    }
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.numPartitions, c.expectedK);
    for (const std::uint64_t count : r.branchSampleCounts) EXPECT_GE(count, c.minLeafSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BranchSearchMinLeafSize,
                         ::testing::Values(LeafSizeCase{0, 3}, LeafSizeCase{2, 3}, LeafSizeCase{3, 2},
                                           LeafSizeCase{4, 2}, LeafSizeCase{5, 0},
                                           LeafSizeCase{std::numeric_limits<std::uint64_t>::max(), 0}));

// Gains are 0.25 (k = 2) and 1/3 (k = 3) below a parent impurity of 0.5: a rejected k does not
// stop the search. A NaN gain passes the minimum-gain test.
TEST(BranchSearch, MinimumGainRejectsOneKAndTheNextIsTried) {
    const FakeDiscretizer d = classificationBins({{4, 0}, {0, 4}, {2, 2}});
    Settings s;
    s.outer.partitionPenalty = 0.1;  // k = 2 would win on score alone
    s.outer.minGainSplit = 0.3;
    mrv::Mt19937_64 rng(4);
    auto r = search(d, s, rng);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.numPartitions, 3u);

    // The same engine continues from the previous search; these calls do not check its draws.
    s.outer.minGainSplit = 0.4;
    expectNotFound(search(d, s, rng));

    s.parentImpurity = std::numeric_limits<double>::quiet_NaN();
    r = search(d, s, rng);
    ASSERT_TRUE(r.found);
    // With a NaN parent impurity both gains are NaN and pass, so the score decides: 0.25 + 0.1 for
    // k = 2 beats 1/6 + 0.2 for k = 3.
    EXPECT_EQ(r.numPartitions, 2u);
    EXPECT_TRUE(std::isnan(r.gain));
}

// Bins {4,0}, {3,1}, {0,4}, {1,3} with maxIters 0, so every map is scored as seeded. k-means
// groups the first two and the last two (0.21875 + penalty 0.05); round robin gives 0.5 there
// and the identity (0.1875 + 0.15) wins instead. Neither seeding draws here.
struct SeedingCase {
    bool allowSmartInit;
    bool smartInit;
    std::uint64_t expectedK;
    Map expectedMap;
};

class BranchSearchSeeding : public ::testing::TestWithParam<SeedingCase> {};

TEST_P(BranchSearchSeeding, KMeansOnlyWhenBothFlagsAreSet) {
    const SeedingCase c = GetParam();
    const FakeDiscretizer d = classificationBins({{4, 0}, {3, 1}, {0, 4}, {1, 3}});
    Settings s;
    s.outer.partitionPenalty = 0.05;
    // maxIters 0, so each seeded map is scored without descent.
    s.cd = {0, 2, c.smartInit};
    s.allowSmartInit = c.allowSmartInit;
    mrv::Mt19937_64 rng(6), reference(6);
    const auto r = search(d, s, rng);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.numPartitions, c.expectedK);
    EXPECT_EQ(r.binToPartition, c.expectedMap);
    EXPECT_TRUE(rng == reference);
}

// k-means seeding needs both allowSmartInit and cd.smartInit; if either is false, the identity
// wins.
INSTANTIATE_TEST_SUITE_P(Flags, BranchSearchSeeding,
                         ::testing::Values(SeedingCase{true, true, 2, {0, 0, 1, 1}},
                                           SeedingCase{true, false, 4, {0, 1, 2, 3}},
                                           SeedingCase{false, true, 4, {0, 1, 2, 3}}));

// One pass per k below the bin count, each shuffling the movable bins once; the identity draws
// nothing.
TEST(BranchSearch, EngineAdvancesByOneShufflePerPassInKOrder) {
    const FakeDiscretizer d = classificationBins({{4, 0}, {3, 1}, {0, 4}, {1, 3}, {2, 2}});
    for (const bool lastBinIsMissing : {false, true}) {
        Settings s;
        s.cd = {1, 5, false};
        s.lastBinIsMissing = lastBinIsMissing;
        s.maxBranches = 5;
        mrv::Mt19937_64 rng(10), reference(10);
        search(d, s, rng);
        // The test never reads this vector's contents; shuffling it only replays, on the reference
        // engine, the draws of a shuffle of that length. When the last bin is missing, only 4 bins
        // are movable.
        std::vector<int> movable(lastBinIsMissing ? 4 : 5);
        // One shuffle each for k = 2, 3 and 4; k = 5 is the identity and draws nothing.
        for (int k = 2; k < 5; ++k) mrv::forwardFisherYatesShuffle(movable, reference);
        EXPECT_TRUE(rng == reference) << "lastBinIsMissing " << lastBinIsMissing;
    }
}

TEST(BranchSearch, AbsoluteErrorInputChecks) {
    FakeDiscretizer d = classificationBins({{1, 1}});
    // One bin whose samples are columns 0, 1 and 3 of ysub and wsub.
    d.inSampleDiscretizations = {{0, 1, 3}};
    const arma::Mat<float> y(2, 5, arma::fill::ones);
    const arma::Row<float> w(5, arma::fill::ones);
    Settings s;
    s.criterion = LearningCriterion::AbsoluteError;
    s.classesPerOutput = {};
    s.xsubCols = 5;
    mrv::Mt19937_64 rng(0);

    expectThrowWithMessage<std::invalid_argument>(
        [&] { search(d, s, rng); }, "searchShapeBranchAssignmentFromDiscretizer(AbsoluteError): ysub and wsub required");
    s.ysub = &y;
    expectThrowWithMessage<std::invalid_argument>(
        [&] { search(d, s, rng); }, "searchShapeBranchAssignmentFromDiscretizer(AbsoluteError): ysub and wsub required");

    s.wsub = &w;
    // With both matrices given, the inputs are gathered, but one bin leaves no k to try.
    expectNotFound(search(d, s, rng));  // one bin: inputs gathered, no round

    // The index test comes before any read, even where the matrices would have the column.
    s.xsubCols = 3;
    // Index 3 is not below xsubCols = 3, so the search refuses before reading, even though y and w
    // have a column 3.
    expectThrowWithMessage<std::runtime_error>(
        [&] { search(d, s, rng); },
        "searchShapeBranchAssignmentFromDiscretizer: discretizer sample index >= Xsub columns");

    const arma::Mat<float> noRows(0, 5);
    s.xsubCols = 5;
    s.ysub = &noRows;
    // A ysub with no rows makes the read of a target throw out_of_range.
    EXPECT_THROW(search(d, s, rng), std::out_of_range);
    const arma::Row<float> shortWeights(2, arma::fill::ones);
    s.ysub = &y;
    s.wsub = &shortWeights;
    // Weights of length 2 have no column 3, so reading sample 3's weight throws out_of_range.
    EXPECT_THROW(search(d, s, rng), std::out_of_range);
}

}  // namespace
