#include "core/maths/WaveletTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

namespace {

constexpr double kTieTolerance = 1e-12;
constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
// Levels below a node: its rank interval (at most 2^32 ranks) halves at each one.
constexpr int kMaxDepth = 34;

// In 64 bits: lo and hi of a node built from caller-supplied bounds may be far apart.
std::int32_t midpoint(std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(lo + (static_cast<std::int64_t>(hi) - lo) / 2);
}

}  // namespace

// A "rank ≤ t" sum is the left child's sum plus the right child's at every node of the walk,
// added from the bottom up. The walk keeps, per level, whether it went right and then the left
// child's totals (its whole range lies at or below t); a left turn adds the right child's 0.
struct WaveletTurns {
    WaveletNode::Totals leftTotals[kMaxDepth];
    bool right[kMaxDepth];
    int depth = 0;

    void goLeft() { right[depth++] = false; }
    void goRight(const WaveletNode::Totals& leftSide) {
        leftTotals[depth] = leftSide;
        right[depth++] = true;
    }
    // acc: the totals of the node where the walk stopped; the levels below `from` are folded in.
    static WaveletNode::Totals fold(WaveletNode::Totals acc, const WaveletNode::Totals* leftTotals,
                                    const bool* right, int from) {
        for (int k = from - 1; k >= 0; --k) {
            if (right[k]) {
                acc = {leftTotals[k].count + acc.count, leftTotals[k].weight + acc.weight,
                       leftTotals[k].weightedSum + acc.weightedSum};
            } else {
                acc = {acc.count, acc.weight + 0.0, acc.weightedSum + 0.0};
            }
        }
        return acc;
    }
};

// The path of one weighted-quantile descent, kept so that the "rank ≤ s" totals for any s up
// to the rank it found reuse its levels: they follow the same nodes down to where s leaves the
// path, and only the rest of their walk is new.
struct WaveletPath {
    const WaveletNode* nodes[kMaxDepth];
    std::int32_t from[kMaxDepth];  // the range's first position in nodes[k]
    std::int32_t to[kMaxDepth];    // and its last
    std::int32_t toLeftFirst[kMaxDepth];  // leftRank(from), the left child's first position
    std::int32_t toLeftEnd[kMaxDepth];    // leftRank(to + 1)
    WaveletTurns turns;
    const WaveletNode* leaf = nullptr;
    std::int32_t leafFrom = 0;
    std::int32_t leafTo = 0;

    // WaveletNode::weightedQuantile, recording every level; −1 when the range runs empty.
    std::int32_t descend(const WaveletNode& root, std::int32_t l, std::int32_t r, double x) {
        const WaveletNode* node = &root;
        while (r >= l) {
            if (node->lo == node->hi) {
                leaf = node;
                leafFrom = l;
                leafTo = r;
                return node->lo;
            }
            const std::int32_t a = node->leftRank(l);
            const std::int32_t b = node->leftRank(r + 1);
            const double d = node->leftPrefixWeight(b) - node->leftPrefixWeight(a);
            const int k = turns.depth;
            nodes[k] = node;
            from[k] = l;
            to[k] = r;
            toLeftFirst[k] = a;
            toLeftEnd[k] = b;
            if (x < d) {
                turns.goLeft();
                node = node->left.get();
                l = a;
                r = b - 1;
            } else {
                // d is the left child's weight over a .. b − 1, as its own prefix sums give it.
                const WaveletNode& leftChild = *node->left;
                turns.goRight(a < b ? WaveletNode::Totals{b - a, d,
                                                          leftChild.weightedSumPrefix[b] - leftChild.weightedSumPrefix[a]}
                                    : WaveletNode::Totals{});
                node = node->right.get();
                l -= a;
                r -= b;
                x = x - d;
            }
        }
        return -1;
    }

