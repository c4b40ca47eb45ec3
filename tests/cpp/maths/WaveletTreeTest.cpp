/*
 * Checks a weighted wavelet tree over a float sequence with float weights against hand-computed
 * answers and brute-force oracles. Each WaveletTreeMAE is built from values and weights. Then
 * query(l, r) over an inclusive range must give the weighted median, averaged with the largest
 * value below it when the weight below is within 1e-12 of half the total. It must also give the
 * weighted sums, the count below and the mean absolute deviation, which must equal
 * absoluteErrorAround at that median. Degenerate ranges and weights give an all-zero result.
 * Further tests reach into the tree's nodes for rank counts, weight sums, order statistics and
 * quantiles, and probe empty and oversized input, NaN values and signed zeros.
 */
#include "core/maths/WaveletTree.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/WeightedMedian.hpp"

namespace {

using mrv::WaveletNode;
using mrv::WaveletQueryResult;
using mrv::WaveletTreeMAE;

// Copies the vector into an Armadillo row so that each case can give its data as a brace list.
arma::Row<float> row(const std::vector<float>& v) { return arma::Row<float>(v); }

// Every test builds through this, so values and weights reach the constructor as rows. A length
// mismatch between them throws std::invalid_argument, as RefusesMismatchedLengths checks.
WaveletTreeMAE build(const std::vector<float>& values, const std::vector<float>& weights) {
    return WaveletTreeMAE(row(values), row(weights));
}

// Runs the action and returns the message of any std::invalid_argument it throws; other exception
// types pass through. When nothing is thrown the sentinel text comes back, which no expected
// message equals, so the comparison fails and shows it.
std::string invalidArgumentMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no std::invalid_argument>";
}

