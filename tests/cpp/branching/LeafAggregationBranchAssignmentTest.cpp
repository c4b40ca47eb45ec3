#include "core/branching/LeafAggregationBranchAssignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/branching/MakeBranchAssignment.hpp"
#include "core/maths/Impurity.hpp"

namespace {

using mrv::LearningCriterion;
using mrv::OutputStats;
using Aggregation = mrv::leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>>;

struct Leaves {
    std::vector<OutputStats> stats;
    std::vector<double> weights;
    std::vector<std::uint64_t> counts;
};

std::unique_ptr<mrv::BranchAssignment> build(LearningCriterion criterion, std::vector<std::uint64_t>& map,
                                             std::uint64_t k, const Leaves& leaves, std::uint64_t numOutputs) {
    const std::vector<std::uint64_t> classesPerOutput(
        criterion == LearningCriterion::SquaredError ? 0 : numOutputs, 3);
    return mrv::makeBranchAssignment(criterion, map, k, leaves.stats, leaves.weights, leaves.counts,
                                     classesPerOutput, numOutputs);
}

Aggregation& aggregation(mrv::BranchAssignment& assignment) { return dynamic_cast<Aggregation&>(assignment); }

// Random leaves as a discretizer would report them, plus the shapes the class must tolerate:
// empty bins, histograms shorter than the class count (trailing classes absent), empty
// per-output vectors and, with dyadic data, now and then a leaf with fewer per-output vectors
// than aggregated.
// With `dyadic` every weight and target is a small multiple of a power of two, so every sum is
// exact whatever its order.
Leaves randomLeaves(LearningCriterion criterion, std::size_t n, std::size_t numOutputs, bool dyadic,
                    std::mt19937_64& rng) {
    constexpr std::size_t kClasses = 4;
    std::uniform_int_distribution<int> sampleCount(0, 6);
    std::uniform_int_distribution<int> label(0, kClasses - 1);
    std::uniform_int_distribution<int> eighths(1, 16);
    std::uniform_int_distribution<int> halves(-8, 8);
    std::uniform_real_distribution<double> realWeight(0.1, 2.0);
    std::uniform_real_distribution<double> realTarget(-5.0, 5.0);
    std::uniform_int_distribution<int> die(0, 9);

    Leaves leaves;
    for (std::size_t b = 0; b < n; ++b) {
        const int m = sampleCount(rng);
        std::vector<double> w(m);
        for (double& x : w) x = dyadic ? eighths(rng) / 8.0 : realWeight(rng);
        double total = 0.0;
        for (double x : w) total += x;

        OutputStats stats(numOutputs);
        for (auto& out : stats) {
            if (criterion == LearningCriterion::SquaredError) {
                if (m == 0 && die(rng) < 5) continue;  // empty vector
                double s1 = 0.0, s2 = 0.0;
                for (double x : w) {
                    const double y = dyadic ? halves(rng) / 2.0 : realTarget(rng);
                    s1 += x * y;
                    s2 += x * y * y;
                }
                out = {s1, s2};
            } else {
                out.assign(kClasses, 0.0);
                std::size_t top = 0;
                for (double x : w) {
                    const std::size_t c = static_cast<std::size_t>(label(rng));
                    out[c] += x;
                    top = std::max(top, c + 1);
                }
                if (die(rng) < 4) out.resize(top);
            }
        }
        // Only with exact sums: a leaf whose weight is missing from an output's histogram lets
        // that histogram empty out to rounding residues while its partition keeps real weight.
        if (dyadic && numOutputs > 0 && die(rng) == 0) stats.resize(numOutputs - 1);
        leaves.stats.push_back(std::move(stats));
        leaves.weights.push_back(total);
        leaves.counts.push_back(static_cast<std::uint64_t>(m));
    }
    return leaves;
}

// From-scratch aggregates of the current map, summed in leaf order.
struct Recomputed {
    std::vector<OutputStats> stats;
    std::vector<double> weights;
    std::vector<std::uint64_t> counts;
    std::vector<double> impurity;
    double objective = 0.0;
};

Recomputed recompute(LearningCriterion criterion, const std::vector<std::uint64_t>& map, std::uint64_t k,
                     const Leaves& leaves, std::size_t numOutputs) {
    Recomputed r;
    r.stats.assign(k, OutputStats(numOutputs));
    r.weights.assign(k, 0.0);
    r.counts.assign(k, 0);
    for (std::size_t b = 0; b < map.size(); ++b) {
        const std::uint64_t p = map[b];
        if (p >= k) continue;
        r.weights[p] += leaves.weights[b];
        r.counts[p] += leaves.counts[b];
        for (std::size_t o = 0; o < std::min(numOutputs, leaves.stats[b].size()); ++o) {
            auto& acc = r.stats[p][o];
            const auto& v = leaves.stats[b][o];
            if (acc.size() < v.size()) acc.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) acc[i] += v[i];
        }
    }
    double sum = 0.0, total = 0.0;
    for (std::size_t p = 0; p < k; ++p) {
        double imp = 0.0;
        switch (criterion) {
            case LearningCriterion::Entropy: imp = mrv::entropyOfClassCounts(r.stats[p]); break;
            case LearningCriterion::Gini: imp = mrv::giniOfClassCounts(r.stats[p]); break;
            default: imp = mrv::varianceFromSums(r.stats[p], r.weights[p]); break;
        }
        r.impurity.push_back(imp);
        total += r.weights[p];
        sum += imp * r.weights[p];
    }
    r.objective = total > 0.0 ? sum / total : 0.0;
    return r;
}

