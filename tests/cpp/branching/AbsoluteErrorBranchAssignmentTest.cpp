/*
 * Tests the three absolute-error branch-assignment back ends, which keep a weighted-median
 * deviation per partition, summed over outputs, and update it as leaves are assigned to partitions
 * and removed from them. Each back end writes its moves into the map it is given: a removed leaf
 * is marked with the partition count k. The oracle functions recompute every deviation and the
 * weighted objective from scratch with weightedMedian, for comparison after each move. Typed tests
 * run each back end on random and hand-built cases and on input validation. Plain tests compare
 * the back ends with one another, cover a negative weight, and check the default back end's sorted
 * stores and merge order.
 */
#include "core/branching/AbsoluteErrorBranchAssignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/branching/AbsoluteErrorBranchAssignmentBst.hpp"
#include "core/branching/AbsoluteErrorBranchAssignmentSort.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace {

using mrv::AbsoluteErrorBranchAssignment;
using mrv::AbsoluteErrorBranchAssignmentBase;
using mrv::AbsoluteErrorBranchAssignmentBst;
using mrv::AbsoluteErrorBranchAssignmentSort;
using Map = std::vector<std::uint64_t>;
using Floats = std::vector<float>;

// NaN used as a target; -kNaN below gives a NaN of the other sign.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Passes only if call throws an E whose what() equals message exactly; a call that returns is a
// failure, and any other exception type propagates out of the test.
template <typename E, typename F>
void expectThrowWith(F&& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// Leaf inputs in the shape the constructors take: ys[leaf][output] are the targets, ws[leaf] the
// sample weights shared by every output, weights[leaf] their sum and counts[leaf] the number of
// samples.
struct Leaves {
    std::vector<std::vector<Floats>> ys;  // per leaf, per output
    std::vector<Floats> ws;               // per leaf
    std::vector<double> weights;
    std::vector<std::uint64_t> counts;

    // The weight and count are derived from leafWs, so they always agree with it; for example, ws
    // {1, 0} gives weight 1 and count 2, and a zero-weight sample still counts.
    void add(std::vector<Floats> leafYs, Floats leafWs) {
        double sum = 0.0;
        for (float w : leafWs) sum += w;
        ys.push_back(std::move(leafYs));
        weights.push_back(sum);
        // The size is read before leafWs is moved into ws on the next line.
        counts.push_back(leafWs.size());
        ws.push_back(std::move(leafWs));
    }
};

// The back end keeps using map after construction, and the tests read map to see where it put each
// leaf.
template <typename T>
std::unique_ptr<AbsoluteErrorBranchAssignmentBase> build(Map& map, std::uint64_t k, const Leaves& l) {
    return std::make_unique<T>(map, k, l.ys, l.ws, l.weights, l.counts);
}

// From scratch: the deviation of partition p's gathered values, summed over outputs.
double oraclePartitionMae(const Map& map, std::uint64_t p, const Leaves& l, std::uint64_t numOutputs) {
    // Concatenates every leaf of partition p for one output at a time, then adds that output's
    // weighted mean absolute deviation to the total.
    double mae = 0.0;
    for (std::uint64_t o = 0; o < numOutputs; ++o) {
        Floats ys, ws;
        for (std::size_t j = 0; j < map.size(); ++j) {
            if (map[j] != p) continue;
            ys.insert(ys.end(), l.ys[j][o].begin(), l.ys[j][o].end());
            ws.insert(ws.end(), l.ws[j].begin(), l.ws[j].end());
        }
        mae += mrv::weightedMedian(ys, ws).meanAbsoluteDeviation;
    }
    return mae;
}

// The partitions' deviations weighted by their weights; leaves marked k are left out.
double oracleObjective(const Map& map, std::uint64_t k, const Leaves& l, std::uint64_t numOutputs) {
    // Only partitions 0..k-1 are visited, so leaves marked k are left out; a zero total weight
    // gives 0 instead of dividing by it.
    double weighted = 0.0, total = 0.0;
    for (std::uint64_t p = 0; p < k; ++p) {
        double weight = 0.0;
        for (std::size_t j = 0; j < map.size(); ++j) {
            if (map[j] == p) weight += l.weights[j];
        }
        weighted += oraclePartitionMae(map, p, l, numOutputs) * weight;
        total += weight;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// Random leaves with duplicate targets, zero weights and empty bins.
Leaves randomLeaves(std::mt19937_64& rng, std::size_t n, std::size_t outputs, bool withNaN) {
    Leaves l;
    for (std::size_t b = 0; b < n; ++b) {
        // Sizes 0 to 4, so some leaves are empty; the targets are integers from -2 to 4, giving
        // duplicates, and the weights are multiples of 0.5 from 0 to 2, including zero.
        const std::size_t size = rng() % 5;
        std::vector<Floats> ys(outputs);
        Floats ws;
        for (std::size_t s = 0; s < size; ++s) {
            for (Floats& y : ys) y.push_back(static_cast<float>(rng() % 7) - 2.0f);
            ws.push_back(static_cast<float>(rng() % 5) * 0.5f);
        }
        l.add(std::move(ys), std::move(ws));
    }
    // Only the first target of leaf 0's first output becomes NaN, and only when leaf 0 has a
    // sample.
    if (withNaN && !l.ys[0][0].empty()) l.ys[0][0][0] = kNaN;
    return l;
}

template <typename T>
class AbsoluteErrorBackEnd : public ::testing::Test {};
using BackEnds = ::testing::Types<AbsoluteErrorBranchAssignment, AbsoluteErrorBranchAssignmentBst,
                                  AbsoluteErrorBranchAssignmentSort>;
// Every TYPED_TEST below runs once for each of the three back ends.
TYPED_TEST_SUITE(AbsoluteErrorBackEnd, BackEnds);

// Random assign/remove sequences; after every move the incrementally kept objective and
// aggregates match a from-scratch recomputation.
TYPED_TEST(AbsoluteErrorBackEnd, MovesMatchRecomputation) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t n = 1 + rng() % 7;
        const std::size_t outputs = 1 + rng() % 2;
        const std::uint64_t k = 1 + rng() % 4;
        const Leaves l = randomLeaves(rng, n, outputs, false);
        Map map(n);
        // Every leaf starts in a valid partition; moves below then mix removals and assignments.
        for (auto& p : map) p = rng() % k;
        auto a = build<TypeParam>(map, k, l);
        ASSERT_EQ(a->numOutputs, outputs);
        for (int step = 0; step < 30; ++step) {
            const std::uint64_t leaf = rng() % n;
            // An assigned leaf is removed, and its map entry must become k; an unassigned one is
            // assigned to a random partition.
            if (map[leaf] < k) {
                a->removeLeaf(leaf);
                EXPECT_EQ(map[leaf], k);
            } else {
                const std::uint64_t p = rng() % k;
                a->assign(leaf, p);
                EXPECT_EQ(map[leaf], p);
            }
            const double expected = oracleObjective(map, k, l, outputs);
            // ASSERT stops the trial at the first step where the incremental objective drifts from
            // the recomputation.
            ASSERT_NEAR(a->objective(), expected, 1e-9) << "trial " << trial << " step " << step;
            for (std::uint64_t p = 0; p < k; ++p) {
                std::uint64_t count = 0;
                // The expected count of a partition is the sum of counts[j] over its leaves, so
                // zero-weight samples count too.
                for (std::size_t j = 0; j < n; ++j) count += map[j] == p ? l.counts[j] : 0;
                EXPECT_EQ(a->partitionSampleCounts[p], count);
            }
        }
    }
}

// NaN targets must not break anything. The objective is a running sum and stays NaN once a NaN
// deviation entered it, but each partition's deviation is recomputed from its store and is the
// from-scratch one again once the leaf holding the NaN has left.
TYPED_TEST(AbsoluteErrorBackEnd, NotANumberTargetLeavesAsItCame) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 100; ++trial) {
        const std::size_t n = 2 + rng() % 5;
        const std::uint64_t k = 1 + rng() % 3;
        Leaves l = randomLeaves(rng, n, 1, true);
        // Appending a NaN with weight 1 makes sure leaf 0 holds a NaN even when it was drawn
        // empty; the weight and count are raised to keep Leaves consistent.
        l.ys[0][0].push_back(kNaN);
        l.ws[0].push_back(1.0f);
        l.weights[0] += 1.0;
        l.counts[0] += 1;
        Map map(n);
        for (auto& p : map) p = rng() % k;
        auto a = build<TypeParam>(map, k, l);
        for (int step = 0; step < 20; ++step) {
            const std::uint64_t leaf = rng() % n;
            if (map[leaf] < k) {
                a->removeLeaf(leaf);
            } else {
                a->assign(leaf, rng() % k);
            }
        }
        // Taking leaf 0 out last leaves no partition holding the NaN, so each partition's
        // deviation must match the oracle again.
        if (map[0] < k) a->removeLeaf(0);
        for (std::uint64_t p = 0; p < k; ++p) {
            EXPECT_NEAR(a->partitionMae[p], oraclePartitionMae(map, p, l, 1), 1e-9) << "trial " << trial;
        }
    }
}