// A degenerate query must come back value-initialised, with every field exactly zero rather than
// merely close, hence plain EXPECT_EQ throughout.
void expectAllZero(const WaveletQueryResult& got) {
    EXPECT_EQ(got.median, 0.0);
    EXPECT_EQ(got.weightedSumBelow, 0.0);
    EXPECT_EQ(got.weightedSum, 0.0);
    EXPECT_EQ(got.lastBelowIndex, 0);
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.meanAbsoluteDeviation, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Hand-computed queries

struct QueryCase {
    std::string name;
    std::vector<float> values;
    std::vector<float> weights;
    // Inclusive bounds: the range holds elements l through r, so r equal to the sequence length is
    // already past the end, as in PastTheEnd.
    std::int32_t l;
    std::int32_t r;
    WaveletQueryResult expected;  // all zeros: a degenerate query
};

// Lets googletest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class WaveletQueryCases : public ::testing::TestWithParam<QueryCase> {};

TEST_P(WaveletQueryCases, GivesExpectedResult) {
    const QueryCase& c = GetParam();
    const WaveletTreeMAE tree = build(c.values, c.weights);
    // ThreeValues, {3, 1, 2} with unit weights: W = 3, and the cumulative weight by value is 1, 2,
    // 3, so 2 is the first to pass 1.5. The weight below is 1, not half, so nothing is averaged.
    // That gives sums of 1 below and 6 in all, and a deviation of (1 + 0 + 1) / 3 = 2/3.
    const WaveletQueryResult got = tree.query(c.l, c.r);
    // An expected count of zero marks a degenerate case, whose expected fields are not compared
    // one by one; the whole result must be zero instead.
    if (c.expected.count == 0) {
        expectAllZero(got);
        return;
    }
    // Median and sums may differ by a few ulps, the two indices must match exactly, and the
    // deviation must lie within 1e-12.
    EXPECT_DOUBLE_EQ(got.median, c.expected.median);
    EXPECT_DOUBLE_EQ(got.weightedSumBelow, c.expected.weightedSumBelow);
    EXPECT_DOUBLE_EQ(got.weightedSum, c.expected.weightedSum);
    // lastBelowIndex is the number of elements below the median less one, or 0 when there are
    // none. NegativeWeightTakenAsIs has 1 and 2 below its median 3, so 1; AllEqual and
    // HeavyFirstRank have none, so 0.
    EXPECT_EQ(got.lastBelowIndex, c.expected.lastBelowIndex);
    EXPECT_EQ(got.count, c.expected.count);
    // A negative weight subtracts here: in NegativeWeightTakenAsIs the deviation about 3 is (2*2 -
    // 1*1 + 2*0) / 3 = 1, and the sum below is 2*1 - 1*2 = 0.
    EXPECT_NEAR(got.meanAbsoluteDeviation, c.expected.meanAbsoluteDeviation, 1e-12);
    // The query's deviation is the one absoluteErrorAround gives about the median, to the bit.
    EXPECT_EQ(got.meanAbsoluteDeviation, tree.absoluteErrorAround(c.l, c.r, got.median));
}

// The tree holds float weights, so the expected sums use the double value of the float 1e-13f,
// which is not the double 1e-13.
const double kTiny1 = static_cast<double>(1e-13f);
// In TieWithinTolerance, W = 3e-13 and half is 1.5e-13. The weight below 2 is 1e-13, within 1e-12
// of half, so the median averages 1 and 2 to 1.5 and the deviation is 0.5.
const double kTiny2 = static_cast<double>(2e-13f);

// Fields: median, weightedSumBelow, weightedSum, lastBelowIndex, count, meanAbsoluteDeviation.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveletQueryCases,
    ::testing::Values(
        QueryCase{"ThreeValues", {3, 1, 2}, {1, 1, 1}, 0, 2, {2.0, 1.0, 6.0, 0, 3, 2.0 / 3.0}},
        QueryCase{"WeightBelowIsHalf", {1, 2}, {1, 1}, 0, 1, {1.5, 1.0, 3.0, 0, 2, 0.5}},
        // Distinct values: the zero-weight 2 never becomes the neighbour, in either order.
        QueryCase{"ZeroWeightCopyFirst", {1, 2, 2}, {1, 0, 1}, 0, 2, {1.5, 1.0, 3.0, 0, 3, 0.5}},
        QueryCase{"ZeroWeightCopyLast", {1, 2, 2}, {1, 1, 0}, 0, 2, {1.5, 1.0, 3.0, 0, 3, 0.5}},
        QueryCase{"ZeroWeightNeighbourCounts", {3, 4, 5}, {1, 0, 1}, 0, 2, {4.5, 3.0, 8.0, 1, 3, 1.0}},
        // {1, 4} of {5, 1, 4, 2}: the neighbour is 1, not the sequence's 2.
        QueryCase{"SubRangeNeighbour", {5, 1, 4, 2}, {1, 1, 1, 1}, 1, 2, {2.5, 1.0, 5.0, 0, 2, 1.5}},
        QueryCase{"AllEqual", {7, 7, 7}, {1, 2, 3}, 0, 2, {7.0, 0.0, 42.0, 0, 3, 0.0}},
        QueryCase{"SingleElement", {4}, {2}, 0, 0, {4.0, 0.0, 8.0, 0, 1, 0.0}},
        QueryCase{"HeavyFirstRank", {2, 9, 5}, {5, 1, 1}, 0, 2, {2.0, 0.0, 24.0, 0, 3, 10.0 / 7.0}},
        // No sign test on weights: W = 3, the cumulative weight first exceeds 1.5 at value 3.
        QueryCase{"NegativeWeightTakenAsIs", {1, 2, 3}, {2, -1, 2}, 0, 2, {3.0, 0.0, 6.0, 1, 3, 1.0}},
        // The weight below is within 1e-12 of half the total without being equal to it.
        QueryCase{"TieWithinTolerance", {1, 2}, {1e-13f, 2e-13f}, 0, 1,
                  {1.5, kTiny1, kTiny1 + 2.0 * kTiny2, 0, 2, 0.5}},
        QueryCase{"ReversedRange", {1, 2, 3}, {1, 1, 1}, 2, 1, {}},
        QueryCase{"NegativeStart", {1, 2, 3}, {1, 1, 1}, -1, 0, {}},
        QueryCase{"PastTheEnd", {1, 2, 3}, {1, 1, 1}, 0, 3, {}},
        QueryCase{"ZeroWeightRange", {1, 2, 3}, {1, 0, 0}, 1, 2, {}},
        QueryCase{"NegativeTotalWeight", {1, 2}, {1, -2}, 0, 1, {}},
        QueryCase{"EmptySequence", {}, {}, 0, 0, {}}),
    [](const auto& info) { return info.param.name; });

