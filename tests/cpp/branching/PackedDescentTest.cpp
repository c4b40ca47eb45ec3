// The aggregation assignments keep leaves of one shape in packed records and run coordinate
// descent on them with unchecked, specialised moves and reused impurities. Every result must
// still equal, bit for bit, the plain algorithm: nested partition sums and one impurity
// evaluation per change, in the documented order. This file pits the two against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/branching/CoordinateDescent.hpp"
#include "core/branching/LeafAggregationBranchAssignment.hpp"
#include "core/branching/MakeBranchAssignment.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/RandomDraw.hpp"

namespace {

using mrv::LearningCriterion;
using Map = std::vector<std::uint64_t>;
using OutputStats = std::vector<std::vector<double>>;
using Aggregation = mrv::leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>>;
using Processor = mrv::leaf_aggregate::ILeafAggregateProcessor<std::vector<double>>;

// Parallel vectors indexed by leaf: statistics, total weight and sample count.
struct Leaves {
    std::vector<OutputStats> stats;
    std::vector<double> weights;
    std::vector<std::uint64_t> counts;
};

// Entropy and Gini ignore the weight; every other criterion is treated as a variance computed from
// the weighted sums.
double criterionImpurity(LearningCriterion criterion, const OutputStats& stats, double weight) {
    switch (criterion) {
        case LearningCriterion::Entropy: return mrv::entropyOfClassCounts(stats);
        case LearningCriterion::Gini: return mrv::giniOfClassCounts(stats);
        default: return mrv::varianceFromSums(stats, weight);
    }
}

// Reads the weight as well as the statistics, so that a stale published weight shows.
class WeightedProcessor final : public Processor {
public:
    explicit WeightedProcessor(LearningCriterion criterion) : criterion_(criterion) {}
    // Scales the criterion impurity by 1.5 and adds 1/(1 + weight) for a positive weight; weight 3
    // adds 0.25. A zero weight adds nothing, so an empty partition's impurity depends on its
    // statistics alone.
    double impurity(const OutputStats& stats, double weight) const override {
        return 1.5 * criterionImpurity(criterion_, stats, weight) + (weight > 0.0 ? 1.0 / (1.0 + weight) : 0.0);
    }

private:
    LearningCriterion criterion_;
};

// The aggregation as specified, on nested vectors.
struct Reference {
    // Adds each leaf to its partition in leaf order, then accumulates impurities, total and
    // weightedSum in partition order. This fixed order determines the rounding that the packed
    // results are compared against.
    Reference(LearningCriterion criterion, Map& map, std::uint64_t k, const Leaves& leaves, std::size_t outputs)
        : criterion(criterion), map(map), k(k), leaves(leaves), outputs(outputs) {
        // Each partition starts with empty vectors that add grows on first use, so a partition
        // that gets no leaves keeps empty vectors.
        stats.assign(k, OutputStats(outputs));
        weights.assign(k, 0.0);
        impurity.assign(k, 0.0);
        counts.assign(k, 0);
        for (std::size_t b = 0; b < map.size(); ++b) {
            weights[map[b]] += leaves.weights[b];
            counts[map[b]] += leaves.counts[b];
            add(b, map[b], 1.0);
        }
        for (std::uint64_t p = 0; p < k; ++p) {
            total += weights[p];
            impurity[p] = impurityOf(p);
            weightedSum += impurity[p] * weights[p];
        }
    }
    // The custom processor, when set, replaces the criterion formula.
    double impurityOf(std::uint64_t p) const {
        return custom ? custom->impurity(stats[p], weights[p]) : criterionImpurity(criterion, stats[p], weights[p]);
    }
    // sign selects addition or subtraction element by element. With real values, subtracting what
    // was added need not restore the earlier sum exactly.
    void add(std::size_t leaf, std::uint64_t p, double sign) {
        for (std::size_t o = 0; o < outputs; ++o) {
            const auto& v = leaves.stats[leaf][o];
            auto& s = stats[p][o];
            if (s.size() < v.size()) s.resize(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) s[i] = sign > 0 ? s[i] + v[i] : s[i] - v[i];
        }
    }
    // The partition's old term leaves weightedSum before its statistics change, and the new term
    // is added afterwards, so the running sum tracks each move incrementally instead of being
    // recomputed.
    void assign(std::size_t leaf, std::uint64_t p) {
        weightedSum -= impurity[p] * weights[p];
        add(leaf, p, 1.0);
        weights[p] += leaves.weights[leaf];
        counts[p] += leaves.counts[leaf];
        total += leaves.weights[leaf];
        impurity[p] = impurityOf(p);
        weightedSum += impurity[p] * weights[p];
        map[leaf] = p;
    }
    // Mirrors assign, except that total and weights are updated before the statistics. Setting
    // map[leaf] to k, which names no partition, marks the leaf as unplaced.
    void removeLeaf(std::size_t leaf) {
        const std::uint64_t p = map[leaf];
        weightedSum -= impurity[p] * weights[p];
        total -= leaves.weights[leaf];
        weights[p] -= leaves.weights[leaf];
        counts[p] -= leaves.counts[leaf];
        add(leaf, p, -1.0);
        impurity[p] = impurityOf(p);
        weightedSum += impurity[p] * weights[p];
        map[leaf] = k;
    }
    // Weighted mean impurity; 0 when the total weight is 0.
    double objective() const { return total > 0.0 ? weightedSum / total : 0.0; }

