#include "core/branching/WeightedMaeTree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace {

using mrv::WeightedMAETree;
using Floats = std::vector<float>;

template <typename E, typename F>
void expectThrowWith(F&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Walks the whole tree: key order, AVL balance, stored weights above the tolerance, consistent
// subtree sums. Returns the number of nodes.
std::size_t checkSubtree(const WeightedMAETree& tree, const WeightedMAETree::Node* node, double& minKey,
                         double& maxKey) {
    if (node == nullptr) return 0;
    const WeightedMAETree::Node* l = tree.node(node->left);
    const WeightedMAETree::Node* r = tree.node(node->right);
    double lMin = node->key, lMax = node->key, rMin = node->key, rMax = node->key;
    const std::size_t count = 1 + checkSubtree(tree, l, lMin, lMax) + checkSubtree(tree, r, rMin, rMax);
    if (l != nullptr) {
        EXPECT_TRUE(mrv::NanLastLess{}(lMax, node->key));
    }
    if (r != nullptr) {
        EXPECT_TRUE(mrv::NanLastLess{}(node->key, rMin));
    }
    const int hl = l ? l->height : 0, hr = r ? r->height : 0;
    EXPECT_LE(std::abs(hl - hr), 1);
    EXPECT_EQ(node->height, 1 + std::max(hl, hr));
    EXPECT_GT(node->weight, 1e-15);
    const double sw = node->weight + (l ? l->subtreeWeight : 0.0) + (r ? r->subtreeWeight : 0.0);
    EXPECT_NEAR(node->subtreeWeight, sw, 1e-9 * (1 + std::fabs(sw)));
    minKey = lMin;
    maxKey = rMax;
    return count;
}

void checkInvariants(const WeightedMAETree& tree) {
    double lo = 0, hi = 0;
    EXPECT_EQ(checkSubtree(tree, tree.rootNode(), lo, hi), tree.numNodes());
}

// Brute force over the distinct stored values (those of weight above 1e-15) with the summed
// weight of each, NaN last: the tree's tie rule looks at distinct stored keys.
struct Oracle {
    std::map<float, double, mrv::NanLastLess> weights;
    void add(float y, float w) {
        if (static_cast<double>(w) > 1e-15) weights[y] += w;
    }
    void remove(float y, float w) {
        if (static_cast<double>(w) <= 1e-15) return;
        if ((weights[y] -= w) <= 1e-15) weights.erase(y);
    }
    std::pair<double, double> medianAndMae() const {
        Floats ys, ws;
        for (const auto& [y, w] : weights) {
            ys.push_back(y);
            ws.push_back(static_cast<float>(w));  // exact: the test's weights are small multiples of 1/4
        }
        const mrv::WeightedMedianResult r = mrv::weightedMedianSorted(ys, ws);
        return {r.median, r.meanAbsoluteDeviation};
    }
};

TEST(WeightedMAETree, HandCases) {
    struct Case {
        Floats ys, ws;
        double median, mae;
    };
    const Case cases[] = {
        {{1, 3}, {1, 1}, 2.0, 1.0},                 // weight below 3 is exactly half
        {{1, 2, 3}, {1, 1, 1}, 2.0, 2.0 / 3},       //
        {{1, 2, 3}, {1, 0, 1}, 2.0, 1.0},           // the zero weight is not stored: 1 is the neighbour
        {{2, 2, 5}, {1, 1, 1}, 2.0, 1.0},           //
        {{4}, {2}, 4.0, 0.0},                       //
        {{1, 9}, {1e-16f, 1}, 9.0, 0.0},            // below the weight tolerance: skipped
        {{5, 1, 4, 2, 3}, {1, 1, 1, 1, 4}, 3.0, 0.75},
    };
    for (const Case& c : cases) {
        WeightedMAETree tree;
        tree.insert_batch(c.ys, c.ws);
        const auto [median, mae] = tree.medianAndMae();
        EXPECT_DOUBLE_EQ(median, c.median);
        EXPECT_DOUBLE_EQ(mae, c.mae);
        EXPECT_DOUBLE_EQ(tree.mae(), c.mae);
    }
    WeightedMAETree empty;
    EXPECT_EQ(empty.medianAndMae(), (std::pair<double, double>{0, 0}));
}

TEST(WeightedMAETree, EqualKeysShareANodeAndRemovalDeletesNearZeroRemainders) {
    WeightedMAETree tree;
    tree.insert_batch({2, 2, 7}, {1, 0.5f, 1});
    EXPECT_EQ(tree.numNodes(), 2u);
    EXPECT_DOUBLE_EQ(tree.rootNode()->subtreeWeight, 2.5);
    // A weight at or below 1e-15 is skipped on the way out too.
    tree.remove_batch({7}, {1e-16f});
    EXPECT_EQ(tree.numNodes(), 2u);
    tree.remove_batch({2, 2}, {1, 0.5f});
    EXPECT_EQ(tree.numNodes(), 1u);
    tree.remove_batch({7}, {1});
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.totalWeight, 0.0);
    EXPECT_EQ(tree.totalWeightedSum, 0.0);

}

