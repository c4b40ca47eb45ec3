#include "core/maths/WaveletPath.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

namespace {

// Ends that moved further than this are cheaper to walk afresh than to bring up to date.
constexpr std::int64_t kMaxReusedMoves = 64;
constexpr double kTieTolerance = 1e-12;

}  // namespace

// ---------------------------------------------------------------------------------------------
// WaveletPath

inline void WaveletPath::enter(Level& level, const WaveletNode& node, std::int32_t l, std::int32_t r) {
    level.node = &node;
    level.lo = node.lo;
    level.hi = node.hi;
    level.mid = node.lo < node.hi ? static_cast<std::int32_t>(node.lo + (static_cast<std::int64_t>(node.hi) - node.lo) / 2)
                                  : node.lo;
    level.l = l;
    level.r = r;
}

void WaveletPath::start(const WaveletNode& root, std::int32_t l, std::int32_t r) {
    enter(levels[0], root, l, r);
    depth = 0;
}

// d as WaveletNode::weightedQuantile computes it; the left totals as a "rank ≤ s" walk reads
// them from the left child's own prefix sums (d is that weight).
inline void WaveletPath::read(Level& level) {
    const WaveletNode& node = *level.node;
    level.d = node.leftPrefixWeight(level.b) - node.leftPrefixWeight(level.a);
    if (level.a < level.b) {
        const std::span<const double> sums = node.left->weightedSumPrefix;
        level.leftCount = level.b - level.a;
        level.leftWeight = level.d;
        level.leftWeightedSum = sums[level.b] - sums[level.a];
    } else {
        level.leftCount = 0;
        level.leftWeight = 0.0;
        level.leftWeightedSum = 0.0;
    }
    level.stale = false;
}

// The element sits at the end of the range in every node of the path that holds its rank: it
// goes on down while its side is the path's.
inline void WaveletPath::add(std::int32_t rank) {
    for (int k = 0;; ++k) {
        Level& level = levels[k];
        ++level.r;
        if (k == depth) return;
        if (rank <= level.mid) {
            ++level.b;
            level.stale = true;
            if (level.right) return;
        } else if (!level.right) {
            return;
        }
    }
}

inline void WaveletPath::drop(std::int32_t rank) {
    for (int k = 0;; ++k) {
        Level& level = levels[k];
        ++level.l;
        if (k == depth) return;
        if (rank <= level.mid) {
            ++level.a;
            level.stale = true;
            if (level.right) return;
        } else if (!level.right) {
            return;
        }
    }
}

// WaveletNode::weightedQuantile from levels[k] down, recording every level.
inline std::int32_t WaveletPath::walkFrom(int k, double x) {
    for (;; ++k) {
        Level& level = levels[k];
        if (level.r < level.l || level.lo == level.hi) {
            depth = k;
            return level.r < level.l ? -1 : level.lo;
        }
        const WaveletNode& node = *level.node;
        level.a = node.leftRank(level.l);
        level.b = node.leftRank(level.r + 1);
        read(level);
        level.right = !(x < level.d);
        if (level.right) {
            enter(levels[k + 1], *node.right, level.l - level.a, level.r - level.b);
            x = x - level.d;
        } else {
            enter(levels[k + 1], *node.left, level.a, level.b - 1);
        }
    }
}

// The recorded levels decide again with their current d; the first whose direction changes
// (or whose range ran empty) ends the reuse.
[[gnu::always_inline]] inline std::int32_t WaveletPath::descend(double x) {
    const int recorded = depth;
    for (int k = 0; k < recorded; ++k) {
        Level& level = levels[k];
        if (level.r < level.l) {
            depth = k;
            return -1;
        }
        if (level.stale) read(level);
        const bool right = !(x < level.d);
        if (right != level.right) {
            level.right = right;
            if (right) {
                enter(levels[k + 1], *level.node->right, level.l - level.a, level.r - level.b);
                x = x - level.d;
            } else {
                enter(levels[k + 1], *level.node->left, level.a, level.b - 1);
            }
            return walkFrom(k + 1, x);
        }
        if (right) x = x - level.d;
    }
    return walkFrom(recorded, x);
}

// A "rank ≤ s" sum is the left child's sum plus the right child's at every node of its walk,
// added from the bottom up: acc is the node's below the level, which adds its left totals (a
// right turn) or the right child's 0 (a left turn). Both sums are formed and one is kept, so
// that the fold does not branch on the turns.
inline WaveletPath::Totals WaveletPath::foldStep(const Level& level, const Totals& acc) {
    const double rightWeight = level.leftWeight + acc.weight;
    const double rightSum = level.leftWeightedSum + acc.weightedSum;
    const double leftWeight = acc.weight + 0.0;
    const double leftSum = acc.weightedSum + 0.0;
    return {acc.count + (level.right ? level.leftCount : 0), level.right ? rightWeight : leftWeight,
            level.right ? rightSum : leftSum};
}