// With no elements there is no node at all. The tree pointer stays null, rankBelow finds no value
// below, and the range helpers answer 0 without reading anything.
TEST(WaveletTreeMAE, EmptySequenceBuildsNoTree) {
    const WaveletTreeMAE tree = build({}, {});
    EXPECT_EQ(tree.tree, nullptr);
    EXPECT_EQ(tree.length, 0);
    EXPECT_EQ(tree.distinctCount, 0);
    EXPECT_EQ(tree.rankBelow(1.0), -1);
    EXPECT_EQ(tree.absoluteErrorAround(0, 0, 1.0), 0.0);
    EXPECT_EQ(tree.rangeWeightedSum(0, 0), 0.0);
    // Prefix sums keep one entry more than there are elements, so even an empty sequence has one;
    // the all-equal root below has four for three elements.
    ASSERT_EQ(tree.prefixWeight.size(), 1u);
}

// One distinct value means the single rank 0, so the root's rank interval [lo, hi] is [0, 0] and
// the root is a leaf with no children and no bit vector. It still keeps the weight prefix over all
// three elements.
TEST(WaveletTreeMAE, AllEqualValuesMakeTheRootALeaf) {
    const WaveletTreeMAE tree = build({7, 7, 7}, {1, 2, 3});
    ASSERT_NE(tree.tree, nullptr);
    const WaveletNode& root = *tree.tree->root;
    EXPECT_EQ(tree.tree->maxSymbol, 0);
    EXPECT_EQ(root.lo, 0);
    EXPECT_EQ(root.hi, 0);
    EXPECT_EQ(root.left, nullptr);
    EXPECT_EQ(root.right, nullptr);
    EXPECT_TRUE(root.leftBits.empty());
    EXPECT_EQ(root.weightPrefix.size(), 4u);
}

TEST(WaveletTreeMAE, TieRuleDiffersFromTheSortedListRule) {
    // The sorted-list rule averages with the previous element even when it is a zero-weight
    // copy of the median's value; the wavelet tree averages with the previous distinct value.
    const std::vector<float> v{1, 2, 2};
    const std::vector<float> w{1, 0, 1};
    // The sorted-list rule averages 2 with the zero-weight 2 just before it: (2 + 2) / 2 = 2.
    EXPECT_EQ(mrv::weightedMedianSorted(v, w).median, 2.0);
    // The tree averages with 1, the previous distinct value: (1 + 2) / 2 = 1.5.
    EXPECT_EQ(build(v, w).query(0, 2).median, 1.5);
}

// ---------------------------------------------------------------------------------------------
// Construction errors

TEST(WaveletTreeMAE, RefusesMismatchedLengths) {
    EXPECT_EQ(invalidArgumentMessage([] { build({1, 2, 3}, {1, 1}); }),
              "WaveletTreeMAE: weights length must match arr length");
    // An empty value sequence does not get past the check: one weight against no values still
    // throws the same message.
    EXPECT_EQ(invalidArgumentMessage([] { build({}, {1}); }), "WaveletTreeMAE: weights length must match arr length");
}

