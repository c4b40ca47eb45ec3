// The wavelet tree and its cursors against a plain reference built from the definitions: every
// node holds its elements as a list, ranks are counted element by element, prefix sums are
// running sums, and the "rank ≤ t" sums recurse node by node. The answers must agree to the
// bit, since the splitter's scores and the trees built from them depend on every last bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/WaveletPath.hpp"
#include "core/maths/WaveletTree.hpp"

namespace {

using mrv::WaveletCursor;
using mrv::WaveletNode;
using mrv::WaveletQueryResult;
using mrv::WaveletTreeMAE;

// Compares the object bytes rather than using ==, so 0.0 and -0.0 count as different and a NaN
// matches a NaN with the same bits; floats passed in are widened to double first, which keeps the
// sign of zero.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// ---------------------------------------------------------------------------------------------
// Reference

struct RefNode {
    // The inclusive range of ranks this node covers; a leaf has lo == hi.
    int lo = 0;
    int hi = 0;
    std::vector<int> ranks;  // the node's elements in their parent's order
    // Parallel to ranks: weights[j] and products[j] belong to the element ranks[j].
    std::vector<double> weights;
    std::vector<double> products;
    // Both children stay null at a leaf and at an empty node.
    std::unique_ptr<RefNode> left;
    std::unique_ptr<RefNode> right;