    // WaveletNode::totalsLessEqual(root, l, r, s) for 0 ≤ s ≤ the rank descend found.
    WaveletNode::Totals totalsAt(std::int32_t s) const {
        for (int k = 0; k < turns.depth; ++k) {
            const WaveletNode& node = *nodes[k];
            if (s < node.lo) return WaveletTurns::fold({}, turns.leftTotals, turns.right, k);
            if (s >= node.hi) return WaveletTurns::fold(node.fullTotals(from[k], to[k]), turns.leftTotals, turns.right, k);
            if (turns.right[k] && s <= midpoint(node.lo, node.hi)) {
                // s leaves the path to the left: its own walk goes on in the left child, and the
                // right child adds 0.
                const WaveletNode::Totals below =
                    WaveletNode::totalsLessEqual(*node.left, toLeftFirst[k], toLeftEnd[k] - 1, s);
                return WaveletTurns::fold({below.count, below.weight + 0.0, below.weightedSum + 0.0}, turns.leftTotals,
                                          turns.right, k);
            }
        }
        const WaveletNode::Totals atLeaf = s < leaf->lo ? WaveletNode::Totals{} : leaf->fullTotals(leafFrom, leafTo);
        return WaveletTurns::fold(atLeaf, turns.leftTotals, turns.right, turns.depth);
    }

    // The largest rank of the range below the one descend found, or −1: the largest rank in the
    // deepest non-empty left side the path passed on its right.
    std::int32_t largestRankBelow() const {
        for (int k = turns.depth - 1; k >= 0; --k) {
            if (turns.right[k] && toLeftFirst[k] < toLeftEnd[k]) {
                return WaveletNode::kthSmallest(nodes[k]->left.get(), toLeftFirst[k], toLeftEnd[k] - 1,
                                                toLeftEnd[k] - toLeftFirst[k]);
            }
        }
        return -1;
    }
};

// ---------------------------------------------------------------------------------------------
// WaveletNode

WaveletNode::WaveletNode(std::int32_t lo_, std::int32_t hi_) : lo(lo_), hi(hi_) {}

WaveletNode::WaveletNode(std::span<const std::int32_t> ranks, std::span<const double> weights,
                         std::span<const double> products, std::int32_t lo_, std::int32_t hi_)
    : lo(lo_), hi(hi_) {
    const std::size_t m = ranks.size();
    if (weights.size() != m || products.size() != m) {
        throw std::invalid_argument("WaveletNode: ranks, weights and products must have equal lengths");
    }
    if (m > kMaxLength) throw std::invalid_argument("WaveletNode: more than 2147483647 elements");
    if (m == 0 || hi < lo) return;

    std::vector<Element> elements(m);
    for (std::size_t j = 0; j < m; ++j) elements[j] = {ranks[j], weights[j], products[j]};
    std::vector<Element> scratch(m);

    // Every element sits in one node per level down to its leaf: at most depth + 1 nodes, each
    // holding m + 1 prefix entries and m / 64 + 1 rank blocks. Only a first-chunk size: the
    // arena grows if it is short.
    const std::uint64_t width = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    std::uint64_t depth = 0;
    while ((std::uint64_t{1} << depth) < width) ++depth;
    const std::uint64_t nodes = std::min<std::uint64_t>(2 * std::uint64_t{m}, std::uint64_t{2} << depth);
    const std::uint64_t entries = std::uint64_t{m} * (depth + 1) + nodes;
    const std::uint64_t bytes = entries * 2 * sizeof(double) + (entries / 64 + nodes) * sizeof(RankBlock) +
                                nodes * alignof(RankBlock);
    storage = std::make_unique<std::pmr::monotonic_buffer_resource>(static_cast<std::size_t>(bytes));
    build(elements, scratch, *storage);
}

// Children first, right before left, then the sequences (the arena, if this node holds it).
WaveletNode::~WaveletNode() {
    right.reset();
    left.reset();
}