    LearningCriterion criterion;
    Map& map;
    std::uint64_t k;
    const Leaves& leaves;
    std::size_t outputs;
    // Null until the final phase of the test sets it.
    const Processor* custom = nullptr;
    std::vector<OutputStats> stats;
    std::vector<double> weights, impurity;
    std::vector<std::uint64_t> counts;
    double weightedSum = 0.0, total = 0.0;
};

// The descent as specified.
void referenceDescent(Reference& r, mrv::Mt19937_64& rng, std::uint64_t maxIters, std::uint64_t patience,
                      bool lastBinIsMissing) {
    const std::size_t n = r.map.size();
    // A missing last bin is removed first and left out of the shuffle, so the other leaves are
    // placed without it.
    const std::size_t movable = lastBinIsMissing ? n - 1 : n;
    if (lastBinIsMissing) r.removeLeaf(n - 1);
    std::uint64_t stall = 0, passes = 0;
    // maxIters of 0 runs no pass. Each pass shuffles the movable leaves, which draws from rng
    // exactly as often as the packed descent must.
    while (maxIters > 0) {
        Map order(movable);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        mrv::forwardFisherYatesShuffle(order, rng);
        bool moved = false;
        for (const std::uint64_t b : order) {
            // ref is the objective with b in its current partition, so that partition needs no
            // trial and is skipped below.
            double ref = r.objective();
            const std::uint64_t cur = r.map[b];
            std::uint64_t best = cur;
            r.removeLeaf(b);
            for (std::uint64_t p = 0; p < r.k; ++p) {
                if (p == cur) continue;
                r.assign(b, p);
                const double c = r.objective();
                r.removeLeaf(b);
                // Only a strict improvement changes best, so on a tie the current partition or the
                // earlier candidate is kept.
                if (ref > c) ref = c, best = p, moved = true;
            }
            r.assign(b, best);
        }
        // Any move resets stall. With maxIters 10 and patience 2, two quiet passes in a row end
        // the loop early.
        stall = moved ? 0 : stall + 1;
        if (stall >= patience || ++passes >= maxIters) break;
    }
    if (lastBinIsMissing) {
        // max_element returns the first of several equal counts, which fixes the starting
        // partition on ties.
        auto best = static_cast<std::uint64_t>(std::max_element(r.counts.begin(), r.counts.end()) - r.counts.begin());
        r.assign(n - 1, best);
        double ref = r.objective();
        r.removeLeaf(n - 1);
        // Every partition is tried here, including the starting one, and again only a strict
        // improvement replaces it.
        for (std::uint64_t p = 0; p < r.k; ++p) {
            r.assign(n - 1, p);
            const double c = r.objective();
            r.removeLeaf(n - 1);
            if (ref > c) ref = c, best = p;
        }
        r.assign(n - 1, best);
    }
}

// Comparing bit patterns catches differences that == misses, such as -0.0 against 0.0.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
    std::vector<std::uint64_t> out;
    for (const double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// SCOPED_TRACE tags every failure with the phase being compared.
void expectSameBits(const Aggregation& a, const Reference& r, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.assignments, r.map);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.weightedImpuritySum), std::bit_cast<std::uint64_t>(r.weightedSum));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.totalWeight), std::bit_cast<std::uint64_t>(r.total));
    EXPECT_EQ(a.partitionSampleCounts, r.counts);
    EXPECT_EQ(bits(a.partitionWeights), bits(r.weights));
    EXPECT_EQ(bits(a.partitionImpurity), bits(r.impurity));
    ASSERT_EQ(a.partitionStats.size(), r.stats.size());
    for (std::size_t p = 0; p < r.stats.size(); ++p) {
        ASSERT_EQ(a.partitionStats[p].size(), r.stats[p].size());
        for (std::size_t o = 0; o < r.stats[p].size(); ++o) {
            EXPECT_EQ(bits(a.partitionStats[p][o]), bits(r.stats[p][o])) << "partition " << p << " output " << o;
        }
    }
}

