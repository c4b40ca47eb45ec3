#include "core/maths/WaveletTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/RadixSort.hpp"
#include "core/maths/WaveletPath.hpp"

namespace mrv {

namespace {

constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
// Levels below a node: its rank interval (at most 2^32 ranks) halves at each one.
constexpr int kMaxDepth = 34;

// In 64 bits: lo and hi of a node built from caller-supplied bounds may be far apart.
std::int32_t midpoint(std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(lo + (static_cast<std::int64_t>(hi) - lo) / 2);
}

}  // namespace

// A "rank ≤ t" walk from a node: whether it went right at each level, and then the left
// child's totals (its whole range lies at or below t); a left turn adds the right child's 0.
// Plain arrays: nothing is read beyond the levels walked, so nothing is zeroed.
struct WaveletTurns {
    std::int32_t leftCount[kMaxDepth];
    double leftWeight[kMaxDepth];
    double leftWeightedSum[kMaxDepth];
    bool right[kMaxDepth];
    int depth = 0;

    void goLeft() { right[depth++] = false; }
    void goRight(const WaveletNode::Totals& leftSide) {
        leftCount[depth] = leftSide.count;
        leftWeight[depth] = leftSide.weight;
        leftWeightedSum[depth] = leftSide.weightedSum;
        right[depth++] = true;
    }
    // The sum of a node is its left child's plus its right child's, from the bottom up; acc is
    // the node's where the walk stopped.
    WaveletNode::Totals fold(WaveletNode::Totals acc) const {
        for (int k = depth - 1; k >= 0; --k) {
            if (right[k]) {
                acc = {leftCount[k] + acc.count, leftWeight[k] + acc.weight, leftWeightedSum[k] + acc.weightedSum};
            } else {
                acc = {acc.count, acc.weight + 0.0, acc.weightedSum + 0.0};
            }
        }
        return acc;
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
    buildRoot(elements);
}

WaveletNode::WaveletNode(std::span<const std::int32_t> ranks, const arma::Row<float>& values,
                         const arma::Row<float>& weights, std::int32_t lo_, std::int32_t hi_)
    : lo(lo_), hi(hi_) {
    const std::size_t m = ranks.size();
    if (m == 0 || hi < lo) return;
    std::vector<FloatElement> elements(m);
    for (std::size_t j = 0; j < m; ++j) elements[j] = {ranks[j], values[j], weights[j]};
    buildRoot(elements);
}

template <typename E>
void WaveletNode::buildRoot(std::vector<E>& elements) {
    const std::size_t m = elements.size();
    std::vector<E> scratch(m);
    // Every element sits in one node per level down to its leaf: at most depth + 1 nodes, each
    // holding m + 1 prefix entries and m / 64 + 1 rank blocks, and the node itself. Only a
    // first-chunk size: the arena grows if it is short.
    const std::uint64_t width = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    std::uint64_t depth = 0;
    while ((std::uint64_t{1} << depth) < width) ++depth;
    const std::uint64_t nodes = std::min<std::uint64_t>(2 * std::uint64_t{m}, std::uint64_t{2} << depth);
    const std::uint64_t entries = std::uint64_t{m} * (depth + 1) + nodes;
    const std::uint64_t bytes = entries * 2 * sizeof(double) + (entries / 64 + nodes) * sizeof(RankBlock) +
                                nodes * (sizeof(WaveletNode) + alignof(WaveletNode));
    storage = std::make_unique<Arena>(static_cast<std::size_t>(bytes));
    build(std::span<E>(elements), std::span<E>(scratch), storage->resource);
}

// Children first, right before left, then the sequences (the arena, if this node holds it).
// Below the arena's holder nothing owns anything outside the arena, so the holder lets its
// descendants go with it instead of visiting every node.
WaveletNode::~WaveletNode() {
    if (storage) {
        (void)right.release();
        (void)left.release();
        return;
    }
    right.reset();
    left.reset();
}

template <typename E>
void WaveletNode::build(std::span<E> elements, std::span<E> scratch, std::pmr::memory_resource& arena) {
    const std::size_t m = elements.size();
    if (m == 0 || hi < lo) return;
    const bool leaf = lo == hi;

    // One block: weightPrefix, weightedSumPrefix, then the rank blocks of an internal node.
    const std::size_t entries = m + 1;
    const std::size_t blocks = leaf ? 0 : m / 64 + 1;
    void* block = arena.allocate(entries * 2 * sizeof(double) + blocks * sizeof(RankBlock), alignof(RankBlock));
    double* const weightSums = static_cast<double*>(block);
    double* const productSums = weightSums + entries;

    // Running sums carried in registers, each the left operand of its addition.
    double weightSum = 0.0;
    double productSum = 0.0;
    weightSums[0] = weightSum;
    productSums[0] = productSum;
    for (std::size_t j = 0; j < m; ++j) {
        weightSum = weightSum + elements[j].weightOf();
        productSum = productSum + elements[j].productOf();
        weightSums[j + 1] = weightSum;
        productSums[j + 1] = productSum;
    }
    weightPrefix = {weightSums, entries};
    weightedSumPrefix = {productSums, entries};
    if (leaf) return;

    const std::int32_t mid = midpoint(lo, hi);
    RankBlock* const rankBlocks = ::new (static_cast<void*>(productSums + entries)) RankBlock[blocks];
    std::size_t toLeft = 0;
    std::size_t toRight = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const E e = elements[j];
        if (e.rank <= mid) {
            rankBlocks[j / 64].bits |= std::uint64_t{1} << (j % 64);
            elements[toLeft++] = e;  // toLeft ≤ j: never overwrites an unread element
        } else {
            scratch[toRight++] = e;
        }
    }
    countBitsBefore(rankBlocks, blocks);
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(toRight),
              elements.begin() + static_cast<std::ptrdiff_t>(toLeft));
    leftBits = {rankBlocks, blocks};