TEST(WeightedMAETree, Errors) {
    WeightedMAETree tree;
    expectThrowWith<std::invalid_argument>([&] { tree.insert_batch({1, 2}, {1}); },
                                           "WeightedMAETree::insert_batch: ys/ws size mismatch");
    EXPECT_TRUE(tree.empty());
    expectThrowWith<std::invalid_argument>([&] { tree.insert_batch({1, 2, 3}, {1, -1, 1}); },
                                           "WeightedMAETree::insert: negative weight");
    EXPECT_EQ(tree.numNodes(), 1u);  // the entry before the negative weight stays
    EXPECT_EQ(tree.totalWeight, 1.0);
    expectThrowWith<std::invalid_argument>([&] { tree.remove_batch({1}, {}); },
                                           "WeightedMAETree::remove_batch: ys/ws size mismatch");
    expectThrowWith<std::invalid_argument>([&] { tree.remove_batch({1}, {-1}); },
                                           "WeightedMAETree::erase: negative weight");
    expectThrowWith<std::runtime_error>([&] { tree.remove_batch({5}, {1}); }, "WeightedMAETree::erase: key not found");
    expectThrowWith<std::runtime_error>([&] { tree.remove_batch({1}, {2}); },
                                        "WeightedMAETree::erase: weight underflow");
}

TEST(WeightedMAETree, SortedInsertionsStayBalanced) {
    for (const bool ascending : {true, false}) {
        WeightedMAETree tree;
        const int n = 100000;
        Floats ys(n), ws(n, 1.0f);
        for (int i = 0; i < n; ++i) ys[i] = static_cast<float>(ascending ? i : n - i);
        tree.insert_batch(ys, ws);
        EXPECT_EQ(tree.numNodes(), static_cast<std::size_t>(n));
        EXPECT_LE(tree.height(), static_cast<int>(1.45 * std::log2(n + 2.0)));
        checkInvariants(tree);
        tree.remove_batch(ys, ws);
        EXPECT_TRUE(tree.empty());
    }
}

// Random batches with duplicates, zero and below-tolerance weights, against brute force over
// the distinct stored values.
TEST(WeightedMAETree, RandomBatchesMatchBruteForce) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 500; ++trial) {
        WeightedMAETree tree;
        Oracle oracle;
        std::vector<std::pair<Floats, Floats>> stored;
        const int steps = 1 + static_cast<int>(rng() % 40);
        for (int step = 0; step < steps; ++step) {
            if (!stored.empty() && rng() % 3 == 0) {
                const std::size_t at = rng() % stored.size();
                tree.remove_batch(stored[at].first, stored[at].second);
                for (std::size_t i = 0; i < stored[at].first.size(); ++i) {
                    oracle.remove(stored[at].first[i], stored[at].second[i]);
                }
                stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                Floats ys, ws;
                const std::size_t size = rng() % 6;
                for (std::size_t i = 0; i < size; ++i) {
                    ys.push_back(static_cast<float>(rng() % 9) * 0.5f - 1.0f);
                    const std::uint64_t r = rng() % 10;
                    ws.push_back(r == 0 ? 0.0f : r == 1 ? 1e-16f : static_cast<float>(r) * 0.25f);
                }
                tree.insert_batch(ys, ws);
                for (std::size_t i = 0; i < ys.size(); ++i) oracle.add(ys[i], ws[i]);
                stored.emplace_back(ys, ws);
            }
            checkInvariants(tree);
            EXPECT_EQ(tree.numNodes(), oracle.weights.size());
            const auto [median, mae] = tree.medianAndMae();
            const auto [oracleMedian, oracleMae] = oracle.medianAndMae();
            EXPECT_DOUBLE_EQ(median, oracleMedian) << "trial " << trial << " step " << step;
            EXPECT_NEAR(mae, oracleMae, 1e-12) << "trial " << trial << " step " << step;
        }
        for (const auto& [ys, ws] : stored) tree.remove_batch(ys, ws);
        EXPECT_TRUE(tree.empty());
        EXPECT_EQ(tree.totalWeight, 0.0);
        EXPECT_EQ(tree.totalWeightedSum, 0.0);
    }
}

// Only a remainder of at most 1e-15 deletes a node: infinity less infinity leaves NaN at the key,
// which keeps its node, so the same key can be removed again.
TEST(WeightedMAETree, NotANumberRemainderKeepsTheNode) {
    const float inf = std::numeric_limits<float>::infinity();
    WeightedMAETree tree;
    tree.insert_batch({1, 2}, {inf, 1});
    tree.remove_batch({1}, {inf});
    EXPECT_EQ(tree.numNodes(), 2u);
    EXPECT_NO_THROW(tree.remove_batch({1}, {inf}));
    EXPECT_EQ(tree.numNodes(), 2u);
}

// A NaN value is ordered after every number: it gets a node of its own and comes out again
// without touching the weight stored at any other key.
TEST(WeightedMAETree, NotANumberKeysComeOutAsTheyWentIn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    WeightedMAETree tree;
    tree.insert_batch({nan, 1, nan}, {1, 1, 2});
    tree.insert_batch({2, 3, 4, 5, -inf}, {1, 1, 1, 1, 1});
    checkInvariants(tree);
    EXPECT_EQ(tree.numNodes(), 7u);
    EXPECT_TRUE(std::isnan(tree.mae()));
    tree.remove_batch({nan, 1, nan}, {1, 1, 2});
    tree.remove_batch({-inf}, {1});
    checkInvariants(tree);
    EXPECT_EQ(tree.numNodes(), 4u);
    EXPECT_DOUBLE_EQ(tree.mae(), 1.0);  // 2, 3, 4, 5: median 3.5
}

}  // namespace