inline WaveletPath::Totals WaveletPath::foldFrom(Totals acc, int k) const {
    for (int j = k - 1; j >= 0; --j) acc = foldStep(levels[j], acc);
    return acc;
}

// s's own walk follows the path (s ≤ the found rank t) until s reaches the top of a node's
// interval or leaves the path to the left; only the rest of it is new.
WaveletPath::Totals WaveletPath::totalsAt(std::int32_t s) const {
    for (int k = 0; k < depth; ++k) {
        const Level& level = levels[k];
        if (s < level.lo) return foldFrom({}, k);
        if (s >= level.hi) return foldFrom(level.node->fullTotals(level.l, level.r), k);
        if (level.right && s <= level.mid) {
            // The right child adds 0: its ranks are all above s.
            const Totals below = WaveletNode::totalsLessEqual(*level.node->left, level.a, level.b - 1, s);
            return foldFrom({below.count, below.weight + 0.0, below.weightedSum + 0.0}, k);
        }
    }
    const Level& end = levels[depth];
    return foldFrom(s < end.lo || end.r < end.l ? Totals{} : end.node->fullTotals(end.l, end.r), depth);
}

// t − 1's walk leaves the path at the deepest right turn (t is the lowest rank of the right
// child there), where it takes the left child's totals; t's walk stops at the first node whose
// top rank is t, the one after the deepest left turn, whose totals are that turn's left totals
// (or the root's own). Both then fold up the levels above, side by side.
[[gnu::always_inline]] inline void WaveletPath::totalsBelowAndAt(std::int32_t t, Totals& below, Totals& at) const {
    const int deepest = depth - 1;
    int lastRight = -1;
    int lastLeft = -1;
    if (deepest >= 0) {
        const bool deepestRight = levels[deepest].right;
        int k = deepest;
        while (k >= 0 && levels[k].right == deepestRight) --k;
        lastRight = deepestRight ? deepest : k;
        lastLeft = deepestRight ? k : deepest;
    }
    Totals atAcc;
    if (lastLeft < 0) {
        atAcc = levels[0].node->fullTotals(levels[0].l, levels[0].r);
    } else {
        const Level& turn = levels[lastLeft];
        atAcc = {turn.leftCount, turn.leftWeight, turn.leftWeightedSum};
    }
    const bool wantBelow = t > 0 && lastRight >= 0;
    Totals belowAcc{};
    if (wantBelow) {
        const Level& turn = levels[lastRight];
        belowAcc = {turn.leftCount, turn.leftWeight + 0.0, turn.leftWeightedSum + 0.0};
    }
    // The level sequences differ only below the shallower start, where one sum folds alone.
    int k = std::max(lastLeft, wantBelow ? lastRight : -1) - 1;
    for (; k >= 0 && k >= std::min(lastLeft, lastRight); --k) {
        if (k < lastLeft) atAcc = foldStep(levels[k], atAcc);
        if (wantBelow && k < lastRight) belowAcc = foldStep(levels[k], belowAcc);
    }
    if (wantBelow) {
        for (; k >= 0; --k) {
            atAcc = foldStep(levels[k], atAcc);
            belowAcc = foldStep(levels[k], belowAcc);
        }
        below = belowAcc;
    } else {
        for (; k >= 0; --k) atAcc = foldStep(levels[k], atAcc);
    }
    at = atAcc;
}

