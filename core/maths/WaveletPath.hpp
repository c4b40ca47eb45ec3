// The walk of one weighted-quantile query through a wavelet tree, kept so that it can serve
// again. Its levels give every "rank ≤ s" sum the query needs (for s up to the rank it found)
// without a second walk from the root, and when the range moves by a few elements the walk is
// brought up to date level by level instead of being redone: only the levels whose range lost
// or gained an element are read again, and only the part below the first level whose direction
// changes is walked afresh. Every value it reads or computes is the one a fresh walk reads or
// computes, from the same operands, so the answers are the same to the bit.
#pragma once

#include <cstdint>

#include "core/maths/WaveletTree.hpp"

namespace mrv {

struct WaveletPath {
    using Totals = WaveletNode::Totals;

    // Levels below the root: a rank interval of at most 2^32 ranks halves at each one.
    static constexpr int kMaxDepth = 34;

    struct Level {
        const WaveletNode* node;
        std::int32_t lo;
        std::int32_t hi;
        std::int32_t mid;  // internal nodes only
        std::int32_t l;    // the range within node (empty when r < l)
        std::int32_t r;
        // Internal levels above the end only:
        std::int32_t a;  // node->leftRank(l): the left child's range is a .. b − 1
        std::int32_t b;  // node->leftRank(r + 1)
        double d;        // the left child's weight over a .. b − 1
        // The left child's totals over a .. b − 1 (all zero when that is empty): what a "rank ≤ s"
        // sum adds at a level where it goes right.
        std::int32_t leftCount;
        double leftWeight;
        double leftWeightedSum;
        bool right;  // the walk goes on in the right child
        bool stale;  // a or b moved since d and the left totals were read
    };

    // levels[0 .. depth − 1] are internal nodes with a direction; levels[depth] is where the walk
    // ends: a leaf, a node whose range is empty, or a node not walked yet.
    Level levels[kMaxDepth + 1];
    int depth = 0;

    // The walk over positions l .. r of root, not taken yet.
    void start(const WaveletNode& root, std::int32_t l, std::int32_t r);
    // The element after the range's end, of the given rank, joins the range.
    void add(std::int32_t rank);
    // The range's first element, of the given rank, leaves it.
    void drop(std::int32_t rank);

    // WaveletNode::weightedQuantile over the current range: the rank at which the cumulative
    // weight first exceeds x, or −1 when the range runs empty.
    std::int32_t descend(double x);

    // WaveletNode::totalsLessEqual(root, l, r, s) for 0 ≤ s ≤ the rank descend found.
    Totals totalsAt(std::int32_t s) const;

    // totalsAt(t − 1) (left as it is when t is 0) and totalsAt(t) for the rank t descend found,
    // in one pass and from the recorded levels alone.
    void totalsBelowAndAt(std::int32_t t, Totals& below, Totals& at) const;

    // The largest rank of the range below the one descend found, or −1.
    std::int32_t largestRankBelow() const;

private:
    void enter(Level& level, const WaveletNode& node, std::int32_t l, std::int32_t r);
    void read(Level& level);
    std::int32_t walkFrom(int k, double x);
    static Totals foldStep(const Level& level, const Totals& acc);
    Totals foldFrom(Totals acc, int k) const;
};

// Queries of one WaveletTreeMAE over ranges that move forward, as a threshold sweep asks them:
// every answer is the tree's query(l, r), to the bit. A range whose ends both moved forward by a
// few positions reuses the last walk; any other starts a new one.
class WaveletCursor {
public:
    explicit WaveletCursor(const WaveletTreeMAE& tree);

    WaveletQueryResult query(std::int32_t l, std::int32_t r);

private:
    const WaveletTreeMAE* tree;
    WaveletPath path;
    std::int32_t first = 0;
    std::int32_t last = -1;
    bool walking = false;  // path describes first .. last
};

}  // namespace mrv