    // Rounds down, so for lo 0 and hi 3 mid is 1: ranks 0 and 1 go left, 2 and 3 go right.
    int mid() const { return lo + (hi - lo) / 2; }
    bool goesLeft(int j) const { return ranks[j] <= mid(); }
    // Of the first j elements, how many go left.
    int leftRank(int j) const {
        // j runs from 0 to ranks.size(); j = 0 gives 0 and j = size gives the whole left count.
        int count = 0;
        for (int i = 0; i < j; ++i) count += goesLeft(i) ? 1 : 0;
        return count;
    }
    double weightPrefix(int j) const {
        // Summed strictly from the first element on, one addition at a time, so the rounding
        // follows a fixed order that the bit-level comparisons rely on.
        double sum = 0.0;
        for (int i = 0; i < j; ++i) sum = sum + weights[i];
        return sum;
    }
    double productPrefix(int j) const {
        double sum = 0.0;
        for (int i = 0; i < j; ++i) sum = sum + products[i];
        return sum;
    }
    // The running weight of the left-going elements, a right-going one adding 0.
    double leftWeight(int j) const {
        // Adds 0.0 for right-going elements instead of skipping them, keeping the same chain of
        // additions as a running sum over every position.
        double sum = 0.0;
        for (int i = 0; i < j; ++i) sum = sum + (goesLeft(i) ? weights[i] : 0.0);
        return sum;
    }
};

// Each node keeps copies of its elements, then splits them into children by rank <= mid while
// keeping their parent order, so positions within a child are the stable order of the elements
// sent there.
std::unique_ptr<RefNode> buildRef(const std::vector<int>& ranks, const std::vector<double>& weights,
                                  const std::vector<double>& products, int lo, int hi) {
    auto node = std::make_unique<RefNode>();
    node->lo = lo;
    node->hi = hi;
    node->ranks = ranks;
    node->weights = weights;
    node->products = products;
    // Recursion stops at an empty node or a single rank, so children exist only where a node has
    // elements and more than one rank.
    if (ranks.empty() || lo == hi) return node;
    std::vector<int> rl, rr;
    std::vector<double> wl, wr, pl, pr;
    for (std::size_t j = 0; j < ranks.size(); ++j) {
        const bool left = ranks[j] <= node->mid();
        (left ? rl : rr).push_back(ranks[j]);
        (left ? wl : wr).push_back(weights[j]);
        (left ? pl : pr).push_back(products[j]);
    }
    // The left child covers lo..mid and the right child mid+1..hi, the same halves goesLeft uses.
    node->left = buildRef(rl, wl, pl, lo, node->mid());
    node->right = buildRef(rr, wr, pr, node->mid() + 1, hi);
    return node;
}

struct RefTotals {
    int count = 0;
    double weight = 0.0;
    double weightedSum = 0.0;
};

// Totals over positions l..r of this node for elements with rank <= t. All ranks fit when t >= hi,
// so prefix differences answer directly; none fit when t < lo. Otherwise the range maps into each
// child: for l = 2, r = 5 with leftRank(2) = 1 and leftRank(6) = 3, the left child gets 1..2 and
// the right child 1..3.
RefTotals refTotals(const RefNode& node, int l, int r, int t) {
    // Coming before any child access, this check also covers empty nodes, which never receive a
    // non-empty range.
    if (r < l || t < node.lo) return {};
    if (t >= node.hi) {
        return {r - l + 1, node.weightPrefix(r + 1) - node.weightPrefix(l),
                node.productPrefix(r + 1) - node.productPrefix(l)};
    }
    const int a = node.leftRank(l);
    const int b = node.leftRank(r + 1);
    const RefTotals right = refTotals(*node.right, l - a, r - b, t);
    const RefTotals left = refTotals(*node.left, a, b - 1, t);
    // The weights add left first; changing the order could change the last bit.
    return {right.count + left.count, left.weight + right.weight, left.weightedSum + right.weightedSum};
}

// Descends to the rank at which the cumulative weight of range l..r first exceeds x. For ranks 0,
// 1 and 2 of weight 1 each and x = 1.5: the root's left weight is 2, so it goes left; there the
// left weight is 1, so it goes right with x = 0.5 and stops at rank 1.
int refQuantile(const RefNode* node, int l, int r, double x) {
    while (r >= l) {
        if (node->lo == node->hi) return node->lo;
        const int a = node->leftRank(l);
        const int b = node->leftRank(r + 1);
        const double d = node->leftWeight(r + 1) - node->leftWeight(l);
        // Going right subtracts the left weight, so x stays relative to the remaining elements.
        if (x < d) {
            node = node->left.get();
            l = a;
            r = b - 1;
        } else {
            node = node->right.get();
            l -= a;
            r -= b;
            x = x - d;
        }
    }
    // Reached only when the range turns empty, for instance when zero weights leave x not below d
    // and no element goes right.
    return -1;
}

// The definitions of the weighted median query, with every search a scan.
struct Reference {
    // distinct is sorted by NanLastLess, and ranks holds each value's index into it.
    std::vector<float> values;
    std::vector<double> weights;
    std::vector<float> distinct;
    std::vector<int> ranks;
    std::unique_ptr<RefNode> root;

    // Distinct values are found by a quadratic scan; equality means neither value is NanLastLess
    // than the other. No two kept values are equivalent, so the unstable sort still gives a single
    // order.
    Reference(const std::vector<float>& y, const std::vector<float>& w) : values(y) {
        for (float v : w) weights.push_back(static_cast<double>(v));
        for (std::size_t i = 0; i < y.size(); ++i) {
            bool seen = false;
            for (float d : distinct) seen = seen || (!mrv::NanLastLess{}(d, y[i]) && !mrv::NanLastLess{}(y[i], d));
            if (!seen) distinct.push_back(y[i]);  // the first seen of equal values stays
        }
        std::sort(distinct.begin(), distinct.end(), mrv::NanLastLess{});
        std::vector<double> products;
        // A value's rank is the count of distinct values below it. The scan stops because an
        // equivalent of y[i] is in distinct. Two floats multiply exactly in double, so products
        // carry no rounding.
        for (std::size_t i = 0; i < y.size(); ++i) {
            int rank = 0;
            while (mrv::NanLastLess{}(distinct[rank], y[i])) ++rank;
            ranks.push_back(rank);
            products.push_back(static_cast<double>(y[i]) * weights[i]);
        }
        // An empty input leaves root null; query rejects every range first, since r >= n() holds
        // for n() = 0.
        if (!y.empty()) root = buildRef(ranks, weights, products, 0, static_cast<int>(distinct.size()) - 1);
    }