TYPED_TEST(AbsoluteErrorBackEnd, HandCases) {
    // Values 1, 2, 3 with weights 1, 0, 1 in one partition, spread over two leaves; an empty
    // leaf and a single-value leaf in the other.
    Leaves l;
    l.add({{3, 1}}, {1, 1});
    l.add({{2}}, {0});
    l.add({{}}, {});
    l.add({{5}}, {2});
    Map map{0, 0, 1, 1};
    auto a = build<TypeParam>(map, 2, l);
    // Partition 0 holds 1, 2 and 3 with weights 1, 0 and 1, so its deviation is (1 + 0 + 1) / 2 =
    // 1; partition 1 holds only 5, so its deviation is 0. The objective is (1 * 2 + 0 * 2) / 4 =
    // 0.5.
    EXPECT_DOUBLE_EQ(a->partitionMae[0], 1.0);
    EXPECT_DOUBLE_EQ(a->partitionMae[1], 0.0);
    EXPECT_EQ(a->partitionWeights, (std::vector<double>{2, 2}));
    EXPECT_DOUBLE_EQ(a->objective(), 0.5);

    // Moving the empty leaf changes only the map.
    a->removeLeaf(2);
    a->assign(2, 0);
    EXPECT_EQ(map, (Map{0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(a->objective(), 0.5);
    // Partition 0 counts 2 + 1 + 0 samples, including the zero-weight one.
    EXPECT_EQ(a->partitionSampleCounts, (std::vector<std::uint64_t>{3, 1}));

    // Out-of-range indices and a second removal are refused with nothing changed.
    a->removeLeaf(3);
    expectThrowWith<std::runtime_error>([&] { a->removeLeaf(3); }, "removeLeaf: leaf is not assigned to a valid partition");
    expectThrowWith<std::out_of_range>([&] { a->removeLeaf(4); }, "removeLeaf: leaf index out of range");
    expectThrowWith<std::out_of_range>([&] { a->assign(4, 0); }, "assign: leaf index out of range");
    // Partition 2 equals k here, so it is out of range for assign.
    expectThrowWith<std::out_of_range>([&] { a->assign(3, 2); }, "assign: partition index out of range");
    EXPECT_EQ(map, (Map{0, 0, 0, 2}));
    EXPECT_DOUBLE_EQ(a->objective(), 1.0);
    EXPECT_EQ(a->partitionWeights, (std::vector<double>{2, 0}));
    EXPECT_EQ(a->partitionSampleCounts, (std::vector<std::uint64_t>{3, 0}));

    // Without any per-output vectors everything is 0.
    Leaves none;
    // Both leaves have no output vectors, and the second has weights all the same; numOutputs is
    // still 0 and the objective 0.
    none.add({}, {});
    none.add({}, {1, 1});
    Map two{0, 1};
    auto empty = build<TypeParam>(two, 2, none);
    EXPECT_EQ(empty->numOutputs, 0u);
    EXPECT_EQ(empty->objective(), 0.0);
}

TYPED_TEST(AbsoluteErrorBackEnd, ValidationRefusesBeforeBuilding) {
    struct Case {
        const char* message;
        // A captureless lambda, stored as a plain function pointer, that breaks one thing in an
        // otherwise valid input.
        void (*spoil)(Map&, Leaves&);
    };
    const Case cases[] = {
        {"assignments, leafYs, leafWs, and leafWeights must have the same length", [](Map& m, Leaves&) { m.pop_back(); }},
        {"assignments, leafYs, leafWs, and leafWeights must have the same length", [](Map&, Leaves& l) { l.ws.pop_back(); }},
        {"assignments, leafYs, leafWs, and leafWeights must have the same length",
         [](Map&, Leaves& l) { l.weights.push_back(1); }},
        {"leafSampleCounts must have the same length as bin statistics", [](Map&, Leaves& l) { l.counts.pop_back(); }},
        {"assignments[i] must be a valid partition index", [](Map& m, Leaves&) { m[1] = 2; }},
        {"leafYs[i][o] and leafWs[i] must have the same length", [](Map&, Leaves& l) { l.ys[1][1].pop_back(); }},
        // The partition index of a leaf is checked before its lengths, leaf by leaf.
        {"leafYs[i][o] and leafWs[i] must have the same length",
         [](Map& m, Leaves& l) { l.ys[0][0].push_back(1); m[1] = 9; }},
    };
    for (const Case& c : cases) {
        Leaves l;
        l.add({{1, 2}, {3, 4}}, {1, 1});
        l.add({{5}, {6}}, {1});
        Map map{0, 1};
        // Each case starts again from the same valid two-leaf, two-output input, so exactly the
        // faults the case adds are present.
        c.spoil(map, l);
        expectThrowWith<std::runtime_error>([&] { build<TypeParam>(map, 2, l); }, c.message);
    }
}

// The three back ends score the same multiset the same way.
TEST(AbsoluteErrorBackEnds, AgreeAlongOneSequence) {
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        const std::size_t n = 1 + rng() % 8;
        const std::uint64_t k = 1 + rng() % 4;
        const Leaves l = randomLeaves(rng, n, 2, false);
        Map seed(n);
        for (auto& p : seed) p = rng() % k;
        // Each back end gets its own copy of the map because each writes its moves into it.
        Map m0 = seed, m1 = seed, m2 = seed;
        auto a0 = build<AbsoluteErrorBranchAssignment>(m0, k, l);
        auto a1 = build<AbsoluteErrorBranchAssignmentBst>(m1, k, l);
        auto a2 = build<AbsoluteErrorBranchAssignmentSort>(m2, k, l);
        for (int step = 0; step < 30; ++step) {
            const std::uint64_t leaf = rng() % n;
            const std::uint64_t p = rng() % k;
            for (auto* a : {a0.get(), a1.get(), a2.get()}) {
                // Each back end decides from its own assignments; these stay equal only while the
                // back ends agree, which the final map comparison checks.
                if (a->assignments[leaf] < k) {
                    a->removeLeaf(leaf);
                } else {
                    a->assign(leaf, p);
                }
            }
            EXPECT_NEAR(a1->objective(), a0->objective(), 1e-12);
            EXPECT_NEAR(a2->objective(), a0->objective(), 1e-12);
            for (std::uint64_t q = 0; q < k; ++q) {
                EXPECT_NEAR(a1->partitionMae[q], a0->partitionMae[q], 1e-12);
                EXPECT_NEAR(a2->partitionMae[q], a0->partitionMae[q], 1e-12);
            }
        }
        EXPECT_EQ(m0, m1);
        EXPECT_EQ(m0, m2);
    }
}

// Where they legitimately differ: a negative weight.
TEST(AbsoluteErrorBackEnds, NegativeWeightZeroesTheOutputOrIsRefusedByTheTree) {
    Leaves l;
    l.add({{1, 5}, {1, 5}}, {1, 1});
    l.add({{3}, {9}}, {-1});
    Map map{0, 1};
    // Pointers to two instantiations of the build template; the same map is reused for both, so it
    // must be {0, 1} again at the end of each pass.
    for (auto* make : {&build<AbsoluteErrorBranchAssignment>, &build<AbsoluteErrorBranchAssignmentSort>}) {
        auto a = make(map, 2, l);
        // Both outputs hold 1 and 5 with weights 1 and 1, so each deviation is 4 / 2 = 2, and
        // their sum is 4.
        EXPECT_DOUBLE_EQ(a->partitionMae[0], 4.0);
        a->removeLeaf(1);
        a->assign(1, 0);  // the negative weight zeroes both outputs of partition 0
        EXPECT_EQ(a->partitionMae[0], 0.0);
        // Moving leaf 1 back restores map to {0, 1} for the next back end.
        a->removeLeaf(1);
        a->assign(1, 1);
    }
    expectThrowWith<std::invalid_argument>([&] { build<AbsoluteErrorBranchAssignmentBst>(map, 2, l); },
                                           "WeightedMAETree::insert: negative weight");
}

// Equal values from two leaves: the earlier-merged leaf's entries stay first, and removing one
// leaf keeps the other's entries in order.
TEST(AbsoluteErrorBranchAssignmentDefault, EqualValuesKeepMergeOrder) {
    Leaves l;
    l.add({{2, 1}}, {1, 2});
    l.add({{2, 3}}, {3, 4});
    l.add({{2}}, {5});
    Map map{0, 0, 0};
    AbsoluteErrorBranchAssignment a(map, 1, l.ys, l.ws, l.weights, l.counts);
    // Targets ascend, and the three 2s keep the order of leaves 0, 1 and 2, each with its own
    // weight (1, 3, 5).
    EXPECT_EQ(a.partitionYs[0][0], (Floats{1, 2, 2, 2, 3}));
    EXPECT_EQ(a.partitionWs[0][0], (Floats{2, 1, 3, 5, 4}));
    EXPECT_EQ(a.partitionLeafIds[0][0], (std::vector<std::uint64_t>{0, 0, 1, 2, 1}));
    a.removeLeaf(0);
    a.assign(0, 0);
    // Reassigned, leaf 0's 2 goes after the 2s of leaves 1 and 2, while its 1 is still first.
    EXPECT_EQ(a.partitionLeafIds[0][0], (std::vector<std::uint64_t>{0, 1, 2, 0, 1}));
    a.removeLeaf(1);
    // Removing leaf 1 takes out its 2 and its 3 and leaves the other entries in order.
    EXPECT_EQ(a.partitionYs[0][0], (Floats{1, 2, 2}));
    EXPECT_EQ(a.partitionLeafIds[0][0], (std::vector<std::uint64_t>{0, 2, 0}));
}

// Long leaves (their targets sorted by radix when all differ): each partition's targets ascend
// and every weight stays with its own target, with ties and without.
TEST(AbsoluteErrorBranchAssignmentDefault, LongLeavesKeepEachWeightWithItsTarget) {
    std::mt19937_64 rng(29);
    std::normal_distribution<float> normal;
    for (const bool tied : {false, true}) {
        Leaves l;
        std::vector<std::pair<float, float>> pairs;
        for (const std::size_t size : {300u, 700u}) {
            Floats ys, ws;
            for (std::size_t s = 0; s < size; ++s) {
                // The tied case draws integers from -4 to 4, so hundreds of targets share each
                // value; the weights range from 0.5 to 10.49 and are never zero.
                ys.push_back(tied ? static_cast<float>(rng() % 9) - 4.0f : normal(rng));
                ws.push_back(static_cast<float>(rng() % 1000) * 0.01f + 0.5f);
                pairs.emplace_back(ys.back(), ws.back());
            }
            l.add({ys}, ws);
        }
        Map map{0, 0};
        AbsoluteErrorBranchAssignment a(map, 1, l.ys, l.ws, l.weights, l.counts);
        const Floats& ys = a.partitionYs[0][0];
        const Floats& ws = a.partitionWs[0][0];
        ASSERT_EQ(ys.size(), pairs.size());
        EXPECT_TRUE(std::is_sorted(ys.begin(), ys.end()));
        std::vector<std::pair<float, float>> merged;
        for (std::size_t i = 0; i < ys.size(); ++i) merged.emplace_back(ys[i], ws[i]);
        // Both lists are sorted as pairs, so they match only if each stored weight still sits next
        // to the target it came with.
        std::sort(merged.begin(), merged.end());
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(merged, pairs) << (tied ? "tied" : "distinct");
    }
}

}  // namespace

// The construction places every entry where assigning the leaves one after another, in leaf
// order, places it: ties between leaves (duplicates, −0 and +0, NaNs of either sign) keep the
// earlier leaf first, and the deviations follow to the bit. Leaf counts around powers of two
// leave odd runs over at several merge levels.
TEST(AbsoluteErrorBranchAssignmentDefault, ConstructionMergesAsLeafByLeafAssignment) {
    const float ties[] = {0.0f, -0.0f, 1.5f, -2.0f, kNaN, -kNaN, 3.0f};
    std::mt19937_64 rng(17);
    // Leaf counts on and just around powers of two.
    for (const std::size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 33u}) {
        for (const std::uint64_t k : {1u, 2u, 3u}) {
            Leaves l;
            for (std::size_t b = 0; b < n; ++b) {
                const std::size_t size = rng() % 6;
                std::vector<Floats> ys(2);
                Floats ws;
                for (std::size_t s = 0; s < size; ++s) {
                    for (Floats& y : ys) y.push_back(ties[rng() % std::size(ties)]);
                    ws.push_back(static_cast<float>(rng() % 7) * 0.25f + 0.1f);
                }
                l.add(std::move(ys), std::move(ws));
            }
            Map built(n);
            for (auto& p : built) p = rng() % k;
            // The copy keeps the drawn partitions, because b's removals below overwrite stepwise
            // with k.
            Map stepwise = built;
            AbsoluteErrorBranchAssignment a(built, k, l.ys, l.ws, l.weights, l.counts);
            AbsoluteErrorBranchAssignment b(stepwise, k, l.ys, l.ws, l.weights, l.counts);
            for (std::size_t leaf = 0; leaf < n; ++leaf) b.removeLeaf(leaf);
            // b rebuilds its stores by assigning leaves one by one, in leaf order, to the same
            // partitions a was built with.
            for (std::size_t leaf = 0; leaf < n; ++leaf) b.assign(leaf, built[leaf]);
            for (std::uint64_t p = 0; p < k; ++p) {
                for (std::size_t o = 0; o < 2; ++o) {
                    const Floats& ya = a.partitionYs[p][o];
                    const Floats& yb = b.partitionYs[p][o];
                    ASSERT_EQ(ya.size(), yb.size());
                    for (std::size_t i = 0; i < ya.size(); ++i) {
                        // Comparing bit patterns tells -0 from +0 and one NaN sign from the other,
                        // which float equality would not: it treats -0 as equal to +0 and never
                        // finds a NaN equal to itself.
                        EXPECT_EQ(std::bit_cast<std::uint32_t>(ya[i]), std::bit_cast<std::uint32_t>(yb[i]))
                            << "n " << n << " entry " << i;
                    }
                    EXPECT_EQ(a.partitionWs[p][o], b.partitionWs[p][o]) << "n " << n;
                    EXPECT_EQ(a.partitionLeafIds[p][o], b.partitionLeafIds[p][o]) << "n " << n;
                }
                const double maeA = a.partitionMae[p];
                const double maeB = b.partitionMae[p];
                // Deviations must be bit-equal, or NaN on both sides.
                EXPECT_TRUE(maeA == maeB || (std::isnan(maeA) && std::isnan(maeB))) << "n " << n << " p " << p;
            }
        }
    }
}