    // Depth is bounded by log2(hi − lo + 1): each level halves the rank interval.
    left.reset(::new (arena.allocate(sizeof(WaveletNode), alignof(WaveletNode))) WaveletNode(lo, mid));
    left->build(elements.first(toLeft), scratch, arena);
    right.reset(::new (arena.allocate(sizeof(WaveletNode), alignof(WaveletNode))) WaveletNode(mid + 1, hi));
    right->build(elements.subspan(toLeft), scratch, arena);
}

std::int32_t WaveletNode::elementCount() const {
    return weightPrefix.empty() ? 0 : static_cast<std::int32_t>(weightPrefix.size() - 1);
}

bool WaveletNode::holdsRange(const WaveletNode* node, std::int32_t l, std::int32_t r) {
    return node != nullptr && l >= 0 && l <= r && r < node->elementCount();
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
    return turns.fold(stop);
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
    // group keeps the value of its smallest index; any sort then gives the same groups.
    ranks.assign(n, 0);
    const bool radix =
        n >= kRadixSortPaysFrom && std::none_of(arr.begin(), arr.end(), [](float v) { return std::isnan(v); });
    if (radix) {
        // Stable by key, which equivalent values share: each group starts at its smallest index.
        std::vector<std::uint64_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = keyedEntry(orderedBits(arr[i]), static_cast<std::uint32_t>(i));
        radixSortByKey(order);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t index = entryIndex(order[k]);
            if (k == 0 || entryKey(order[k - 1]) != entryKey(order[k])) distinctValues.push_back(arr[index]);
            ranks[index] = static_cast<std::int32_t>(distinctValues.size()) - 1;
        }
    } else {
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

    // buildTree over the weights and the products targets[j] · weights[j], each formed from
    // the floats as the nodes need it.
    if (n > 0 && distinctCount > 0) {
        tree = std::make_unique<WaveletTree>();
        tree->maxSymbol = *std::max_element(ranks.begin(), ranks.end());
        tree->root.reset(new WaveletNode(ranks, arr, weightRow, 0, tree->maxSymbol));
    }
}

WaveletTree WaveletTreeMAE::buildTree(std::span<const std::int32_t> ranks, std::span<const double> weights,
                                      std::span<const double> products) {
    WaveletTree built;
    built.maxSymbol = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end());
    built.root = std::make_unique<WaveletNode>(ranks, weights, products, 0, built.maxSymbol);
    return built;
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
    WaveletPath path;
    path.start(*tree->root, l, r);
    return queryAlong(path, l, r);
}

}  // namespace mrv