TEST(WaveletTreeMAE, RefusesSequencesBeyond32BitIndices) {
    // 2^31 elements, one more than the largest int32, over read-only reserved pages: nothing is
    // committed, and any read of the data before the length check would still be harmless.
    const std::size_t n = std::size_t{1} << 31;
    // 2^31 floats of 4 bytes each, 2^33 bytes in all.
    const std::size_t bytes = n * sizeof(float);
    // An anonymous, private, read-only, unreserved mapping gives address space without committing
    // memory, and any page that is read comes back as zeros.
    void* block = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Where the address space cannot be reserved, the test is skipped rather than failed.
    if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 8 GiB of address space";
    {
        // copy_aux_mem = false makes the row use the mapped block directly instead of copying it,
        // and strict = true keeps it bound to that block.
        const arma::Row<float> huge(static_cast<float*>(block), n, /*copy_aux_mem=*/false, /*strict=*/true);
        // Values and weights are the same row, so their lengths agree and only the size limit can
        // reject them.
        const std::string message = invalidArgumentMessage([&] { WaveletTreeMAE tree(huge, huge); });
        // The message must name 2147483647, the largest std::int32_t.
        EXPECT_NE(message.find("2147483647"), std::string::npos) << message;
    }
    // The row was destroyed at the end of the inner block, so it never outlives the mapping.
    munmap(block, bytes);
}

// The node constructor and buildTree both refuse sequences whose lengths differ. Here one of the
// two double sequences has a single element against two ranks.
TEST(WaveletNode, RefusesMismatchedSequences) {
    const std::vector<std::int32_t> ranks{0, 1};
    const std::vector<double> two{1, 1};
    const std::vector<double> one{1};
    EXPECT_THROW(WaveletNode(ranks, two, one, 0, 1), std::invalid_argument);
    EXPECT_THROW(WaveletTreeMAE::buildTree(ranks, one, two), std::invalid_argument);
}

// buildTree over three empty sequences still allocates a root, with an empty weight prefix and no
// children. Queries on it find nothing: a count of 0 and a quantile of -1.
TEST(WaveletNode, BuildTreeOverNothingGivesAnEmptyRoot) {
    const mrv::WaveletTree built = WaveletTreeMAE::buildTree({}, {}, {});
    EXPECT_EQ(built.maxSymbol, 0);
    ASSERT_NE(built.root, nullptr);
    EXPECT_TRUE(built.root->weightPrefix.empty());
    EXPECT_EQ(built.root->left, nullptr);
    EXPECT_EQ(WaveletNode::countLessEqual(built.root.get(), 0, 0, 0), 0);
    EXPECT_EQ(WaveletNode::weightedQuantile(built.root.get(), 0, 0, 0.0), -1);
}