void WaveletNode::build(std::span<Element> elements, std::span<Element> scratch, std::pmr::memory_resource& arena) {
    const std::size_t m = elements.size();
    if (m == 0 || hi < lo) return;
    const bool leaf = lo == hi;

    // One block: weightPrefix, weightedSumPrefix, then the rank blocks of an internal node.
    const std::size_t entries = m + 1;
    const std::size_t blocks = leaf ? 0 : m / 64 + 1;
    void* block = arena.allocate(entries * 2 * sizeof(double) + blocks * sizeof(RankBlock), alignof(RankBlock));
    double* const weightSums = static_cast<double*>(block);
    double* const productSums = weightSums + entries;

    weightSums[0] = 0.0;
    productSums[0] = 0.0;
    for (std::size_t j = 0; j < m; ++j) {
        weightSums[j + 1] = weightSums[j] + elements[j].weight;
        productSums[j + 1] = productSums[j] + elements[j].product;
    }
    weightPrefix = {weightSums, entries};
    weightedSumPrefix = {productSums, entries};
    if (leaf) return;

    const std::int32_t mid = midpoint(lo, hi);
    RankBlock* const rankBlocks = ::new (static_cast<void*>(productSums + entries)) RankBlock[blocks];
    std::size_t toLeft = 0;
    std::size_t toRight = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const Element e = elements[j];
        if (e.rank <= mid) {
            rankBlocks[j / 64].bits |= std::uint64_t{1} << (j % 64);
            elements[toLeft++] = e;  // toLeft ≤ j: never overwrites an unread element
        } else {
            scratch[toRight++] = e;
        }
    }
    std::uint32_t ones = 0;
    for (std::size_t k = 0; k < blocks; ++k) {
        rankBlocks[k].before = ones;
        ones += detail::popcount64(rankBlocks[k].bits);
    }
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(toRight),
              elements.begin() + static_cast<std::ptrdiff_t>(toLeft));
    leftBits = {rankBlocks, blocks};

    // Depth is bounded by log2(hi − lo + 1): each level halves the rank interval.
    left.reset(new WaveletNode(lo, mid));
    left->build(elements.first(toLeft), scratch, arena);
    right.reset(new WaveletNode(mid + 1, hi));
    right->build(elements.subspan(toLeft), scratch, arena);
}

std::int32_t WaveletNode::elementCount() const {
    return weightPrefix.empty() ? 0 : static_cast<std::int32_t>(weightPrefix.size() - 1);
}

bool WaveletNode::holdsRange(const WaveletNode* node, std::int32_t l, std::int32_t r) {
    return node != nullptr && l >= 0 && l <= r && r < node->elementCount();
}

WaveletNode::Totals WaveletNode::fullTotals(std::int32_t l, std::int32_t r) const {
    return {r - l + 1, weightPrefix[r + 1] - weightPrefix[l], weightedSumPrefix[r + 1] - weightedSumPrefix[l]};
}

WaveletNode::Totals WaveletNode::totalsLessEqual(const WaveletNode& start, std::int32_t l, std::int32_t r,
                                                 std::int32_t t) {
    WaveletTurns turns;
    const WaveletNode* node = &start;
    Totals stop{};
    while (r >= l && t >= node->lo) {
        if (t >= node->hi) {
            stop = node->fullTotals(l, r);
            break;
        }
        // lo ≤ t < hi and a non-empty range: an internal node, both children present. t selects
        // a whole subtree on one side, so the walk goes on in one child only.
        const std::int32_t a = node->leftRank(l);
        const std::int32_t b = node->leftRank(r + 1);
        if (t <= midpoint(node->lo, node->hi)) {
            turns.goLeft();
            node = node->left.get();
            l = a;
            r = b - 1;
        } else {
            turns.goRight(a < b ? node->left->fullTotals(a, b - 1) : Totals{});
            node = node->right.get();
            l -= a;
            r -= b;
        }
    }
    return WaveletTurns::fold(stop, turns.leftTotals, turns.right, turns.depth);
}

std::int32_t WaveletNode::countLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t) {
    return holdsRange(node, l, r) ? totalsLessEqual(*node, l, r, t).count : 0;
}

double WaveletNode::weightLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t) {
    return holdsRange(node, l, r) ? totalsLessEqual(*node, l, r, t).weight : 0.0;
}

double WaveletNode::weightedSumLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t) {
    return holdsRange(node, l, r) ? totalsLessEqual(*node, l, r, t).weightedSum : 0.0;
}

std::int32_t WaveletNode::kthSmallest(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t k) {
    // Without this bound a descent that reaches a leaf would return its rank for a k beyond
    // the range's size.
    if (!holdsRange(node, l, r) || k > r - l + 1) return -1;
    while (r >= l && k > 0) {
        if (node->lo == node->hi) return node->lo;
        const std::int32_t a = node->leftRank(l);
        const std::int32_t b = node->leftRank(r + 1);
        const std::int32_t c = b - a;
        if (c < k) {
            node = node->right.get();
            l -= a;
            r -= b;
            k -= c;
        } else {
            node = node->left.get();
            l = a;
            r = b - 1;
        }
        if (node == nullptr) return -1;
    }
    return -1;
}