// Entries beyond the recomputed length must be zero: the incremental vectors keep the length of
// the longest leaf vector that ever passed through the partition.
void expectSameStats(const OutputStats& incremental, const OutputStats& recomputed, bool exact) {
    ASSERT_EQ(incremental.size(), recomputed.size());
    for (std::size_t o = 0; o < incremental.size(); ++o) {
        ASSERT_GE(incremental[o].size(), recomputed[o].size());
        for (std::size_t i = 0; i < incremental[o].size(); ++i) {
            const double want = i < recomputed[o].size() ? recomputed[o][i] : 0.0;
            if (exact) {
                EXPECT_EQ(incremental[o][i], want);
            } else {
                EXPECT_NEAR(incremental[o][i], want, 1e-10);  // sums of O(100) terms, ~50 updates
            }
        }
    }
}

struct RandomCase {
    LearningCriterion criterion;
    bool dyadic;
};

std::string criterionName(LearningCriterion criterion) {
    const char* names[] = {"Entropy", "Gini", "SquaredError"};
    return names[static_cast<int>(criterion)];
}

std::string randomCaseName(const ::testing::TestParamInfo<RandomCase>& info) {
    return criterionName(info.param.criterion) + (info.param.dyadic ? "Dyadic" : "Real");
}

class IncrementalAgainstRecomputation : public ::testing::TestWithParam<RandomCase> {};