// Positions outside the node's sequence are answered like an empty range, never read.
TEST(WaveletNode, OutOfRangePositionsAreDegenerate) {
    const WaveletTreeMAE tree = build({3, 1, 2}, {1, 1, 1});
    const WaveletNode* root = tree.tree->root.get();
    // The arguments are the node, the inclusive bounds l and r, and a rank threshold; r = 3 is one
    // past the end of three elements.
    EXPECT_EQ(WaveletNode::countLessEqual(root, 0, 3, 2), 0);
    EXPECT_EQ(WaveletNode::weightLessEqual(root, -1, 1, 2), 0.0);
    EXPECT_EQ(WaveletNode::weightedSumLessEqual(root, 1, 5, 2), 0.0);
    EXPECT_EQ(WaveletNode::kthSmallest(root, 0, 3, 1), -1);
    EXPECT_EQ(WaveletNode::weightedQuantile(root, -1, 2, 0.0), -1);
    // A null node is treated as an empty subtree: counts are 0 and order statistics are -1.
    EXPECT_EQ(WaveletNode::countLessEqual(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(WaveletNode::kthSmallest(nullptr, 0, 0, 1), -1);
}

// ---------------------------------------------------------------------------------------------
// Brute-force oracle on random small sequences

struct Sequence {
    std::vector<float> y;
    std::vector<float> w;
};

// Direct evaluation over the range's own elements, with the tree's tie rule: the neighbour is
// the largest value below the median among the range's elements, whatever its weight.
WaveletQueryResult bruteQuery(const Sequence& s, int l, int r) {
    double W = 0.0;
    for (int i = l; i <= r; ++i) W += s.w[i];
    // Degenerate cases follow the tree's: a range of zero or negative total weight gives the
    // value-initialised result.
    if (W <= 0.0) return {};
    const double half = W * 0.5;
    // Only the range's own values, sorted and without repeats, are candidates for the median.
    std::vector<float> distinct(s.y.begin() + l, s.y.begin() + r + 1);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // Weight of the range's elements at or below v. Recomputed per candidate, which stays cheap
    // for ranges of at most eleven elements.
    const auto weightUpTo = [&](float v) {
        double sum = 0.0;
        for (int i = l; i <= r; ++i) {
            if (s.y[i] <= v) sum += s.w[i];
        }
        return sum;
    };
    // Starts at the largest value. With the non-negative weights randomSequence draws, that
    // value's cumulative weight is W > W/2, so the loop always replaces the start.
    float m = distinct.back();
    for (float v : distinct) {
        // The median is the first distinct value whose cumulative weight passes half strictly. For
        // {1, 2} with unit weights, 1 reaches exactly 1 and is passed over, so m = 2.
        if (weightUpTo(v) > half) {
            m = v;
            break;
        }
    }
    double weightBelow = 0.0;
    int countBelow = 0;
    // Starts at minus infinity and becomes the largest value below m, zero-weight or not; it is
    // used only when countBelow > 0.
    float neighbour = -std::numeric_limits<float>::infinity();
    for (int i = l; i <= r; ++i) {
        if (s.y[i] < m) {
            weightBelow += s.w[i];
            ++countBelow;
            neighbour = std::max(neighbour, s.y[i]);
        }
    }
    double d = m;
    // Within 1e-12 of half, the median becomes the midpoint of neighbour and m in double. {1, 2}
    // with unit weights has a weight below of 1, equal to half, so d = 1.5.
    if (countBelow > 0 && std::fabs(weightBelow - half) <= 1e-12) d = (static_cast<double>(neighbour) + d) * 0.5;

    WaveletQueryResult out;
    out.median = d;
    out.count = r - l + 1;
    // One less than the number of elements below m, or 0 when there are none.
    out.lastBelowIndex = countBelow > 0 ? countBelow - 1 : 0;
    double deviation = 0.0;
    for (int i = l; i <= r; ++i) {
        const double wy = static_cast<double>(s.w[i]) * s.y[i];
        out.weightedSum += wy;
        // Below means strictly below d, the possibly averaged median, so with d = 1.5 only the
        // value 1 counts.
        if (s.y[i] < d) out.weightedSumBelow += wy;
        deviation += s.w[i] * std::fabs(s.y[i] - d);
    }
    out.meanAbsoluteDeviation = deviation / W;
    return out;
}

// Values are multiples of 0.5 from a handful of levels (many duplicates); weights include 0.
// All sums are then exact, so the oracle and the tree must agree closely.
Sequence randomSequence(std::mt19937& engine, int n) {
    // Two of the seven weights are zero, so zero-weight elements and whole zero-weight ranges are
    // common.
    static const float kWeights[] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f};
    // Between one and six distinct levels per sequence.
    std::uniform_int_distribution<int> levels(1, 6);
    const int levelCount = levels(engine);
    std::uniform_int_distribution<int> level(0, levelCount - 1);
    std::uniform_int_distribution<int> weight(0, 6);
    std::uniform_int_distribution<int> offset(-4, 4);
    const int base = offset(engine);
    Sequence s;
    for (int i = 0; i < n; ++i) {
        // Levels are 1.0 apart: base -3 and level 2 give 0.5 * (-3 + 4) = 0.5. Over all draws the
        // values lie between -2 and 7.
        s.y.push_back(0.5f * static_cast<float>(base + 2 * level(engine)));
        s.w.push_back(kWeights[weight(engine)]);
    }
    return s;
}

// Depth of the subtree: 0 for a leaf, otherwise one more than its deeper child.
int depthOf(const WaveletNode& node) {
    if (!node.left && !node.right) return 0;
    // An internal node with only one child fails the test but is still measured.
    EXPECT_TRUE(node.left && node.right) << "an internal node has both children";
    return 1 + std::max(node.left ? depthOf(*node.left) : 0, node.right ? depthOf(*node.right) : 0);
}

TEST(WaveletTreeMAE, QueriesMatchBruteForceOnEveryRange) {
    std::mt19937 engine(2024);
    std::uniform_int_distribution<int> size(1, 11);
    for (int trial = 0; trial < 600; ++trial) {
        const Sequence s = randomSequence(engine, size(engine));
        const int n = static_cast<int>(s.y.size());
        const WaveletTreeMAE tree = build(s.y, s.w);
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int l = 0; l < n; ++l) {
            for (int r = l; r < n; ++r) {
                const WaveletQueryResult want = bruteQuery(s, l, r);
                const WaveletQueryResult got = tree.query(l, r);
                // A count mismatch ends the whole test, since the field comparisons after it would
                // be meaningless.
                ASSERT_EQ(got.count, want.count) << l << ".." << r;
                // The median and the sums are compared exactly, without tolerance.
                EXPECT_EQ(got.median, want.median) << l << ".." << r;
                EXPECT_EQ(got.weightedSumBelow, want.weightedSumBelow) << l << ".." << r;
                EXPECT_EQ(got.weightedSum, want.weightedSum) << l << ".." << r;
                EXPECT_EQ(got.lastBelowIndex, want.lastBelowIndex) << l << ".." << r;
                EXPECT_NEAR(got.meanAbsoluteDeviation, want.meanAbsoluteDeviation, 1e-12) << l << ".." << r;

                // With positive weights no zero-weight copy can stand next to the median, and
                // the sorted-list median agrees.
                const bool positive = std::all_of(s.w.begin() + l, s.w.begin() + r + 1, [](float x) { return x > 0; });
                if (positive) {
                    const std::vector<float> yr(s.y.begin() + l, s.y.begin() + r + 1);
                    const std::vector<float> wr(s.w.begin() + l, s.w.begin() + r + 1);
                    // weightedMedian gets the range copied out, so its indices start at 0.
                    EXPECT_EQ(mrv::weightedMedian(yr, wr).median, got.median) << l << ".." << r;
                }
            }
        }
    }
}