// The largest rank in the deepest non-empty left side the path passed on its right.
inline std::int32_t WaveletPath::largestRankBelow() const {
    for (int k = depth - 1; k >= 0; --k) {
        const Level& level = levels[k];
        if (level.right && level.a < level.b) {
            // WaveletNode::kthSmallest for the last of them: the side that holds the largest.
            const WaveletNode* node = level.node->left.get();
            std::int32_t l = level.a;
            std::int32_t r = level.b - 1;
            while (node->lo != node->hi) {
                const std::int32_t a = node->leftRank(l);
                const std::int32_t b = node->leftRank(r + 1);
                if (b - a < r - l + 1) {
                    node = node->right.get();
                    l -= a;
                    r -= b;
                } else {
                    node = node->left.get();
                    l = a;
                    r = b - 1;
                }
            }
            return node->lo;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// WaveletTreeMAE::queryAlong, here with the walk it drives so that the walk's steps inline into it

// The searches below, over distinctValues[from .. to − 1] when the bounds show the answer lies
// there: the same first index as a search of the whole sequence.
inline std::int32_t WaveletTreeMAE::rankBelowNear(double x, std::int32_t from, std::int32_t to) const {
    const auto less = [](float v, double y) { return NanLastLess{}(static_cast<double>(v), y); };
    const auto begin = distinctValues.begin();
    if (from < 1 || to < from || to >= distinctCount || !less(distinctValues[from - 1], x) ||
        less(distinctValues[to], x)) {
        return rankBelow(x);
    }
    return static_cast<std::int32_t>(std::lower_bound(begin + from, begin + to, x, less) - begin) - 1;
}

inline std::int32_t WaveletTreeMAE::rankAtOrBelowNear(double x, std::int32_t from, std::int32_t to) const {
    const auto less = [](double y, float v) { return NanLastLess{}(y, static_cast<double>(v)); };
    const auto begin = distinctValues.begin();
    if (from < 1 || to < from || to >= distinctCount || less(x, distinctValues[from - 1]) ||
        !less(x, distinctValues[to])) {
        return rankAtOrBelow(x);
    }
    return static_cast<std::int32_t>(std::upper_bound(begin + from, begin + to, x, less) - begin) - 1;
}

// Cloned for processors with a popcount instruction: the rank lookups of the walk it inlines are
// most of an absolute-error fit, and the portable popcount costs a dozen instructions each.
[[gnu::target_clones("popcnt", "default")]]
WaveletQueryResult WaveletTreeMAE::queryAlong(WaveletPath& path, std::int32_t l, std::int32_t r) const {
    const double W = prefixWeight[r + 1] - prefixWeight[l];
    if (W <= 0.0) return {};
    const double half = W * 0.5;

    const std::int32_t t = path.descend(half);
    if (t < 0 || t >= distinctCount) return {};

    WaveletQueryResult result;
    double d = static_cast<double>(distinctValues[t]);
    std::int32_t neighbour = -1;
    Totals beforeT{};  // rank ≤ t − 1
    Totals atT{};      // rank ≤ t
    path.totalsBelowAndAt(t, beforeT, atT);
    if (t > 0) {
        const std::int32_t g = beforeT.count;
        result.lastBelowIndex = g > 0 ? g - 1 : 0;
        if (std::fabs(beforeT.weight - half) <= kTieTolerance && g > 0) {
            const std::int32_t p = path.largestRankBelow();  // the g-th smallest rank of the range
            if (p >= 0 && p < distinctCount) {
                d = (static_cast<double>(distinctValues[p]) + d) * 0.5;
                neighbour = p;
            }
        }
    }

    // The distinct values strictly ascend, so for d = distinctValues[t] the searches would land
    // on t − 1 and t; an averaged median lies between its two values, so the searches start
    // between their ranks.
    const bool averaged = neighbour >= 0;
    const std::int32_t below = averaged ? rankBelowNear(d, neighbour + 1, t) : t - 1;
    const std::int32_t atOrBelow = averaged ? rankAtOrBelowNear(d, neighbour + 1, t) : t;
    // Each descent depends only on its rank, so one already made is reused as is; those at or
    // below t share the quantile descent's levels.
    const WaveletNode& root = *tree->root;
    const auto totalsAt = [&](std::int32_t rank) -> Totals {
        if (rank < 0) return {};
        if (t > 0 && rank == t - 1) return beforeT;
        if (rank == t) return atT;
        return rank < t ? path.totalsAt(rank) : WaveletNode::totalsLessEqual(root, l, r, rank);
    };
    const Totals belowTotals = totalsAt(below);
    const Totals atOrBelowTotals = atOrBelow == below ? belowTotals : totalsAt(atOrBelow);

    result.median = d;
    result.weightedSumBelow = below >= 0 ? belowTotals.weightedSum : 0.0;
    result.meanAbsoluteDeviation = absoluteErrorFrom(l, r, d, W, below, belowTotals, atOrBelow, atOrBelowTotals);
    result.weightedSum = rangeWeightedSum(l, r);
    result.count = r - l + 1;
    return result;
}

// ---------------------------------------------------------------------------------------------
// WaveletCursor

WaveletCursor::WaveletCursor(const WaveletTreeMAE& tree_) : tree(&tree_) {}

WaveletQueryResult WaveletCursor::query(std::int32_t l, std::int32_t r) {
    if (!tree->tree || !tree->validRange(l, r) || tree->distinctCount <= 0) return {};
    const std::int64_t moves = (static_cast<std::int64_t>(l) - first) + (static_cast<std::int64_t>(r) - last);
    if (!walking || l < first || r < last || moves > kMaxReusedMoves) {
        path.start(*tree->tree->root, l, r);
        first = l;
        last = r;
        walking = true;
    } else {
        // Grow first, so that the range never runs empty on the way.
        while (last < r) path.add(tree->ranks[static_cast<std::size_t>(++last)]);
        while (first < l) path.drop(tree->ranks[static_cast<std::size_t>(first++)]);
    }
    return tree->queryAlong(path, l, r);
}

}  // namespace mrv
