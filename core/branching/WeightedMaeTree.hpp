// A multiset of weighted values that answers the weighted median and the weighted mean absolute
// deviation about it after any sequence of batch insertions and removals, in time logarithmic in
// the number of distinct values: an AVL tree keyed by value whose nodes carry their subtree's
// weight and weighted-value sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mrv {

class WeightedMAETree {
public:
    struct Node {
        double key = 0.0;                 // the value, converted from float
        double weight = 0.0;              // weight stored at this key
        double subtreeWeight = 0.0;       // weight plus both children's subtreeWeight
        double subtreeWeightedSum = 0.0;  // weight * key plus both children's subtreeWeightedSum
        std::int32_t height = 1;          // 1 without children; an empty subtree counts 0
        std::int32_t left = kNone;        // subtree of smaller keys
        std::int32_t right = kNone;       // subtree of larger keys
    };
    static constexpr std::int32_t kNone = -1;

    WeightedMAETree() = default;
    WeightedMAETree(WeightedMAETree&&) noexcept = default;
    WeightedMAETree& operator=(WeightedMAETree&&) noexcept = default;
    WeightedMAETree(const WeightedMAETree&) = delete;
    WeightedMAETree& operator=(const WeightedMAETree&) = delete;

    // Weights of 1e-15 or less are skipped. Throws std::invalid_argument on a size mismatch
    // (nothing inserted) or a negative weight (the entries before it stay inserted).
    void insert_batch(const std::vector<float>& ys, const std::vector<float>& ws);
    // Weights of 1e-15 or less are skipped. Throws std::invalid_argument on a size mismatch or a
    // negative weight, std::runtime_error for a value not stored or a removal that takes a
    // key's weight below -1e-15; entries before the failing one stay removed.
    void remove_batch(const std::vector<float>& ys, const std::vector<float>& ws);

    // {median, mean absolute deviation}; {0, 0} when empty or the total weight is not positive.
    // When the weight below the median key is half the total within 1e-12, the median is the
    // mean of that key and the next smaller stored key.
    std::pair<double, double> medianAndMae() const;
    double mae() const { return medianAndMae().second; }

    // Frees every node; both totals become 0.
    void clear();

    bool empty() const { return root == kNone; }
    std::size_t numNodes() const { return nodes.size() - freeNodes.size(); }
    std::int32_t height() const { return heightOf(root); }
    const Node* rootNode() const { return root == kNone ? nullptr : &nodes[static_cast<std::size_t>(root)]; }
    const Node* node(std::int32_t index) const {
        return index == kNone ? nullptr : &nodes[static_cast<std::size_t>(index)];
    }

    // Running sums of what the batches stored, kept apart from the root's subtree sums.
    double totalWeight = 0.0;
    double totalWeightedSum = 0.0;

private:
    // Nodes live in a pool owned by the tree and are linked by index: the descent inserts and
    // removes the same values over and over, and a freed slot is reused rather than returned to
    // the allocator.
    std::vector<Node> nodes;
    std::vector<std::int32_t> freeNodes;
    std::int32_t root = kNone;

    // The recursive walks below descend at most the tree's height, which AVL balance keeps
    // logarithmic in the number of distinct keys.
    std::int32_t insertNode(std::int32_t n, double y, double w);
    std::int32_t erase(std::int32_t n, double y, double w);
    std::int32_t removeMin(std::int32_t n);
    std::int32_t rebalance(std::int32_t n);
    std::int32_t rotateLeft(std::int32_t n);
    std::int32_t rotateRight(std::int32_t n);
    void updateNode(std::int32_t n);
    std::int32_t newNode(double y, double w);
    void freeNode(std::int32_t n);

    Node& at(std::int32_t n) { return nodes[static_cast<std::size_t>(n)]; }
    const Node& at(std::int32_t n) const { return nodes[static_cast<std::size_t>(n)]; }
    std::int32_t heightOf(std::int32_t n) const { return n == kNone ? 0 : at(n).height; }
    double weightOf(std::int32_t n) const { return n == kNone ? 0.0 : at(n).subtreeWeight; }
    double weightedSumOf(std::int32_t n) const { return n == kNone ? 0.0 : at(n).subtreeWeightedSum; }
};

}  // namespace mrv
