/*
 * Checks the branch-search driver: runCoordinateDescent, refineAssignment and
 * refineAbsoluteErrorAssignment, plus the environment switch absoluteErrorDescentEnabled.
 * ScriptedAssignment implements BranchAssignment with any objective over the whole map, so each
 * test decides exactly which moves pay. Passes and random draws are seen only through the engine:
 * after a run it is compared, by equality, with a fresh engine or with one advanced by the
 * expected number of shuffles. The Gini test builds real assignments with makeBranchAssignment and
 * checks local optimality by brute force. The refine tests check when a descended map is kept and
 * when the seed map is restored through the builder.
 */
#include "core/branching/CoordinateDescent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/branching/MakeBranchAssignment.hpp"
#include "core/maths/RandomDraw.hpp"

namespace {

using Map = std::vector<std::uint64_t>;
using Objective = std::function<double(const Map&)>;

// NaN and infinity serve as costs and objectives, to show that only strict, finite improvements
// are taken.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// An assignment whose objective is any function of the current map (unassigned entries equal
// the number of partitions); it keeps the partition sample counts that the missing-bin
// placement reads.
class ScriptedAssignment final : public mrv::BranchAssignment {
public:
    // The loop adds each bin's count to its branch's total, so every map entry must index
    // partitionSampleCounts or at() throws; map {0,1,0} with counts {1,1,1} gives {2,1}.
    ScriptedAssignment(Map& map, std::uint64_t k, const std::vector<std::uint64_t>& counts, Objective f)
        : BranchAssignment(map, k, counts), f_(std::move(f)) {
        for (std::size_t b = 0; b < map.size(); ++b) partitionSampleCounts.at(map[b]) += counts[b];
    }
    // The counts are referenced, not copied.
    ScriptedAssignment(Map&, std::uint64_t, std::vector<std::uint64_t>&&, Objective) = delete;
    // The objective is evaluated on the whole map at every call, so f also sees unassigned bins,
    // whose entry equals numPartitions.
    double objective() const override { return f_(assignments); }
    // at(p) throws before the map entry changes, so a bad branch leaves both the counts and the
    // map as they were.
    void assign(std::uint64_t leaf, std::uint64_t p) override {
        partitionSampleCounts.at(p) += leafSampleCounts[leaf];
        assignments.at(leaf) = p;
    }
    // An unassigned leaf is refused before anything changes; otherwise its count leaves its branch
    // and its entry becomes numPartitions.
    void removeLeaf(std::uint64_t leaf) override {
        const std::uint64_t p = assignments.at(leaf);
        if (p >= numPartitions) throw std::runtime_error("removeLeaf: leaf is not assigned to a valid partition");
        partitionSampleCounts[p] -= leafSampleCounts[leaf];
        assignments[leaf] = numPartitions;
    }

private:
    Objective f_;
};

// Sum over assigned bins of cost[b][branch].
Objective separableCost(std::vector<std::vector<double>> cost) {
    // The lambda owns the cost table. An entry at or past its row's length, such as an unassigned
    // bin, adds nothing: with k 3 and map {0,3}, only cost[0][0] counts.
    return [cost = std::move(cost)](const Map& map) {
        double total = 0.0;
        for (std::size_t b = 0; b < map.size(); ++b) {
            if (map[b] < cost[b].size()) total += cost[b][map[b]];
        }
        return total;
    };
}

// The engine as it must be after `passes` shuffles of `movable` positions.
mrv::Mt19937_64 advancedByShuffles(std::uint64_t seed, std::uint64_t passes, std::size_t movable) {
    // One shuffle of a dummy vector per pass consumes the same draws as the descent's shuffle of
    // the movable bins when the draws depend only on the length; three passes over four bins mean
    // three shuffles of four ints.
    mrv::Mt19937_64 engine(seed);
    std::vector<int> dummy(movable);
    for (std::uint64_t i = 0; i < passes; ++i) mrv::forwardFisherYatesShuffle(dummy, engine);
    return engine;
}

struct PassCase {
    std::uint64_t maxIters;
    std::uint64_t patience;
    bool lastBinIsMissing;
    bool movesInFirstPass;  // objective rewards branch 0, so the first pass moves every bin there
    std::uint64_t expectedPasses;
};

class CoordinateDescentPasses : public ::testing::TestWithParam<PassCase> {};

// The pass count is read off the engine: every pass shuffles the movable bins once, also when
// it moves nothing.
TEST_P(CoordinateDescentPasses, StopsAfterPatienceOrMaxIters) {
    const PassCase c = GetParam();
    // With the last bin treated as missing it is left out of the movable count, and preferZero
    // never counts it.
    Map map = {0, 1, 2, 0, 1};
    const std::vector<std::uint64_t> counts(5, 1);
    const Objective constant = [](const Map&) { return 1.0; };
    const Objective preferZero = [](const Map& m) {
        // Every bin but the last that is off branch 0 adds 1, so moving it to branch 0 is strictly
        // better.
        return static_cast<double>(std::count_if(m.begin(), m.end() - 1, [](std::uint64_t p) { return p != 0; }));
    };
    ScriptedAssignment assignment(map, 3, counts, c.movesInFirstPass ? preferZero : constant);
    mrv::Mt19937_64 rng(42);
    mrv::runCoordinateDescent(3, assignment, rng, c.maxIters, c.patience, c.lastBinIsMissing);
    const std::size_t movable = c.lastBinIsMissing ? 4 : 5;
    EXPECT_TRUE(rng == advancedByShuffles(42, c.expectedPasses, movable));
    if (!c.movesInFirstPass) {
        // Nothing is ever strictly better; the missing bin joins the first largest branch.
        EXPECT_EQ(map, c.lastBinIsMissing ? (Map{0, 1, 2, 0, 0}) : (Map{0, 1, 2, 0, 1}));
    } else if (c.expectedPasses > 0) {
        // The last bin is not checked: preferZero ignores it, so its placement is a tie.
        EXPECT_EQ(Map(map.begin(), map.end() - 1), (Map{0, 0, 0, 0}));
    }
}

// Patience counts consecutive passes without a move and maxIters caps all passes:
// {10,2,true,true,3} is one moving pass plus two idle ones, {2,5,true,false,2} stops at the cap,
// maxIters 0 draws nothing, and patience 0 still runs one idle pass.
INSTANTIATE_TEST_SUITE_P(
    Edges, CoordinateDescentPasses,
    ::testing::Values(PassCase{10, 0, true, false, 1}, PassCase{10, 0, false, true, 1},
                      PassCase{10, 3, true, false, 3}, PassCase{2, 5, true, false, 2},
                      PassCase{1, 5, false, false, 1}, PassCase{0, 5, true, false, 0},
                      PassCase{0, 0, false, false, 0}, PassCase{10, 2, true, true, 3},
                      PassCase{10, 1, false, true, 2}, PassCase{2, 2, true, true, 2}));

TEST(CoordinateDescent, SingleMovableBinDrawsNothing) {
    Map map = {0, 1};
    const std::vector<std::uint64_t> counts = {3, 1};
    // Only bin 0 is movable, so no shuffle is drawn; bin 0 still leaves cost 5 for 0 on branch 1,
    // and the missing bin then starts on branch 1, the only branch holding a bin, and moves to
    // branch 0 because 1 is below 2.
    ScriptedAssignment assignment(map, 2, counts, separableCost({{5, 0}, {1, 2}}));
    mrv::Mt19937_64 rng(7), reference(7);
    mrv::runCoordinateDescent(2, assignment, rng, 5, 5, true);
    EXPECT_TRUE(rng == reference);
    EXPECT_EQ(map, (Map{1, 0}));

    Map single = {0};
    const std::vector<std::uint64_t> singleCount = {4};
    // A lone bin is not moved even though branch 1 costs 0 against its 1, and the engine stays
    // equal to the reference.
    ScriptedAssignment one(single, 2, singleCount, separableCost({{1, 0}}));
    mrv::runCoordinateDescent(2, one, rng, 5, 5, false);
    EXPECT_EQ(single, (Map{0})) << "a single bin is never moved";
    EXPECT_TRUE(rng == reference);
}

// Strictly lower only: ties keep the current branch or the lowest index found first, and a
// comparison with NaN never moves a bin.
TEST(CoordinateDescent, MovesOnlyToStrictlyLowerObjective) {
    Map map = {2, 1, 2, 0};
    const std::vector<std::uint64_t> counts(4, 1);
    // Trace: bin 0 leaves cost 5 for branch 0, the first of two cost-1 branches; bin 1 ties at 2
    // and stays; bin 2 passes over the NaN and takes branch 1 at cost 1 over 3; bin 3 ties
    // everywhere and stays.
    ScriptedAssignment assignment(map, 3, counts, separableCost({{1, 1, 5}, {3, 2, 2}, {kNaN, 1, 3}, {2, 2, 2}}));
    mrv::Mt19937_64 rng(11);
    mrv::runCoordinateDescent(3, assignment, rng, 10, 2, false);
    EXPECT_EQ(map, (Map{0, 1, 1, 0}));

    // A NaN current objective: nothing compares below it, so nothing moves.
    Map stuck = {2, 0};
    const std::vector<std::uint64_t> stuckCounts = {1, 1};
    // Bin 0 costs NaN on branch 2, so the total is NaN; moving bin 0 would give 5, which does not
    // compare below NaN, and moving bin 1 keeps the total NaN.
    ScriptedAssignment nanStart(stuck, 3, stuckCounts, separableCost({{0, 0, kNaN}, {5, 0, 5}}));
    mrv::runCoordinateDescent(3, nanStart, rng, 10, 2, false);
    EXPECT_EQ(stuck, (Map{2, 0}));
}

struct PlacementCase {
    std::vector<double> missingCost;
    std::uint64_t expectedBranch;
};

class MissingBinPlacement : public ::testing::TestWithParam<PlacementCase> {};

// maxIters 0 runs no pass and draws nothing, but the missing bin is still taken out and placed:
// starting from the first largest branch (branch 1 holds two bins), it moves only for a strictly
// lower objective, scanning branches from 0.
TEST_P(MissingBinPlacement, PlacedWithoutAnyPass) {
    const PlacementCase c = GetParam();
    Map map = {0, 1, 2, 1, 0};
    // The missing bin carries 9 samples, so the count check shows it went in through assign: 2 + 9
    // = 11 on branch 1, or 1 + 9 = 10 elsewhere. The other bins already sit on their cost-0
    // branches.
    const std::vector<std::uint64_t> counts = {1, 1, 1, 1, 9};
    ScriptedAssignment assignment(map, 3, counts, separableCost({{0, 9, 9}, {9, 9, 0}, {9, 0, 9}, {9, 9, 0}, c.missingCost}));
    mrv::Mt19937_64 rng(3), reference(3);
    mrv::runCoordinateDescent(3, assignment, rng, 0, 5, true);
    EXPECT_EQ(map, (Map{0, 1, 2, 1, c.expectedBranch}));
    EXPECT_TRUE(rng == reference);
    EXPECT_EQ(assignment.partitionSampleCounts[c.expectedBranch], c.expectedBranch == 1 ? 11u : 10u);
}

// Traced from branch 1: {1,5,1} goes to branch 0, and branch 2 at the same cost is not strictly
// lower; {NaN,3,2} passes over the NaN and reaches 2; {0,NaN,3} starts on NaN, nothing compares
// below it, so it stays on 1 despite cost 0.
INSTANTIATE_TEST_SUITE_P(Rules, MissingBinPlacement,
                         ::testing::Values(PlacementCase{{4, 4, 4}, 1}, PlacementCase{{3, 1, 2}, 1},
                                           PlacementCase{{5, 5, 1}, 2}, PlacementCase{{1, 5, 1}, 0},
                                           PlacementCase{{kNaN, 3, 2}, 2}, PlacementCase{{0, kNaN, 3}, 1}));

// Brute force on small random Gini problems: a descent that ends by patience leaves no single
// bin with a strictly better branch, never ends above its start, and its incremental objective
// agrees with one rebuilt from scratch.
TEST(CoordinateDescent, ConvergedMapIsLocallyOptimalForGini) {
    mrv::Mt19937_64 data(2024);
    for (int trial = 0; trial < 40; ++trial) {
        // 3 to 8 bins and 2 to 4 branches; each bin is one output of three classes with 0 to 3
        // samples each, its weight and count both the histogram's total, so empty bins occur.
        const std::size_t n = 3 + data() % 6;
        const std::uint64_t k = 2 + data() % 3;
        std::vector<std::vector<std::vector<double>>> stats(n);
        std::vector<double> weights(n);
        std::vector<std::uint64_t> counts(n);
        for (std::size_t b = 0; b < n; ++b) {
            std::vector<double> histogram(3);
            for (double& h : histogram) h = static_cast<double>(data() % 4);
            weights[b] = histogram[0] + histogram[1] + histogram[2];
            counts[b] = static_cast<std::uint64_t>(weights[b]);
            stats[b] = {histogram};
        }
        // The map is taken by value so each rebuild scores its own copy; a freshly built Gini
        // assignment gives a score independent of the incremental one.
        const auto objectiveOf = [&](Map m) {
            return mrv::makeBranchAssignment(mrv::LearningCriterion::Gini, m, k, stats, weights, counts, {3}, 1)
                ->objective();
        };
        Map map(n);
        for (std::size_t b = 0; b < n; ++b) map[b] = b % k;
        const double start = objectiveOf(map);
        auto assignment = mrv::makeBranchAssignment(mrv::LearningCriterion::Gini, map, k, stats, weights, counts, {3}, 1);
        mrv::Mt19937_64 rng(trial);
        // Patience 1 under a cap of 1000 lets the descent end on a pass that moves nothing, which
        // is what the single-move check below relies on.
        mrv::runCoordinateDescent(k, *assignment, rng, 1000, 1, false);

        const double final = objectiveOf(map);
        EXPECT_NEAR(assignment->objective(), final, 1e-12);
        EXPECT_LE(final, start + 1e-12);
        for (std::size_t b = 0; b < n; ++b) {
            for (std::uint64_t p = 0; p < k; ++p) {
                // Every single-bin move, to its own branch too, must score no lower than the final
                // map, within 1e-12.
                Map moved = map;
                moved[b] = p;
                EXPECT_GE(objectiveOf(moved), final - 1e-12) << "trial " << trial << " bin " << b << " to " << p;
            }
        }
    }
}

// Bins 0 and 1 are movable, bin 2 is the missing bin. With bin 2 out, bin 0 prefers branch 1;
// once bin 2 is placed, the descended map scores `finalObjective`, against 1.0 for the seed.
struct RefineCase {
    double finalObjective;
    bool kept;
};

class RefineAcceptance : public ::testing::TestWithParam<RefineCase> {};

TEST_P(RefineAcceptance, KeepsOnlyFiniteResultsWithinTolerance) {
    const RefineCase c = GetParam();
    const std::vector<std::uint64_t> counts = {1, 1, 1};
    const Objective f = [&](const Map& m) {
        // Once bin 2 is placed only m[0] matters, so it ties on both branches and stays on branch
        // 1, the first largest, leaving {1,1,1}.
        if (m[2] == 2) return m[0] == 1 ? 0.0 : 5.0;
        return m[0] == 1 ? c.finalObjective : 1.0;
    };
    Map map = {0, 1, 0};
    std::unique_ptr<mrv::BranchAssignment> assignment = std::make_unique<ScriptedAssignment>(map, 2, counts, f);
    int rebuilds = 0;
    const mrv::BranchAssignmentBuilder rebuild = [&]() -> std::unique_ptr<mrv::BranchAssignment> {
        ++rebuilds;
        return std::make_unique<ScriptedAssignment>(map, 2, counts, f);
    };
    mrv::Mt19937_64 rng(1);
    mrv::refineAssignment(mrv::LearningCriterion::Gini, 2, map, assignment, rebuild, rng, {10, 1, false}, true);
    // The result is kept at 1.0 + 5e-11 and dropped at 1.0 + 1e-9, so the tolerance lies between;
    // infinity and NaN are dropped as well.
    if (c.kept) {
        EXPECT_EQ(map, (Map{1, 1, 1}));
        EXPECT_EQ(rebuilds, 0);
    } else {
        // On rejection the seed map comes back and the builder runs once, so the new assignment
        // works on map itself with counts {2,1} for {0,1,0}.
        EXPECT_EQ(map, (Map{0, 1, 0}));
        EXPECT_EQ(rebuilds, 1);
        EXPECT_EQ(&assignment->assignments, &map);
        EXPECT_EQ(assignment->partitionSampleCounts, (std::vector<std::uint64_t>{2, 1}));
    }
}

INSTANTIATE_TEST_SUITE_P(Tolerance, RefineAcceptance,
                         ::testing::Values(RefineCase{0.5, true}, RefineCase{1.0 + 5e-11, true},
                                           RefineCase{1.0 + 1e-9, false}, RefineCase{kInf, false},
                                           RefineCase{kNaN, false}));

// Sets or unsets one environment variable for a scope and restores the earlier value, or its
// absence, on destruction; name_ keeps only the pointer, so the name must outlive the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv, since the pointer getenv returns
        // may not survive a later change to the environment.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Whether the refinement descended shows in the map (bin 0 moves to branch 1) and the engine.
Map refineOnce(mrv::LearningCriterion criterion, std::uint64_t k, Map seeded, bool absoluteError, bool& drew) {
    // Bin 0 costs 1 on branch 0 and 0 elsewhere, every other bin 1 everywhere, so a descent moves
    // bin 0 to branch 1, the first zero-cost branch, and nothing else.
    const std::vector<std::uint64_t> counts(seeded.size(), 1);
    std::vector<std::vector<double>> cost(seeded.size(), std::vector<double>(k, 1.0));
    cost[0] = std::vector<double>(k, 0.0);
    cost[0][0] = 1.0;
    const Objective f = separableCost(cost);
    Map map = std::move(seeded);
    std::unique_ptr<mrv::BranchAssignment> assignment = std::make_unique<ScriptedAssignment>(map, k, counts, f);
    const mrv::BranchAssignmentBuilder rebuild = [&]() -> std::unique_ptr<mrv::BranchAssignment> {
        return std::make_unique<ScriptedAssignment>(map, k, counts, f);
    };
    mrv::Mt19937_64 rng(4), reference(4);
    if (absoluteError) {
        mrv::refineAbsoluteErrorAssignment(k, map, assignment, rebuild, rng, {5, 1, false}, false);
    } else {
        mrv::refineAssignment(criterion, k, map, assignment, rebuild, rng, {5, 1, false}, false);
    }
    drew = !(rng == reference);
    return map;
}

TEST(Refine, SkipsIdentityMapAndAbsoluteErrorInTheCommonRefinement) {
    bool drew = true;
    // {0,1,0} under SquaredError descends to {1,1,0}, while the identity map {0,1,2} with k 3 and
    // AbsoluteError in the common refinement come back untouched with no draw.
    EXPECT_EQ(refineOnce(mrv::LearningCriterion::SquaredError, 2, {0, 1, 0}, false, drew), (Map{1, 1, 0}));
    EXPECT_TRUE(drew);
    EXPECT_EQ(refineOnce(mrv::LearningCriterion::Gini, 3, {0, 1, 2}, false, drew), (Map{0, 1, 2}));
    EXPECT_FALSE(drew);
    EXPECT_EQ(refineOnce(mrv::LearningCriterion::AbsoluteError, 2, {0, 1, 0}, false, drew), (Map{0, 1, 0}));
    EXPECT_FALSE(drew);
}

struct EnvCase {
    const char* value;  // nullptr: unset
    bool enabled;
};

class AbsoluteErrorDescentSwitch : public ::testing::TestWithParam<EnvCase> {};

TEST_P(AbsoluteErrorDescentSwitch, OnlyExactSpellingsEnable) {
    const EnvCase c = GetParam();
    const ScopedEnv env("QUENTARO_MAE_CD", c.value);
    // Only "1", "true", "TRUE" and "yes" enable it; other case, surrounding spaces, empty, "0",
    // "on" or an unset variable do not.
    EXPECT_EQ(mrv::absoluteErrorDescentEnabled(), c.enabled);
    bool drew = false;
    // With the switch on, refineAbsoluteErrorAssignment descends as the common refinement does and
    // moves bin 0.
    const Map map = refineOnce(mrv::LearningCriterion::AbsoluteError, 2, {0, 1, 0}, true, drew);
    EXPECT_EQ(map, c.enabled ? (Map{1, 1, 0}) : (Map{0, 1, 0}));
    EXPECT_EQ(drew, c.enabled);
    // The identity map is never descended, whatever the switch says.
    EXPECT_EQ(refineOnce(mrv::LearningCriterion::AbsoluteError, 3, {0, 1, 2}, true, drew), (Map{0, 1, 2}));
    EXPECT_FALSE(drew);
}

INSTANTIATE_TEST_SUITE_P(Values, AbsoluteErrorDescentSwitch,
                         ::testing::Values(EnvCase{"1", true}, EnvCase{"true", true}, EnvCase{"TRUE", true},
                                           EnvCase{"yes", true}, EnvCase{nullptr, false}, EnvCase{"", false},
                                           EnvCase{"True", false}, EnvCase{"YES", false}, EnvCase{" 1", false},
                                           EnvCase{"1 ", false}, EnvCase{"0", false}, EnvCase{"on", false}));

TEST(CoordinateDescent, RejectsKOtherThanTheAssignments) {
    Map map = {0, 1};
    const std::vector<std::uint64_t> counts = {1, 1};
    ScriptedAssignment assignment(map, 2, counts, separableCost({{0, 0}, {0, 0}}));
    mrv::Mt19937_64 rng(0);
    // A k of 3 against an assignment built for 2 partitions is refused with invalid_argument.
    EXPECT_THROW(mrv::runCoordinateDescent(3, assignment, rng, 1, 1, false), std::invalid_argument);
}

}  // namespace
