#include "core/branching/WeightedMaeTree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

namespace {

constexpr double kWeightTolerance = 1e-15;
constexpr double kTieTolerance = 1e-12;

// NaN keys order after every number and equal to each other, so a NaN target gets a node of its
// own at the right end rather than merging into whichever node it meets (which would make its
// removal take weight off an unrelated key).
bool keyLess(double a, double b) { return NanLastLess{}(a, b); }

}  // namespace

std::int32_t WeightedMAETree::newNode(double y, double w) {
    Node fresh;
    fresh.key = y;
    fresh.weight = w;
    std::int32_t index;
    if (!freeNodes.empty()) {
        index = freeNodes.back();
        freeNodes.pop_back();
        at(index) = fresh;
    } else {
        if (nodes.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::length_error("WeightedMAETree: too many distinct values");
        }
        index = static_cast<std::int32_t>(nodes.size());
        nodes.push_back(fresh);
    }
    updateNode(index);
    return index;
}

void WeightedMAETree::freeNode(std::int32_t n) {
    freeNodes.push_back(n);
    if (freeNodes.size() == nodes.size()) {  // nothing stored any more: start the pool afresh
        nodes.clear();
        freeNodes.clear();
    }
}

void WeightedMAETree::clear() {
    nodes.clear();
    freeNodes.clear();
    root = kNone;
    totalWeight = 0.0;
    totalWeightedSum = 0.0;
}

void WeightedMAETree::updateNode(std::int32_t n) {
    Node& node = at(n);
    node.height = 1 + std::max(heightOf(node.left), heightOf(node.right));
    node.subtreeWeight = node.weight + weightOf(node.left) + weightOf(node.right);
    node.subtreeWeightedSum = node.weight * node.key + weightedSumOf(node.left) + weightedSumOf(node.right);
}

std::int32_t WeightedMAETree::rotateRight(std::int32_t n) {
    const std::int32_t l = at(n).left;
    at(n).left = at(l).right;
    at(l).right = n;
    updateNode(n);
    updateNode(l);
    return l;
}

std::int32_t WeightedMAETree::rotateLeft(std::int32_t n) {
    const std::int32_t r = at(n).right;
    at(n).right = at(r).left;
    at(r).left = n;
    updateNode(n);
    updateNode(r);
    return r;
}

std::int32_t WeightedMAETree::rebalance(std::int32_t n) {
    updateNode(n);
    const std::int32_t balance = heightOf(at(n).left) - heightOf(at(n).right);
    if (balance >= 2) {
        const std::int32_t l = at(n).left;
        if (heightOf(at(l).left) < heightOf(at(l).right)) at(n).left = rotateLeft(l);
        return rotateRight(n);
    }
    if (balance <= -2) {
        const std::int32_t r = at(n).right;
        // The right-left double rotation is the right child's right rotation followed by the
        // node's left rotation; both end in the same shape.
        if (heightOf(at(r).right) < heightOf(at(r).left)) at(n).right = rotateRight(r);
        return rotateLeft(n);
    }
    return n;
}

std::int32_t WeightedMAETree::insertNode(std::int32_t n, double y, double w) {
    if (n == kNone) return newNode(y, w);
    // No reference into the pool is held across the recursive call: it may grow the pool.
    if (keyLess(y, at(n).key)) {
        const std::int32_t child = insertNode(at(n).left, y, w);
        at(n).left = child;
    } else if (keyLess(at(n).key, y)) {
        const std::int32_t child = insertNode(at(n).right, y, w);
        at(n).right = child;
    } else {
        at(n).weight += w;
    }
    return rebalance(n);
}

std::int32_t WeightedMAETree::removeMin(std::int32_t n) {
    if (at(n).left == kNone) return at(n).right;
    at(n).left = removeMin(at(n).left);
    return rebalance(n);
}

std::int32_t WeightedMAETree::erase(std::int32_t n, double y, double w) {
    if (n == kNone) throw std::runtime_error("WeightedMAETree::erase: key not found");
    if (keyLess(y, at(n).key)) {
        at(n).left = erase(at(n).left, y, w);
        return rebalance(n);
    }
    if (keyLess(at(n).key, y)) {
        at(n).right = erase(at(n).right, y, w);
        return rebalance(n);
    }
    at(n).weight -= w;
    if (at(n).weight < -kWeightTolerance) throw std::runtime_error("WeightedMAETree::erase: weight underflow");
    // Only a remainder of at most the tolerance deletes the node; a NaN remainder keeps it.
    if (!(at(n).weight <= kWeightTolerance)) return rebalance(n);

    const std::int32_t l = at(n).left;
    const std::int32_t r = at(n).right;
    freeNode(n);
    if (l == kNone) return r;
    if (r == kNone) return l;
    std::int32_t successor = r;
    while (at(successor).left != kNone) successor = at(successor).left;
    const std::int32_t rest = removeMin(r);
    at(successor).right = rest;
    at(successor).left = l;
    return rebalance(successor);
}