    int n() const { return static_cast<int>(values.size()); }
    // The largest rank whose value is strictly below x, or -1 if there is none.
    int rankBelow(double x) const {
        int below = -1;
        for (int i = 0; i < static_cast<int>(distinct.size()); ++i)
            if (mrv::NanLastLess{}(static_cast<double>(distinct[i]), x)) below = i;
        return below;
    }
    // The largest rank whose value is at or below x, or -1 if every value is above x.
    int rankAtOrBelow(double x) const {
        int atOrBelow = -1;
        for (int i = 0; i < static_cast<int>(distinct.size()); ++i)
            if (!mrv::NanLastLess{}(x, static_cast<double>(distinct[i]))) atOrBelow = i;
        return atOrBelow;
    }
    // The k-th smallest rank of the range (k from 1), from the sorted ranks.
    int kth(int l, int r, int k) const {
        std::vector<int> sorted(ranks.begin() + l, ranks.begin() + r + 1);
        std::sort(sorted.begin(), sorted.end());
        return sorted[k - 1];
    }
    double rangeSum(int l, int r) const { return root->productPrefix(r + 1) - root->productPrefix(l); }
    // Weighted mean absolute deviation around x. Values below x add w(x - y), values above add wy
    // - wx through the weight wA strictly above x, and values equal to x add nothing. With nothing
    // at or below x, every weight counts as above. The grouping of the additions fixes the
    // rounding the tree must match.
    double deviation(int l, int r, double x, double W) const {
        const int a = rankBelow(x);
        const RefTotals below = a >= 0 ? refTotals(*root, l, r, a) : RefTotals{};
        const int e = rankAtOrBelow(x);
        double wA = W;
        double sLE = 0.0;
        if (e >= 0) {
            const RefTotals atOrBelow = refTotals(*root, l, r, e);
            wA = W - atOrBelow.weight;
            sLE = atOrBelow.weightedSum;
        }
        return (((below.weight * x - below.weightedSum) + (rangeSum(l, r) - sLE)) - wA * x) / W;
    }

