// Weighted medians and weighted mean absolute deviations of any index range of one fixed float
// sequence, each in a number of steps logarithmic in the number of distinct values. The
// absolute-error splitter sweeps a threshold over sorted samples and asks for the median and the
// deviation of both sides at every candidate; re-sorting the targets each time would be far too
// slow.
//
// The structure is a wavelet tree over value ranks: each node splits its rank interval in two,
// marks which of its elements (in input order) go left in a bit vector with block counts, and
// keeps prefix sums over its own elements, so an index range of a node maps to one index range
// in each child with two rank lookups. A query walks the path to its median's rank once and
// takes every "rank ≤ t" sum it needs from that walk.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/RankBits.hpp"
#include "core/maths/ReusedBlocks.hpp"

namespace mrv {

struct WaveletPath;
class WaveletCursor;

// All zeros reports a degenerate query (empty or out-of-range indices, no positive weight).
struct WaveletQueryResult {
    double median = 0.0;
    double weightedSumBelow = 0.0;  // Σ w·y over the range's elements strictly below the median
    double weightedSum = 0.0;       // Σ w·y over the range
    // With t the rank the quantile descent lands on: (number of the range's elements of rank
    // below t) − 1, and 0 when there are none or t is 0.
    std::int32_t lastBelowIndex = 0;
    std::int32_t count = 0;  // r − l + 1
    double meanAbsoluteDeviation = 0.0;
};

// A node covers the ranks lo .. hi and holds, in its parent's order, the parent's elements whose
// rank lies in that interval. Positions given to the static operations are positions within the
// node's own element sequence; a range with r < l is empty. Positions outside the node's
// sequence are answered like an empty range (0, or −1 for the two rank searches).
class WaveletNode {
public:
    // Children live in their root's arena: releasing one destroys it and frees nothing.
    struct ArenaRelease {
        void operator()(WaveletNode* node) const noexcept { node->~WaveletNode(); }
    };
    using Child = std::unique_ptr<WaveletNode, ArenaRelease>;

    // Builds the node and its whole subtree. The three sequences have equal lengths (at most
    // 2^31 − 1); throws std::invalid_argument otherwise.
    WaveletNode(std::span<const std::int32_t> ranks, std::span<const double> weights,
                std::span<const double> products, std::int32_t lo, std::int32_t hi);
    ~WaveletNode();

    WaveletNode(const WaveletNode&) = delete;
    WaveletNode& operator=(const WaveletNode&) = delete;

    // Number, weight and Σ weight·value of the elements at positions l .. r with rank ≤ t. The
    // sums are the children's sums added level by level from the bottom up (left child's sum +
    // right child's sum at each node), each child's share a difference of its prefix sums.
    static std::int32_t countLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t);
    static double weightLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t);
    static double weightedSumLessEqual(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t t);

    // The k-th smallest rank (k from 1) among positions l .. r; −1 when k is not in 1 .. r − l + 1.
    static std::int32_t kthSmallest(const WaveletNode* node, std::int32_t l, std::int32_t r, std::int32_t k);

    // The rank at which the cumulative weight of positions l .. r, in ascending rank order,
    // first exceeds x (a cumulative weight equal to x does not select); −1 for an empty range.
    // For x at or above the range's weight the descent ends on the last leaf it reaches.
    static std::int32_t weightedQuantile(const WaveletNode* node, std::int32_t l, std::int32_t r, double x);

    // How many of the first j elements (0 ≤ j ≤ m) go to the left child; internal nodes only.
    std::int32_t leftRank(std::int32_t j) const;
    // The left child's prefix weight after its first j elements: the running weight of this
    // node's left-going elements, to the bit (the left child's prefix sums add the same weights
    // in the same order).
    double leftPrefixWeight(std::int32_t j) const;

    // m is the number of the node's elements; a node without elements has all three empty.
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    std::span<const RankBlock> leftBits;        // m / 64 + 1 blocks, bit j: element j goes left; empty in a leaf
    std::span<const double> weightPrefix;       // m + 1 entries
    std::span<const double> weightedSumPrefix;  // m + 1 entries
    Child left;                                 // ranks lo .. mid; empty in a leaf
    Child right;                                // ranks mid + 1 .. hi; empty in a leaf