struct ShapeCase {
    LearningCriterion criterion;
    std::size_t outputs;
    std::size_t classes;  // per output; SquaredError always has two sums
    bool unitWeights;     // whole-number class counts: trial moves restore the sums exactly
};

// Leaves of one shape with real-valued targets (and weights unless unitWeights), so that sums
// round and a trial move and its undo do not always cancel.
Leaves uniformLeaves(const ShapeCase& c, std::size_t n, mrv::Mt19937_64& rng) {
    // 0 to 4 samples per leaf, so some leaves have zero weight and all-zero statistics.
    std::uniform_int_distribution<int> sampleCount(0, 4);
    std::uniform_real_distribution<double> realWeight(0.1, 2.0);
    std::uniform_real_distribution<double> target(-3.0, 3.0);
    Leaves leaves;
    for (std::size_t b = 0; b < n; ++b) {
        const int m = sampleCount(rng);
        // Regression keeps the weighted sum of y and of y squared; classification keeps one weight
        // per class.
        const std::size_t width = c.criterion == LearningCriterion::SquaredError ? 2 : c.classes;
        OutputStats stats(c.outputs, std::vector<double>(width, 0.0));
        double total = 0.0;
        for (int s = 0; s < m; ++s) {
            const double w = c.unitWeights ? 1.0 : realWeight(rng);
            total += w;
            // Each sample contributes to every output, with a fresh target or class drawn for
            // each.
            for (auto& out : stats) {
                if (c.criterion == LearningCriterion::SquaredError) {
                    const double y = target(rng);
                    out[0] += w * y;
                    out[1] += w * y * y;
                } else {
                    out[rng() % c.classes] += w;
                }
            }
        }
        leaves.stats.push_back(std::move(stats));
        leaves.weights.push_back(total);
        leaves.counts.push_back(static_cast<std::uint64_t>(m));
    }
    return leaves;
}

class PackedAgainstReference : public ::testing::TestWithParam<ShapeCase> {};