    WaveletQueryResult query(int l, int r) const {
        // An invalid range, and a range whose total weight is zero or negative, give the default
        // result.
        if (l < 0 || r < l || r >= n()) return {};
        const double W = root->weightPrefix(r + 1) - root->weightPrefix(l);
        if (W <= 0.0) return {};
        const double half = W * 0.5;
        const int t = refQuantile(root.get(), l, r, half);
        if (t < 0) return {};
        WaveletQueryResult out;
        double d = distinct[t];
        // When the weight strictly below rank t equals half within 1e-12, the median is the mean
        // of the largest value below and distinct[t]. Values 1 and 2 with weights 1 and 1 give W =
        // 2, t = 1 and a before weight of 1, so the median is 1.5 and lastBelowIndex is 0.
        if (t > 0) {
            const RefTotals before = refTotals(*root, l, r, t - 1);
            out.lastBelowIndex = before.count > 0 ? before.count - 1 : 0;
            if (std::fabs(before.weight - half) <= 1e-12 && before.count > 0)
                d = (static_cast<double>(distinct[kth(l, r, before.count)]) + d) * 0.5;
        }
        // Taken from the final median, which may be a midpoint, so weightedSumBelow covers values
        // strictly below it.
        const int b = rankBelow(d);
        out.median = d;
        out.weightedSumBelow = b >= 0 ? refTotals(*root, l, r, b).weightedSum : 0.0;
        out.weightedSum = rangeSum(l, r);
        out.count = r - l + 1;
        out.meanAbsoluteDeviation = deviation(l, r, d, W);
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// Random data

enum class Values { FewLevels, SignedZeros, Continuous, WideMagnitudes };
// Tiny weights are 1e-13 or 2e-13, which sit on the scale of the 1e-12 tie tolerance.
enum class Weights { Ones, WithZeros, Uneven, SomeNegative, Tiny };

struct DataCase {
    std::string name;
    Values values;
    Weights weights;
};

// Lets gtest print the parameter by its name.
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

struct Sequence {
    std::vector<float> y;
    std::vector<float> w;
};

Sequence randomSequence(std::mt19937& engine, const DataCase& c, int n) {
    // The top level is drawn once per sequence, from 1 to 6, so FewLevels uses between 2 and 7
    // values.
    std::uniform_int_distribution<int> level(0, 1 + static_cast<int>(engine() % 6));
    std::uniform_int_distribution<int> small(0, 3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uneven(0.0f, 3.0f);
    Sequence s;
    for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        switch (c.values) {
            case Values::FewLevels: v = 0.5f * static_cast<float>(level(engine)); break;
            // One in four values is 1; the others are -0.0 or 0.0 with equal odds, from a second
            // draw.
            case Values::SignedZeros: v = small(engine) == 0 ? 1.0f : (small(engine) < 2 ? -0.0f : 0.0f); break;
            case Values::Continuous: v = normal(engine); break;
            case Values::WideMagnitudes: v = std::ldexp(normal(engine), static_cast<int>(engine() % 80) - 40); break;
        }
        float u = 1.0f;
        switch (c.weights) {
            case Weights::Ones: u = 1.0f; break;
            // small % 3 maps 0..3 to 0, 1, 2, 0, so half the weights are zero.
            case Weights::WithZeros: u = static_cast<float>(small(engine) % 3); break;
            case Weights::Uneven: u = uneven(engine); break;
            case Weights::SomeNegative: u = small(engine) == 0 ? -1.0f : static_cast<float>(1 + small(engine)); break;
            case Weights::Tiny: u = small(engine) < 2 ? 1e-13f : 2e-13f; break;
        }
        s.y.push_back(v);
        s.w.push_back(u);
    }
    return s;
}

// Doubles are compared by their bits and integers exactly, each failure tagged with where.
void expectSameResult(const WaveletQueryResult& got, const WaveletQueryResult& want, const std::string& where) {
    EXPECT_PRED2(sameBits, got.median, want.median) << where;
    EXPECT_PRED2(sameBits, got.weightedSumBelow, want.weightedSumBelow) << where;
    EXPECT_PRED2(sameBits, got.weightedSum, want.weightedSum) << where;
    EXPECT_EQ(got.lastBelowIndex, want.lastBelowIndex) << where;
    EXPECT_EQ(got.count, want.count) << where;
    EXPECT_PRED2(sameBits, got.meanAbsoluteDeviation, want.meanAbsoluteDeviation) << where;
}

std::string rangeName(int trial, int l, int r) {
    return "trial " + std::to_string(trial) + " range " + std::to_string(l) + ".." + std::to_string(r);
}

class WaveletReference : public ::testing::TestWithParam<DataCase> {};

// Rank at every position of every node, and the "rank ≤ t", k-th smallest and weighted
// quantile walks from the root for every range.
TEST_P(WaveletReference, NodeOperationsMatchToTheBit) {
    std::mt19937 engine(101);
    for (int trial = 0; trial < 60; ++trial) {
        const Sequence s = randomSequence(engine, GetParam(), 1 + static_cast<int>(engine() % 24));
        const WaveletTreeMAE tree(arma::Row<float>(s.y), arma::Row<float>(s.w));
        const Reference ref(s.y, s.w);
        ASSERT_EQ(tree.distinctCount, static_cast<int>(ref.distinct.size()));

        // Walks the tree and the reference in step with an explicit stack, checking that the rank
        // ranges agree at each pair.
        std::vector<std::pair<const WaveletNode*, const RefNode*>> pending{{tree.tree->root.get(), ref.root.get()}};
        while (!pending.empty()) {
            const auto [node, refNode] = pending.back();
            pending.pop_back();
            ASSERT_EQ(node->lo, refNode->lo);
            ASSERT_EQ(node->hi, refNode->hi);
            const int m = static_cast<int>(refNode->ranks.size());
            // Leaves and empty nodes have no reference children, so they are not descended.
            if (m == 0 || node->lo == node->hi) continue;
            // j goes up to m so that the end position, the node's full count, is checked too.
            for (int j = 0; j <= m; ++j) {
                ASSERT_EQ(node->leftRank(j), refNode->leftRank(j)) << "position " << j;
                // The left child's prefix weight stands for the node's running left weight.
                EXPECT_PRED2(sameBits, node->leftPrefixWeight(node->leftRank(j)), refNode->leftWeight(j))
                    << "position " << j;
            }
            pending.push_back({node->left.get(), refNode->left.get()});
            pending.push_back({node->right.get(), refNode->right.get()});
        }

        const WaveletNode* root = tree.tree->root.get();
        const int n = ref.n();
        for (int l = 0; l < n; ++l) {
            for (int r = l; r < n; ++r) {
                const std::string where = rangeName(trial, l, r);
                // t = -1 selects nothing and t = distinctCount is past the top rank, which covers
                // both early exits.
                for (int t = -1; t <= tree.distinctCount; ++t) {
                    const RefTotals want = refTotals(*ref.root, l, r, t);
                    EXPECT_EQ(WaveletNode::countLessEqual(root, l, r, t), want.count) << where << " t " << t;
                    EXPECT_PRED2(sameBits, WaveletNode::weightLessEqual(root, l, r, t), want.weight) << where;
                    EXPECT_PRED2(sameBits, WaveletNode::weightedSumLessEqual(root, l, r, t), want.weightedSum) << where;
                }
                for (int k = 1; k <= r - l + 1; ++k) EXPECT_EQ(WaveletNode::kthSmallest(root, l, r, k), ref.kth(l, r, k)) << where;
                const double W = ref.root->weightPrefix(r + 1) - ref.root->weightPrefix(l);
                // -1 and W are the edges where the walk goes all left, or reaches the top rank or
                // an empty range.
                for (const double x : {-1.0, 0.0, W * 0.25, W * 0.5, W}) {
                    EXPECT_EQ(WaveletNode::weightedQuantile(root, l, r, x), refQuantile(ref.root.get(), l, r, x)) << where;
                }
            }
        }
    }
}

// Every field of the median query, fresh and through cursors that follow a threshold sweep
// (prefixes growing at the end, suffixes shrinking at the start, with gaps) or move both ends
// forward by steps of any size, sometimes backwards or outside the sequence.
TEST_P(WaveletReference, QueriesAndCursorsMatchToTheBit) {
    std::mt19937 engine(202);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 1 + static_cast<int>(engine() % 40);
        const Sequence s = randomSequence(engine, GetParam(), n);
        const WaveletTreeMAE tree(arma::Row<float>(s.y), arma::Row<float>(s.w));
        const Reference ref(s.y, s.w);

        for (int l = 0; l < n; ++l)
            for (int r = l; r < n; ++r) expectSameResult(tree.query(l, r), ref.query(l, r), rangeName(trial, l, r));

        WaveletCursor prefix(tree);
        WaveletCursor suffix(tree);
        // Both cursors carry their state from one sweep to the next, so each sweep starts at a
        // position unrelated to where the last one stopped.
        for (int sweep = 0; sweep < 3; ++sweep) {
            const int start = static_cast<int>(engine() % n);
            const int end = start + static_cast<int>(engine() % (n - start));
            // When end equals start the sweep makes no queries.
            for (int i = start + 1; i <= end; ++i) {
                if (engine() % 4 == 0) continue;  // a position the sweep skips
                expectSameResult(prefix.query(start, i - 1), ref.query(start, i - 1), rangeName(trial, start, i - 1));
                expectSameResult(suffix.query(i, end), ref.query(i, end), rangeName(trial, i, end));
            }
        }

        WaveletCursor roaming(tree);
        int l = 0;
        int r = 0;
        // Roughly 40% of steps extend r, 30% advance l (which can leave l > r), 10% jump r by up
        // to 89, and 20% pick l in -1..n with r in l-1..l+2. Empty, negative and past-the-end
        // ranges must all give the default result.
        for (int step = 0; step < 4 * n; ++step) {
            const unsigned move = engine() % 10;
            if (move < 4) {
                ++r;
            } else if (move < 7) {
                ++l;
            } else if (move == 7) {
                r += static_cast<int>(engine() % 90);  // beyond what a cursor reuses
            } else {
                l = static_cast<int>(engine() % (n + 2)) - 1;
                r = l + static_cast<int>(engine() % 4) - 1;
            }
            // An r of exactly n passes through as an out-of-range query; only a larger r restarts
            // at 0..0.
            if (r > n) {
                l = 0;
                r = 0;
            }
            expectSameResult(roaming.query(l, r), ref.query(l, r), rangeName(trial, l, r));
        }
    }
}

// Sequences long enough that the ranks come from the radix sort, infinities among them: the
// same distinct values (the first seen of equal ones) and ranks, and the same whole-range answer.
TEST_P(WaveletReference, LongSequencesRankAsTheReference) {
    std::mt19937 engine(7);
    // 255 and 256 lie on either side of a power of two.
    for (const int n : {255, 256, 1000, 4000}) {
        Sequence s = randomSequence(engine, GetParam(), n);
        // The whole-range answer is checked first on the sequence as drawn, before any infinities
        // go in.
        const WaveletTreeMAE plain(arma::Row<float>(s.y), arma::Row<float>(s.w));
        expectSameResult(plain.query(0, n - 1), Reference(s.y, s.w).query(0, n - 1), "n " + std::to_string(n));
        // Positions 1 and n / 2 differ for every n used, so one +infinity and one -infinity are
        // both present.
        s.y[1] = std::numeric_limits<float>::infinity();
        s.y[n / 2] = -std::numeric_limits<float>::infinity();
        const WaveletTreeMAE tree(arma::Row<float>(s.y), arma::Row<float>(s.w));
        const Reference ref(s.y, s.w);
        ASSERT_EQ(tree.distinctCount, static_cast<int>(ref.distinct.size())) << "n " << n;
        for (std::size_t k = 0; k < ref.distinct.size(); ++k) {
            ASSERT_PRED2(sameBits, tree.distinctValues[k], ref.distinct[k]) << "n " << n << " rank " << k;
        }
        for (int i = 0; i < n; ++i) ASSERT_EQ(tree.ranks[static_cast<std::size_t>(i)], ref.ranks[i]) << "n " << n;
    }
}

// Each case's name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Data, WaveletReference,
    ::testing::Values(DataCase{"FewLevelsUnitWeights", Values::FewLevels, Weights::Ones},
                      DataCase{"FewLevelsZeroWeights", Values::FewLevels, Weights::WithZeros},
                      DataCase{"FewLevelsTinyWeights", Values::FewLevels, Weights::Tiny},
                      DataCase{"SignedZerosUnitWeights", Values::SignedZeros, Weights::Ones},
                      DataCase{"SignedZerosNegativeWeights", Values::SignedZeros, Weights::SomeNegative},
                      DataCase{"ContinuousUnitWeights", Values::Continuous, Weights::Ones},
                      DataCase{"ContinuousUnevenWeights", Values::Continuous, Weights::Uneven},
                      DataCase{"ContinuousNegativeWeights", Values::Continuous, Weights::SomeNegative},
                      DataCase{"WideMagnitudesUnevenWeights", Values::WideMagnitudes, Weights::Uneven},
                      DataCase{"WideMagnitudesZeroWeights", Values::WideMagnitudes, Weights::WithZeros}),
    [](const auto& info) { return info.param.name; });

}  // namespace