private:
    friend class WaveletTreeMAE;
    friend struct WaveletPath;
    friend struct WaveletTurns;

    // An element as the public constructor gets it: its weight and product as given.
    struct Element {
        std::int32_t rank;
        double weight;
        double product;
        double weightOf() const { return weight; }
        double productOf() const { return product; }
    };
    // An element as the oracle holds it: its value and weight in single precision, from which
    // the weight and the product in double are formed exactly (24-bit mantissas).
    struct FloatElement {
        std::int32_t rank;
        float value;
        float weight;
        double weightOf() const { return static_cast<double>(weight); }
        double productOf() const { return static_cast<double>(value) * static_cast<double>(weight); }
    };

    // count, weight and weighted sum of one "rank ≤ t" descent; the three follow the same path,
    // so one walk gives exactly what three separate walks would.
    struct Totals {
        std::int32_t count = 0;
        double weight = 0.0;
        double weightedSum = 0.0;
    };

    WaveletNode(std::int32_t lo, std::int32_t hi);
    // The oracle's root over its values and weights (equal lengths, checked by the oracle).
    WaveletNode(std::span<const std::int32_t> ranks, const arma::Row<float>& values, const arma::Row<float>& weights,
                std::int32_t lo, std::int32_t hi);
    // Makes the arena and builds the subtree over m elements.
    template <typename E>
    void buildRoot(std::vector<E>& elements);
    // Fills this node from its elements and builds the children. The elements are reordered in
    // place (stable partition through the shared scratch buffer), so a whole tree is built with
    // two buffers of n elements; the sequences of each node are one block of the arena.
    template <typename E>
    void build(std::span<E> elements, std::span<E> scratch, std::pmr::memory_resource& arena);

    std::int32_t elementCount() const;
    static bool holdsRange(const WaveletNode* node, std::int32_t l, std::int32_t r);
    // Totals of positions l .. r, a non-empty range within the node.
    Totals fullTotals(std::int32_t l, std::int32_t r) const;
    static Totals totalsLessEqual(const WaveletNode& node, std::int32_t l, std::int32_t r, std::int32_t t);

    // The sequences and the nodes of the whole subtree, in build order: one arena instead of
    // several heap blocks per node keeps construction and destruction cheap and a subtree's data
    // close together. Held by the root (the node built from a whole sequence); its descendants
    // live in it. Its first block is reused from build to build within a reuse scope.
    struct Arena {
        explicit Arena(std::size_t bytes) : block(bytes), resource(block.data(), block.size()) {}
        ReusedBlock block;  // outlives the resource carved from it
        std::pmr::monotonic_buffer_resource resource;
    };
    std::unique_ptr<Arena> storage;
};

inline std::int32_t WaveletNode::leftRank(std::int32_t j) const {
    return static_cast<std::int32_t>(bitsBefore(leftBits.data(), static_cast<std::uint32_t>(j)));
}

inline WaveletNode::Totals WaveletNode::fullTotals(std::int32_t l, std::int32_t r) const {
    return {r - l + 1, weightPrefix[r + 1] - weightPrefix[l], weightedSumPrefix[r + 1] - weightedSumPrefix[l]};
}

inline double WaveletNode::leftPrefixWeight(std::int32_t j) const {
    const std::span<const double> prefix = left->weightPrefix;
    return prefix.empty() ? 0.0 : prefix[static_cast<std::size_t>(j)];
}

struct WaveletTree {
    std::unique_ptr<WaveletNode> root;
    std::int32_t maxSymbol = 0;  // σ − 1
};