std::int32_t WaveletNode::weightedQuantile(const WaveletNode* node, std::int32_t l, std::int32_t r, double x) {
    if (!holdsRange(node, l, r)) return -1;
    while (r >= l) {
        if (node->lo == node->hi) return node->lo;
        const std::int32_t a = node->leftRank(l);
        const std::int32_t b = node->leftRank(r + 1);
        const double d = node->leftPrefixWeight(b) - node->leftPrefixWeight(a);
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
        if (node == nullptr) return -1;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// WaveletTreeMAE

WaveletTreeMAE::WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weightRow) {
    if (arr.n_elem != weightRow.n_elem) {
        throw std::invalid_argument("WaveletTreeMAE: weights length must match arr length");
    }
    // Indices, ranks and counts are 32-bit; a longer sequence would wrap.
    if (arr.n_elem > kMaxLength) {
        throw std::invalid_argument("WaveletTreeMAE: arr length must not exceed 2147483647");
    }
    values = arr;
    const std::size_t n = arr.n_elem;
    length = static_cast<std::int32_t>(n);

    targets.resize(n);
    weights.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        targets[i] = static_cast<double>(arr[i]);
        weights[i] = static_cast<double>(weightRow[i]);
    }

    // Distinct values and ranks from one sort of (value, index) pairs. An ordered set filled
    // in index order would keep the first seen of equivalent values (-0 and +0, NaNs), so each
    // group keeps the value of its smallest index.
    std::vector<std::int32_t> ranks(n);
    {
        std::vector<std::pair<float, std::int32_t>> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = {arr[i], static_cast<std::int32_t>(i)};
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return NanLastLess{}(a.first, b.first); });
        std::int32_t firstSeen = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto [value, index] = order[k];
            if (k == 0 || NanLastLess{}(order[k - 1].first, value)) {
                distinctValues.push_back(value);
                firstSeen = index;
            } else if (index < firstSeen) {
                distinctValues.back() = value;
                firstSeen = index;
            }
            ranks[static_cast<std::size_t>(index)] = static_cast<std::int32_t>(distinctValues.size()) - 1;
        }
    }
    distinctCount = static_cast<std::int32_t>(distinctValues.size());

    prefixWeightedSum.resize(n + 1);
    prefixWeight.resize(n + 1);
    prefixWeightedSum[0] = 0.0;
    prefixWeight[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        prefixWeightedSum[i + 1] = prefixWeightedSum[i] + weights[i] * targets[i];
        prefixWeight[i + 1] = prefixWeight[i] + weights[i];
    }

    if (n > 0 && distinctCount > 0) {
        std::vector<double> products(n);
        for (std::size_t j = 0; j < n; ++j) products[j] = targets[j] * weights[j];
        tree = std::make_unique<WaveletTree>(buildTree(ranks, weights, products));
    }
}

WaveletTree WaveletTreeMAE::buildTree(std::span<const std::int32_t> ranks, std::span<const double> weights,
                                      std::span<const double> products) {
    WaveletTree built;
    built.maxSymbol = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end());
    built.root = std::make_unique<WaveletNode>(ranks, weights, products, 0, built.maxSymbol);
    return built;
}

bool WaveletTreeMAE::validRange(std::int32_t l, std::int32_t r) const {
    return l >= 0 && r >= 0 && l <= r && r < length;
}

std::int32_t WaveletTreeMAE::rankBelow(double x) const {
    if (distinctValues.empty()) return -1;
    const auto found = std::lower_bound(distinctValues.begin(), distinctValues.end(), x,
                                        [](float v, double y) { return NanLastLess{}(static_cast<double>(v), y); });
    return static_cast<std::int32_t>(found - distinctValues.begin()) - 1;
}