TEST(WaveletTreeMAE, DeviationAroundAnyPointAndRankBelowMatchBruteForce) {
    std::mt19937 engine(77);
    std::uniform_int_distribution<int> size(1, 9);
    for (int trial = 0; trial < 300; ++trial) {
        const Sequence s = randomSequence(engine, size(engine));
        const int n = static_cast<int>(s.y.size());
        const WaveletTreeMAE tree = build(s.y, s.w);
        SCOPED_TRACE("trial " + std::to_string(trial));

        // distinctValues must be strictly ascending: sorted, with no two neighbours equal.
        ASSERT_TRUE(std::is_sorted(tree.distinctValues.begin(), tree.distinctValues.end()));
        ASSERT_EQ(std::adjacent_find(tree.distinctValues.begin(), tree.distinctValues.end()), tree.distinctValues.end());
        ASSERT_EQ(tree.distinctCount, static_cast<std::int32_t>(tree.distinctValues.size()));
        // Ranks run from 0 to distinctCount - 1, and the largest of them is the tree's maxSymbol.
        ASSERT_EQ(tree.tree->maxSymbol, tree.distinctCount - 1);
        // Each level halves the rank interval.
        const int bound = static_cast<int>(std::ceil(std::log2(static_cast<double>(tree.distinctCount))));
        EXPECT_LE(depthOf(*tree.tree->root), bound);

        // Steps of 0.25 are exact in binary, so x hits every grid point from -3.5 to 3.5, both on
        // and between the half-integer values.
        for (double x = -3.5; x <= 3.5; x += 0.25) {
            // The expected rankBelow is the index of the largest distinct value strictly below x,
            // or -1 when there is none.
            int below = -1;
            for (int i = 0; i < tree.distinctCount; ++i) {
                if (tree.distinctValues[i] < x) below = i;
            }
            EXPECT_EQ(tree.rankBelow(x), below) << x;
            for (int l = 0; l < n; ++l) {
                for (int r = l; r < n; ++r) {
                    double W = 0.0;
                    double deviation = 0.0;
                    for (int i = l; i <= r; ++i) {
                        W += s.w[i];
                        deviation += s.w[i] * std::fabs(s.y[i] - x);
                    }
                    // A range of zero total weight must give a deviation of 0.
                    const double want = W > 0.0 ? deviation / W : 0.0;
                    EXPECT_NEAR(tree.absoluteErrorAround(l, r, x), want, 1e-12) << l << ".." << r << " x " << x;
                }
            }
        }
        // Reversed, past-the-end and negative bounds all give 0.
        EXPECT_EQ(tree.absoluteErrorAround(1, 0, 0.0), 0.0);
        EXPECT_EQ(tree.absoluteErrorAround(0, n, 0.0), 0.0);
        EXPECT_EQ(tree.rangeWeightedSum(-1, 0), 0.0);
        EXPECT_EQ(tree.rangeWeightedSum(0, n), 0.0);
    }
}