// Construction, public moves, descents (with and without a held-out missing bin) and a
// descent after the processor was replaced by one the assignment cannot evaluate inline.
TEST_P(PackedAgainstReference, BitForBit) {
    const ShapeCase c = GetParam();
    // The seed depends on the shape, so each instantiation draws different leaves.
    mrv::Mt19937_64 data(977 + c.outputs * 31 + c.classes * 7 + static_cast<int>(c.criterion));
    for (int trial = 0; trial < 6; ++trial) {
        // Between 20 and 169 leaves.
        const std::size_t n = 20 + data() % 150;
        const std::uint64_t k = std::vector<std::uint64_t>{2, 3, 5}[trial % 3];
        const bool lastBinIsMissing = trial % 2 == 0;
        const Leaves leaves = uniformLeaves(c, n, data);
        // Partition k - 1 starts empty in every other trial.
        Map map(n);
        // With k = 2 in an even trial, b % 1 puts every leaf in partition 0.
        for (std::size_t b = 0; b < n; ++b) map[b] = b % (trial % 2 == 0 ? k - 1 : k);
        Map refMap = map;

        // Regression passes no class counts; classification passes c.classes for each output.
        const std::vector<std::uint64_t> classesPerOutput(
            c.criterion == LearningCriterion::SquaredError ? 0 : c.outputs, c.classes);
        // The assignment moves leaves in map, while the reference moves them in its own copy,
        // refMap.
        auto owned = mrv::makeBranchAssignment(c.criterion, map, k, leaves.stats, leaves.weights, leaves.counts,
                                               classesPerOutput, c.outputs);
        auto& a = dynamic_cast<Aggregation&>(*owned);
        Reference r(c.criterion, refMap, k, leaves, c.outputs);
        expectSameBits(a, r, "construction");

        // Six random remove-and-assign pairs run on both sides; a pair may put a leaf back where
        // it was.
        for (int step = 0; step < 6; ++step) {
            const std::size_t leaf = data() % n;
            const std::uint64_t p = data() % k;
            a.removeLeaf(leaf);
            r.removeLeaf(leaf);
            a.assign(leaf, p);
            r.assign(leaf, p);
        }
        expectSameBits(a, r, "public moves");

        // Equal seeds; equal generator states afterwards show that both descents consumed the same
        // number of draws.
        mrv::Mt19937_64 rng(trial), refRng(trial);
        mrv::runCoordinateDescent(k, a, rng, 10, 2, lastBinIsMissing);
        referenceDescent(r, refRng, 10, 2, lastBinIsMissing);
        expectSameBits(a, r, "descent");
        EXPECT_TRUE(rng == refRng);

        // What the search hands back: the sums a new assignment over the final map starts from.
        Map finalMap = a.assignments;
        auto fresh = mrv::makeBranchAssignment(c.criterion, finalMap, k, leaves.stats, leaves.weights,
                                               leaves.counts, classesPerOutput, c.outputs);
        const auto& built = dynamic_cast<const Aggregation&>(*fresh);
        std::vector<OutputStats> summed;
        std::vector<double> summedWeights;
        // Leaves of one shape and a map within range, so the call succeeds.
        ASSERT_TRUE(Aggregation::sumPartitions(finalMap, k, leaves.stats, leaves.weights, c.outputs, summed,
                                               summedWeights));
        EXPECT_EQ(bits(summedWeights), bits(built.partitionWeights));
        ASSERT_EQ(summed.size(), built.partitionStats.size());
        for (std::uint64_t p = 0; p < k; ++p) {
            ASSERT_EQ(summed[p].size(), built.partitionStats[p].size());
            for (std::size_t o = 0; o < summed[p].size(); ++o)
                EXPECT_EQ(bits(summed[p][o]), bits(built.partitionStats[p][o])) << "partition " << p << " output " << o;
        }

        // The reference borrows this stack instance, while the assignment owns its own copy.
        const WeightedProcessor custom(c.criterion);
        a.processor = std::make_unique<WeightedProcessor>(c.criterion);
        r.custom = &custom;
        // Continues from the state after the first descent with the flag inverted, so both
        // missing-bin variants also run with the replaced processor.
        mrv::runCoordinateDescent(k, a, rng, 10, 2, !lastBinIsMissing);
        referenceDescent(r, refRng, 10, 2, !lastBinIsMissing);
        expectSameBits(a, r, "descent with a replaced processor");
        EXPECT_TRUE(rng == refRng);
    }
}