// Random remove/assign sequences shaped like coordinate descent (at most two leaves out at a
// time, trial moves undone at once), checked after every step against a recomputation.
//
// Tolerance: both sides add the same terms, only in a different order, so they differ by
// rounding alone. Each of the 50 moves per assignment adds or subtracts a few O(10) statistics
// and two O(10) weighted impurities, so the accumulated error stays below about
// 50 * 4 * 10 * 2^-52 ≈ 4.4e-13 on an objective of order 1 (observed: under 3e-14 over many
// thousands of sequences); 1e-12 relative (floored at 1) leaves that margin while any missed or
// doubled term (order 0.01 or more) fails. The removals keep a quarter of the weight assigned,
// as the search does, so the final division never magnifies the residues. With dyadic data
// every statistic, weight and impurity must match exactly.
TEST_P(IncrementalAgainstRecomputation, AfterRandomMoves) {
    const auto [criterion, dyadic] = GetParam();
    std::mt19937_64 rng(20240611 + static_cast<int>(criterion) * 7 + dyadic);
    for (int round = 0; round < 12; ++round) {
        const std::size_t n = 1 + rng() % 9;
        const std::uint64_t k = 1 + rng() % (n + 1);  // up to n + 1: some partitions stay empty
        const std::size_t numOutputs = 1 + rng() % 3;
        const Leaves leaves = randomLeaves(criterion, n, numOutputs, dyadic, rng);
        std::vector<std::uint64_t> map(n);
        for (auto& p : map) p = rng() % k;

        std::vector<std::vector<std::size_t>> longest(k, std::vector<std::size_t>(numOutputs, 0));
        auto touch = [&](std::size_t leaf, std::uint64_t p) {
            for (std::size_t o = 0; o < std::min(numOutputs, leaves.stats[leaf].size()); ++o) {
                longest[p][o] = std::max(longest[p][o], leaves.stats[leaf][o].size());
            }
        };
        for (std::size_t b = 0; b < n; ++b) touch(b, map[b]);

        auto owned = build(criterion, map, k, leaves, numOutputs);
        Aggregation& a = aggregation(*owned);
        std::vector<std::uint64_t> expectedMap = map;
        std::vector<std::size_t> out;  // unassigned leaves

        double allWeight = 0.0;
        for (double w : leaves.weights) allWeight += w;

        for (int step = 0; step < 50; ++step) {
            // Leaves whose removal keeps a quarter of the weight assigned: with almost no weight
            // left the objective divides one rounding residue by another, here and in the search.
            std::vector<std::size_t> removable;
            double assigned = 0.0;
            for (std::size_t b = 0; b < n; ++b) assigned += expectedMap[b] < k ? leaves.weights[b] : 0.0;
            for (std::size_t b = 0; b < n; ++b) {
                if (expectedMap[b] < k && (n == 1 || assigned - leaves.weights[b] >= 0.25 * allWeight)) {
                    removable.push_back(b);
                }
            }
            const bool doRemove =
                !removable.empty() && (out.empty() || (out.size() < 2 && rng() % 2 == 0));
            if (doRemove) {
                const std::size_t leaf = removable[rng() % removable.size()];
                touch(leaf, expectedMap[leaf]);
                a.removeLeaf(leaf);
                expectedMap[leaf] = k;
                out.push_back(leaf);
            } else {
                ASSERT_FALSE(out.empty());
                const std::size_t slot = rng() % out.size();
                const std::size_t leaf = out[slot];
                const std::uint64_t p = rng() % k;
                touch(leaf, p);
                a.assign(leaf, p);
                expectedMap[leaf] = p;
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(slot));
            }
            ASSERT_EQ(map, expectedMap);

            const Recomputed r = recompute(criterion, expectedMap, k, leaves, numOutputs);
            EXPECT_EQ(a.partitionSampleCounts, r.counts);
            EXPECT_NEAR(a.objective(), r.objective, 1e-12 * std::max(1.0, std::abs(r.objective)))
                << "round " << round << " step " << step;
            ASSERT_EQ(a.partitionStats.size(), k);
            for (std::uint64_t p = 0; p < k; ++p) {
                for (std::size_t o = 0; o < numOutputs; ++o) {
                    EXPECT_EQ(a.partitionStats[p][o].size(), longest[p][o]);
                }
                expectSameStats(a.partitionStats[p], r.stats[p], dyadic);
            }
            if (dyadic) {
                EXPECT_EQ(a.partitionWeights, r.weights);
                EXPECT_EQ(a.partitionImpurity, r.impurity);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Criteria, IncrementalAgainstRecomputation,
                         ::testing::Values(RandomCase{LearningCriterion::Entropy, true},
                                           RandomCase{LearningCriterion::Entropy, false},
                                           RandomCase{LearningCriterion::Gini, true},
                                           RandomCase{LearningCriterion::Gini, false},
                                           RandomCase{LearningCriterion::SquaredError, true},
                                           RandomCase{LearningCriterion::SquaredError, false}),
                         randomCaseName);

// ---------------------------------------------------------------------------------------------
// Small fixture: three leaves of two classes, weights exact in binary.

class SmallEntropyAssignment : public ::testing::Test {
protected:
    Leaves leaves{{{{1.0, 0.0}}, {{0.5, 1.5}}, {{0.0, 3.0}, {}}}, {1.0, 2.0, 3.0}, {1, 3, 2}};
    std::vector<std::uint64_t> map{0, 0, 1};
    std::unique_ptr<mrv::BranchAssignment> owned = build(LearningCriterion::Entropy, map, 2, leaves, 1);
    Aggregation& a = aggregation(*owned);

    struct Snapshot {
        std::vector<std::uint64_t> map, counts;
        std::vector<OutputStats> stats;
        std::vector<double> weights, impurity;
        double sum, total;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const {
        return {map, a.partitionSampleCounts, a.partitionStats, a.partitionWeights, a.partitionImpurity,
                a.weightedImpuritySum, a.totalWeight};
    }
};

TEST_F(SmallEntropyAssignment, SecondRemoveOfTheSameLeafFailsAndChangesNothing) {
    a.removeLeaf(1);
    const Snapshot before = snapshot();
    try {
        a.removeLeaf(1);
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "removeLeaf: leaf is not assigned to a valid partition");
    }
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(SmallEntropyAssignment, EmptiedPartitionKeepsItsVectorsAndContributesNothing) {
    a.removeLeaf(0);
    a.removeLeaf(1);
    EXPECT_EQ(a.partitionStats[0], (OutputStats{{0.0, 0.0}}));
    EXPECT_EQ(a.partitionWeights[0], 0.0);
    EXPECT_EQ(a.partitionImpurity[0], 0.0);
    EXPECT_EQ(a.partitionSampleCounts[0], 0u);
    EXPECT_EQ(a.objective(), 0.0);  // the remaining partition is pure
    a.removeLeaf(2);
    EXPECT_EQ(a.totalWeight, 0.0);
    EXPECT_EQ(a.objective(), 0.0);  // no weight left at all
    EXPECT_EQ(map, (std::vector<std::uint64_t>{2, 2, 2}));
}

// Indices beyond the leaves or partitions would write outside the aggregates; they are refused
// before anything changes.
TEST_F(SmallEntropyAssignment, OutOfRangeIndicesAreRefusedWithoutChange) {
    a.removeLeaf(2);
    const Snapshot before = snapshot();
    EXPECT_THROW(a.assign(2, 2), std::out_of_range);
    EXPECT_THROW(a.assign(3, 0), std::out_of_range);
    EXPECT_THROW(a.removeLeaf(3), std::out_of_range);
    EXPECT_TRUE(snapshot() == before);
}

// ---------------------------------------------------------------------------------------------
// Constructor checks, in order, under each criterion (through the factory, which passes them on).

struct CtorCase {
    std::string name;
    std::size_t numAssignments, numStats, numWeights, numCounts;
    std::uint64_t badEntry;  // value written to the last assignment entry
    std::string message;
};

class ConstructorChecks : public ::testing::TestWithParam<std::tuple<CtorCase, LearningCriterion>> {};

TEST_P(ConstructorChecks, FirstFailingCheckWins) {
    const auto& [c, criterion] = GetParam();
    constexpr std::uint64_t k = 2;
    Leaves leaves;
    leaves.stats.assign(c.numStats, OutputStats{{1.0, 2.0}});
    leaves.weights.assign(c.numWeights, 3.0);
    leaves.counts.assign(c.numCounts, 1);
    std::vector<std::uint64_t> map(c.numAssignments, 0);
    map.back() = c.badEntry;
    const std::vector<std::uint64_t> before = map;
    try {
        build(criterion, map, k, leaves, 1);
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(map, before);
}

const std::string kSameLength = "bin statistics must all be the same length";
const std::string kCounts = "leafSampleCounts must have the same length as bin statistics";
const std::string kIndex = "assignments[b] must be a valid partition index";

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructorChecks,
    ::testing::Combine(
        ::testing::Values(CtorCase{"MoreAssignmentsThanStats", 4, 3, 3, 3, 0, kSameLength},
                          CtorCase{"FewerWeightsThanStats", 3, 3, 2, 3, 0, kSameLength},
                          CtorCase{"AllWrongAtOnce", 3, 3, 4, 1, 7, kSameLength},
                          CtorCase{"CountsShort", 3, 3, 3, 2, 0, kCounts},
                          CtorCase{"CountsLongAndBadIndex", 3, 3, 3, 4, 2, kCounts},
                          CtorCase{"IndexEqualToK", 3, 3, 3, 3, 2, kIndex},
                          CtorCase{"IndexHuge", 3, 3, 3, 3, UINT64_MAX, kIndex}),
        ::testing::Values(LearningCriterion::Entropy, LearningCriterion::Gini, LearningCriterion::SquaredError)),
    [](const auto& info) { return std::get<0>(info.param).name + criterionName(std::get<1>(info.param)); });

TEST(LeafAggregationConstruction, RefusesNullProcessor) {
    Leaves leaves{{{{1.0}}}, {1.0}, {1}};
    std::vector<std::uint64_t> map{0};
    EXPECT_THROW(mrv::EntropyBranchAssignment(map, 1, leaves.stats, leaves.weights, leaves.counts, 1, nullptr),
                 std::invalid_argument);
}

}  // namespace