void WeightedMAETree::insert_batch(const std::vector<float>& ys, const std::vector<float>& ws) {
    if (ys.size() != ws.size()) throw std::invalid_argument("WeightedMAETree::insert_batch: ys/ws size mismatch");
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double w = static_cast<double>(ws[i]);
        if (w < 0.0) throw std::invalid_argument("WeightedMAETree::insert: negative weight");
        if (w <= kWeightTolerance) continue;
        const double y = static_cast<double>(ys[i]);
        root = insertNode(root, y, w);
        totalWeight += w;
        totalWeightedSum += w * y;
    }
}

void WeightedMAETree::remove_batch(const std::vector<float>& ys, const std::vector<float>& ws) {
    if (ys.size() != ws.size()) throw std::invalid_argument("WeightedMAETree::remove_batch: ys/ws size mismatch");
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double w = static_cast<double>(ws[i]);
        if (w < 0.0) throw std::invalid_argument("WeightedMAETree::erase: negative weight");
        if (w <= kWeightTolerance) continue;
        const double y = static_cast<double>(ys[i]);
        root = erase(root, y, w);
        totalWeight -= w;
        totalWeightedSum -= w * y;
        if (totalWeight < 0.0 && totalWeight > -kWeightTolerance) totalWeight = 0.0;
        if (std::fabs(totalWeightedSum) < kWeightTolerance) totalWeightedSum = 0.0;
        // A running sum that met an infinite or NaN target cannot subtract it out again; the
        // subtree sums along the removal path were recomputed from the nodes, so take those.
        if (!std::isfinite(totalWeight)) totalWeight = weightOf(root);
        if (!std::isfinite(totalWeightedSum)) totalWeightedSum = weightedSumOf(root);
    }
}

std::pair<double, double> WeightedMAETree::medianAndMae() const {
    const double W = totalWeight;
    const double S = totalWeightedSum;
    if (root == kNone || W <= 0.0) return {0.0, 0.0};
    const double half = W / 2.0;

    // The median node: the first key whose cumulative weight passes half the total.
    std::int32_t median = kNone;
    double c = 0.0;
    double before = 0.0;
    for (std::int32_t n = root; n != kNone;) {
        const Node& node = at(n);
        const double L = weightOf(node.left);
        const double below = before + L;
        if (below <= half) {
            if (half < below + node.weight) {
                median = n;
                c = below;
                break;
            }
            before += L + node.weight;
            n = node.right;
        } else {
            // Also taken when the comparisons fail on a weight that is not a number.
            n = node.left;
        }
    }
    if (median == kNone) {
        median = root;
        while (at(median).right != kNone) median = at(median).right;
        c = W - at(median).weight;
    }

    const Node& medianNode = at(median);
    double m = medianNode.key;
    if (std::fabs(c - half) <= kTieTolerance) {
        bool found = false;
        double predecessor = 0.0;
        for (std::int32_t n = root; n != kNone;) {
            const Node& node = at(n);
            if (keyLess(node.key, m)) {
                predecessor = node.key;
                found = true;
                n = node.right;
            } else {
                n = node.left;
            }
        }
        if (found) m = (m + predecessor) / 2.0;
    }

    // Weight and weighted sum of the keys strictly below m.
    double B = 0.0;
    double BS = 0.0;
    for (std::int32_t n = root; n != kNone;) {
        const Node& node = at(n);
        if (keyLess(node.key, m)) {
            B += weightOf(node.left) + node.weight;
            BS += weightedSumOf(node.left) + node.weight * node.key;
            n = node.right;
        } else {
            n = node.left;
        }
    }

    // Weight and weighted sum at m itself.
    double A = 0.0;
    double AS = 0.0;
    if (std::fabs(m - medianNode.key) <= kTieTolerance) {
        A = medianNode.weight;
        AS = medianNode.weight * medianNode.key;
    } else {
        for (std::int32_t n = root; n != kNone;) {
            const Node& node = at(n);
            if (keyLess(m, node.key)) {
                n = node.left;
            } else if (keyLess(node.key, m)) {
                n = node.right;
            } else {
                A = node.weight;
                AS = node.weight * node.key;
                break;
            }
        }
    }

    const double mae = ((S - BS - AS) - (W - B - A) * m + (B * m - BS)) / W;
    return {m, mae};
}

}  // namespace mrv