// Bins of more than one shape, or a map naming no partition, are left to a built assignment.
TEST(SumPartitions, RefusesWhatThePackedRecordsCannotHold) {
    // One leaf has two entries and the other three.
    const std::vector<OutputStats> mixed = {{{1.0, 2.0}}, {{1.0, 2.0, 3.0}}};
    const std::vector<OutputStats> even = {{{1.0, 2.0}}, {{3.0, 4.0}}};
    const std::vector<double> weights = {1.0, 1.0};
    std::vector<OutputStats> stats = {{{9.0}}};
    std::vector<double> sums = {9.0};
    EXPECT_FALSE(Aggregation::sumPartitions({0, 1}, 2, mixed, weights, 1, stats, sums));
    // Partition 2 does not exist when k = 2.
    EXPECT_FALSE(Aggregation::sumPartitions({0, 2}, 2, even, weights, 1, stats, sums));
    // Two outputs are requested, but each leaf has one.
    EXPECT_FALSE(Aggregation::sumPartitions({0, 1}, 2, even, weights, 2, stats, sums));
    EXPECT_FALSE(Aggregation::sumPartitions({}, 2, mrv::BinStatsView::Nested{}, {}, 1, stats, sums));
    // After these failed calls the output arguments still hold their earlier contents.
    EXPECT_EQ(stats, (std::vector<OutputStats>{{{9.0}}}));
    EXPECT_EQ(sums, (std::vector<double>{9.0}));
    // A partition without bins keeps empty vectors, as a built assignment publishes it.
    ASSERT_TRUE(Aggregation::sumPartitions({1, 1}, 3, even, weights, 1, stats, sums));
    // Both leaves land in partition 1: {1 + 3, 2 + 4} = {4, 6} with weight 2.
    EXPECT_EQ(stats, (std::vector<OutputStats>{{{}}, {{4.0, 6.0}}, {{}}}));
    EXPECT_EQ(sums, (std::vector<double>{0.0, 2.0, 0.0}));
}

// Indexes a name table by the criterion's integer value, giving names like Gini1x2Unit.
std::string describe(const ShapeCase& c) {
    const char* names[] = {"Entropy", "Gini", "SquaredError"};
    return std::string(names[static_cast<int>(c.criterion)]) + std::to_string(c.outputs) + "x" +
           std::to_string(c.classes) + (c.unitWeights ? "Unit" : "Real");
}
std::string shapeName(const ::testing::TestParamInfo<ShapeCase>& info) { return describe(info.param); }
// gtest uses PrintTo to show the parameter in failure messages.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << describe(c); }

// Fixed-length shapes (one output of 2 to 6 classes, one or two regression outputs) and the
// shapes read at run time (7 classes, several outputs). Unit weights keep the total weight of a
// trial move equal to the one before it, real weights mostly do not: the descent compares
// objectives over one denominator without dividing, and over two by their quotients.
INSTANTIATE_TEST_SUITE_P(Shapes, PackedAgainstReference,
                         ::testing::Values(ShapeCase{LearningCriterion::Gini, 1, 2, true},
                                           ShapeCase{LearningCriterion::Gini, 1, 3, false},
                                           ShapeCase{LearningCriterion::Gini, 1, 6, false},
                                           ShapeCase{LearningCriterion::Gini, 1, 7, true},
                                           ShapeCase{LearningCriterion::Gini, 2, 3, false},
                                           ShapeCase{LearningCriterion::Entropy, 1, 3, true},
                                           ShapeCase{LearningCriterion::Entropy, 1, 4, false},
                                           ShapeCase{LearningCriterion::Entropy, 2, 3, true},
                                           ShapeCase{LearningCriterion::SquaredError, 1, 2, false},
                                           ShapeCase{LearningCriterion::SquaredError, 1, 2, true},
                                           ShapeCase{LearningCriterion::SquaredError, 2, 2, false},
                                           ShapeCase{LearningCriterion::SquaredError, 3, 2, false}),
                         shapeName);

}  // namespace