TEST(WaveletNode, RootOperationsMatchBruteForce) {
    std::mt19937 engine(5);
    std::uniform_int_distribution<int> size(1, 10);
    for (int trial = 0; trial < 300; ++trial) {
        const Sequence s = randomSequence(engine, size(engine));
        const int n = static_cast<int>(s.y.size());
        const WaveletTreeMAE tree = build(s.y, s.w);
        const WaveletNode* root = tree.tree->root.get();
        const int sigma = tree.distinctCount;
        std::vector<int> rank(n);
        for (int i = 0; i < n; ++i) {
            // Each element's rank is its index in distinctValues, found by exact equality because
            // every value here is a finite multiple of 0.5.
            rank[i] = static_cast<int>(std::find(tree.distinctValues.begin(), tree.distinctValues.end(), s.y[i]) -
                                       tree.distinctValues.begin());
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (int l = 0; l < n; ++l) {
            for (int r = l; r < n; ++r) {
                // Thresholds run from -1, below every rank, to sigma, above every rank, so both
                // the empty and the full selection are covered.
                for (int t = -1; t <= sigma; ++t) {
                    int count = 0;
                    double weight = 0.0;
                    double weightedSum = 0.0;
                    for (int i = l; i <= r; ++i) {
                        if (rank[i] <= t) {
                            ++count;
                            weight += s.w[i];
                            weightedSum += static_cast<double>(s.w[i]) * s.y[i];
                        }
                    }
                    EXPECT_EQ(WaveletNode::countLessEqual(root, l, r, t), count);
                    EXPECT_EQ(WaveletNode::weightLessEqual(root, l, r, t), weight);
                    EXPECT_EQ(WaveletNode::weightedSumLessEqual(root, l, r, t), weightedSum);
                }

                std::vector<int> sorted(rank.begin() + l, rank.begin() + r + 1);
                std::sort(sorted.begin(), sorted.end());
                const int m = r - l + 1;
                // k is 1-based: k = 1 is the smallest rank in the range, and k = 0 or k > m must
                // give -1.
                for (int k = 0; k <= m + 1; ++k) {
                    const int want = (k >= 1 && k <= m) ? sorted[k - 1] : -1;
                    EXPECT_EQ(WaveletNode::kthSmallest(root, l, r, k), want) << l << ".." << r << " k " << k;
                }

                double W = 0.0;
                for (int i = l; i <= r; ++i) W += s.w[i];
                // For each x below the range's weight, the quantile is the smallest rank whose
                // cumulative weight strictly exceeds x. Ranks {0, 1} with weights {0.5, 1} give 0
                // at x = 0.25 and 1 at x = 0.5.
                for (double x = 0.0; x < W; x += 0.25) {
                    int want = -1;
                    double cumulative = 0.0;
                    // A zero-weight rank leaves the cumulative weight unchanged, so it is never
                    // chosen.
                    for (int t = 0; t < sigma && want < 0; ++t) {
                        for (int i = l; i <= r; ++i) {
                            if (rank[i] == t) cumulative += s.w[i];
                        }
                        if (cumulative > x) want = t;
                    }
                    EXPECT_EQ(WaveletNode::weightedQuantile(root, l, r, x), want) << l << ".." << r << " x " << x;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Non-finite values and signed zeros

TEST(WaveletTreeMAE, NanValuesAreSafe) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 engine(9);
    std::uniform_int_distribution<int> pick(0, 5);
    std::vector<float> y;
    std::vector<float> w;
    for (int i = 0; i < 120; ++i) {
        const int p = pick(engine);
        // About one element in six is NaN. The others are 1 to 5, with weights from 0 to 2.5 in
        // steps of 0.5.
        y.push_back(p == 0 ? nan : static_cast<float>(p));
        w.push_back(static_cast<float>(pick(engine)) * 0.5f);
    }
    // Forces at least one NaN and at least one number, so there are at least two distinct values.
    y[0] = nan;
    y[1] = 3.0f;
    const WaveletTreeMAE tree = build(y, w);
    ASSERT_GE(tree.distinctCount, 2);
    // All NaN elements share a single rank, the last one.
    EXPECT_TRUE(std::isnan(tree.distinctValues.back()));
    EXPECT_EQ(std::count_if(tree.distinctValues.begin(), tree.distinctValues.end(), [](float v) { return std::isnan(v); }),
              1);
    // NaN sorts after every number.
    EXPECT_EQ(tree.rankBelow(std::numeric_limits<double>::quiet_NaN()), tree.distinctCount - 2);
    // Every range is answered without an out-of-range read (the sanitizer build checks this).
    const int n = static_cast<int>(y.size());
    // Strides of 3 and 5 sample the ranges; the results are discarded, and only the reads matter.
    for (int l = 0; l < n; l += 3) {
        for (int r = l; r < n; r += 5) {
            const WaveletQueryResult got = tree.query(l, r);
            (void)got;
            (void)tree.absoluteErrorAround(l, r, 2.0);
            (void)tree.absoluteErrorAround(l, r, std::numeric_limits<double>::quiet_NaN());
        }
    }
    // A range that ends before the first NaN is unaffected (later ranges see NaN through the
    // prefix differences).
    const WaveletTreeMAE small = build({1, 3, nan, nan}, {1, 1, 1, 1});
    EXPECT_EQ(small.query(0, 1).median, 2.0);
    EXPECT_EQ(small.query(0, 1).meanAbsoluteDeviation, 1.0);
    EXPECT_EQ(small.query(0, 1).weightedSum, 4.0);
}

// Like an ordered set filled in index order, the distinct value of an equivalence class is the
// first one seen; enough zeros that the sort's order among equal keys is not the input order.
TEST(WaveletTreeMAE, SignedZerosShareOneRankAndKeepTheFirstSeen) {
    std::mt19937 engine(13);
    for (const bool negativeFirst : {true, false}) {
        // The first element's sign decides which zero the tree must keep.
        std::vector<float> y{negativeFirst ? -0.0f : 0.0f};
        // Half the draws are -0, a quarter are +0 and a quarter are 1.
        for (int i = 0; i < 200; ++i) y.push_back(engine() % 2 ? -0.0f : (engine() % 2 ? 0.0f : 1.0f));
        const WaveletTreeMAE tree = build(y, std::vector<float>(y.size(), 1.0f));
        // -0 and +0 compare equal, so together with 1 there are exactly two distinct values.
        ASSERT_EQ(tree.distinctCount, 2);
        EXPECT_EQ(std::signbit(tree.distinctValues[0]), negativeFirst);
        // 0.0 equals -0.0, so this passes for either sign; the sign itself is checked next.
        EXPECT_EQ(tree.query(0, 0).median, 0.0);
        EXPECT_EQ(std::signbit(tree.query(0, 0).median), negativeFirst);
    }
}

}  // namespace