std::int32_t WaveletTreeMAE::rankAtOrBelow(double x) const {
    const auto found = std::upper_bound(distinctValues.begin(), distinctValues.end(), x,
                                        [](double y, float v) { return NanLastLess{}(y, static_cast<double>(v)); });
    return static_cast<std::int32_t>(found - distinctValues.begin()) - 1;
}

// The searches below, over distinctValues[from .. to − 1] when the bounds show the answer lies
// there: the same first index as a search of the whole sequence.
std::int32_t WaveletTreeMAE::rankBelowNear(double x, std::int32_t from, std::int32_t to) const {
    const auto less = [](float v, double y) { return NanLastLess{}(static_cast<double>(v), y); };
    const auto begin = distinctValues.begin();
    if (from < 1 || to < from || to >= distinctCount || !less(distinctValues[from - 1], x) ||
        less(distinctValues[to], x)) {
        return rankBelow(x);
    }
    return static_cast<std::int32_t>(std::lower_bound(begin + from, begin + to, x, less) - begin) - 1;
}

std::int32_t WaveletTreeMAE::rankAtOrBelowNear(double x, std::int32_t from, std::int32_t to) const {
    const auto less = [](double y, float v) { return NanLastLess{}(y, static_cast<double>(v)); };
    const auto begin = distinctValues.begin();
    if (from < 1 || to < from || to >= distinctCount || less(x, distinctValues[from - 1]) ||
        !less(x, distinctValues[to])) {
        return rankAtOrBelow(x);
    }
    return static_cast<std::int32_t>(std::upper_bound(begin + from, begin + to, x, less) - begin) - 1;
}

double WaveletTreeMAE::rangeWeightedSum(std::int32_t l, std::int32_t r) const {
    if (!validRange(l, r)) return 0.0;
    return prefixWeightedSum[r + 1] - prefixWeightedSum[l];
}

double WaveletTreeMAE::absoluteErrorFrom(std::int32_t l, std::int32_t r, double x, double totalWeight, std::int32_t a,
                                         const Totals& below, std::int32_t e, const Totals& atOrBelow) const {
    const double wB = a < 0 ? 0.0 : below.weight;
    const double sB = a < 0 ? 0.0 : below.weightedSum;
    double wA = totalWeight;
    double sLE = 0.0;
    if (!distinctValues.empty() && e >= 0) {
        wA = totalWeight - atOrBelow.weight;
        sLE = atOrBelow.weightedSum;
    }
    const double S = prefixWeightedSum[r + 1] - prefixWeightedSum[l];
    return (((wB * x - sB) + (S - sLE)) - wA * x) / totalWeight;
}

double WaveletTreeMAE::absoluteErrorAround(std::int32_t l, std::int32_t r, double x) const {
    if (!tree || !validRange(l, r)) return 0.0;
    const double W = prefixWeight[r + 1] - prefixWeight[l];
    if (W <= 0.0) return 0.0;
    const WaveletNode& root = *tree->root;
    const std::int32_t a = rankBelow(x);
    const Totals below = a >= 0 ? WaveletNode::totalsLessEqual(root, l, r, a) : Totals{};
    const std::int32_t e = rankAtOrBelow(x);
    Totals atOrBelow{};
    if (e >= 0) atOrBelow = (e == a) ? below : WaveletNode::totalsLessEqual(root, l, r, e);
    return absoluteErrorFrom(l, r, x, W, a, below, e, atOrBelow);
}

WaveletQueryResult WaveletTreeMAE::query(std::int32_t l, std::int32_t r) const {
    if (!tree || !validRange(l, r) || distinctCount <= 0) return {};
    const double W = prefixWeight[r + 1] - prefixWeight[l];
    if (W <= 0.0) return {};
    const double half = W * 0.5;

    WaveletPath path;
    const std::int32_t t = path.descend(*tree->root, l, r, half);
    if (t < 0 || t >= distinctCount) return {};

    WaveletQueryResult result;
    double d = static_cast<double>(distinctValues[t]);
    std::int32_t neighbour = -1;
    Totals beforeT{};  // rank ≤ t − 1
    if (t > 0) {
        beforeT = path.totalsAt(t - 1);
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
        return rank <= t ? path.totalsAt(rank) : WaveletNode::totalsLessEqual(root, l, r, rank);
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

}  // namespace mrv