// Read-only after construction; concurrent queries on one object are safe. Move-only.
// The data members are public for inspection and must not be modified.
class WaveletTreeMAE {
public:
    // Throws std::invalid_argument when the lengths differ
    // ("WaveletTreeMAE: weights length must match arr length") or exceed 2^31 − 1.
    WaveletTreeMAE(const arma::Row<float>& arr, const arma::Row<float>& weights);

    // Weighted median of y_l .. y_r (inclusive) with the tie rule on distinct values: when the
    // weight strictly below the median value is half the total within 1e-12, the median is the
    // mean of that value and the largest value below it among the range's elements, whatever
    // that element's weight. Negative weights are taken as they are.
    WaveletQueryResult query(std::int32_t l, std::int32_t r) const;

    // Σ w·|y − x| / Σ w over the range; 0 for a degenerate range or a total weight ≤ 0.
    double absoluteErrorAround(std::int32_t l, std::int32_t r, double x) const;

    // Index in distinctValues of the largest distinct value strictly below x, or −1 (NaN sorts
    // after every number).
    std::int32_t rankBelow(double x) const;

    // Σ w·y over the range; 0 for a degenerate range.
    double rangeWeightedSum(std::int32_t l, std::int32_t r) const;

    // Equal lengths required (std::invalid_argument otherwise). Empty input gives an empty root
    // and maxSymbol 0.
    static WaveletTree buildTree(std::span<const std::int32_t> ranks, std::span<const double> weights,
                                 std::span<const double> products);

    std::int32_t distinctCount = 0;                // σ
    std::int32_t length = 0;                       // n
    std::vector<float> distinctValues;             // strictly ascending, NaN last
    arma::Row<float> values;                       // copy of the input values
    std::vector<double> targets;                   // values as doubles
    std::vector<double> weights;                   // weights as doubles
    std::vector<double> prefixWeightedSum;         // n + 1 entries
    std::vector<double> prefixWeight;              // n + 1 entries
    std::unique_ptr<WaveletTree> tree;             // empty when n = 0

    std::vector<std::int32_t> ranks;               // per value, its index in distinctValues

private:
    friend class WaveletCursor;
    using Totals = WaveletNode::Totals;

    // query(l, r) for a valid range over the walk of path, which holds l .. r.
    WaveletQueryResult queryAlong(WaveletPath& path, std::int32_t l, std::int32_t r) const;

    // Index of the largest distinct value < x (rankBelow) or ≤ x (rankAtOrBelow) when it lies in
    // from − 1 .. to − 1; the whole sequence is searched otherwise.
    std::int32_t rankBelowNear(double x, std::int32_t from, std::int32_t to) const;
    std::int32_t rankAtOrBelowNear(double x, std::int32_t from, std::int32_t to) const;

    bool validRange(std::int32_t l, std::int32_t r) const;
    // Index of the largest distinct value ≤ x, or −1.
    std::int32_t rankAtOrBelow(double x) const;
    // The deviation formula from the two "rank ≤" descents at a = rankBelow(x) and
    // e = rankAtOrBelow(x); shared by query and absoluteErrorAround so both give the same bits.
    double absoluteErrorFrom(std::int32_t l, std::int32_t r, double x, double totalWeight, std::int32_t a,
                             const Totals& below, std::int32_t e, const Totals& atOrBelow) const;
};

// Defined here so that the query paths in other files inline them.
inline bool WaveletTreeMAE::validRange(std::int32_t l, std::int32_t r) const {
    return l >= 0 && r >= 0 && l <= r && r < length;
}

inline double WaveletTreeMAE::rangeWeightedSum(std::int32_t l, std::int32_t r) const {
    if (!validRange(l, r)) return 0.0;
    return prefixWeightedSum[r + 1] - prefixWeightedSum[l];
}

inline double WaveletTreeMAE::absoluteErrorFrom(std::int32_t l, std::int32_t r, double x, double totalWeight,
                                                std::int32_t a, const Totals& below, std::int32_t e,
                                                const Totals& atOrBelow) const {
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

}  // namespace mrv
