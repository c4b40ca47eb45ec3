#include "core/branching/CoordinateDescent.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/branching/LeafAggregationBranchAssignment.hpp"
#include "core/maths/RandomDraw.hpp"

namespace mrv {

namespace {

constexpr double kAcceptTolerance = 1e-10;

// Keeps the descended map, or puts the seeded one back with a fresh assignment over it.
void descendAndKeepIfNoWorse(std::uint64_t k, std::vector<std::uint64_t>& map,
                             std::unique_ptr<BranchAssignment>& assignment, const BranchAssignmentBuilder& rebuild,
                             Mt19937_64& rng, const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    const std::vector<std::uint64_t> snapshot = map;
    const double before = assignment->objective();
    runCoordinateDescent(k, *assignment, rng, cdParams.maxIters, cdParams.patience, lastBinIsMissing);
    const double after = assignment->objective();
    if (std::isfinite(after) && after <= before + kAcceptTolerance) return;
    map = snapshot;  // in place: the rebuilt assignment refers to the same vector
    assignment = rebuild();
}

// An objective as the descent compares it.
struct ObjectiveParts {
    double num;
    double den;
    ObjectiveParts(std::pair<double, double> operands) : num(operands.first), den(operands.second) {}
    // The objective itself: num / den, or 0 when den is not positive.
    double value() const { return den > 0.0 ? num / den : 0.0; }
};

// a.value() > b.value(), mostly without dividing: over one positive denominator the rounded
// quotient never decreases as the numerator grows, so a numerator that is not above the other
// cannot give a larger quotient (NaNs compare false both ways).
inline bool objectiveAbove(const ObjectiveParts& a, const ObjectiveParts& b) {
    if (a.den == b.den && a.den > 0.0 && !(a.num > b.num)) return false;
    return a.value() > b.value();
}

// The three moves the descent makes, through the virtual interface or, for the aggregation
// assignments, as direct calls the compiler can inline (their checked operations here, their
// unchecked packed moves through runPackedDescent): they run several times per bin and pass.
// prefetch(b) announces a bin visited a few steps later (the order is random, so the hardware
// cannot guess it); finish() stores back what the operations kept to themselves.
// objectiveOperands() gives the objective as {numerator, denominator} for objectiveAbove.
struct VirtualOps {
    BranchAssignment& a;
    double objective() const { return a.objective(); }
    // An objective of unknown form, over the denominator 1 (x / 1 is x).
    std::pair<double, double> objectiveOperands() const { return {a.objective(), 1.0}; }
    void assign(std::uint64_t leaf, std::uint64_t partition) { a.assign(leaf, partition); }
    void removeLeaf(std::uint64_t leaf) { a.removeLeaf(leaf); }
    void prefetch(std::uint64_t) const {}
    void finish() const {}
};

using LeafAggregation = leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>>;

struct AggregationOps {
    LeafAggregation& a;
    double objective() const { return a.LeafAggregation::objective(); }
    std::pair<double, double> objectiveOperands() const { return {a.weightedImpuritySum, a.totalWeight}; }
    void assign(std::uint64_t leaf, std::uint64_t partition) { a.LeafAggregation::assign(leaf, partition); }
    void removeLeaf(std::uint64_t leaf) { a.LeafAggregation::removeLeaf(leaf); }
    void prefetch(std::uint64_t) const {}
    void finish() const {}
};

// Bin b leaves branch cur (0 or 1) for the other one and stays there if moves(the objective's
// operands there) says so, else goes back.
template <typename Ops, typename Moves>
[[gnu::always_inline]] inline bool visitTwoWay(Ops& ops, std::uint64_t b, std::uint64_t cur, Moves moves) {
    const std::uint64_t other = cur ^ 1;
    ops.removeLeaf(b);
    ops.assign(b, other);
    const bool moved = moves(ops.objectiveOperands());
    ops.removeLeaf(b);
    ops.assign(b, moved ? other : cur);
    return moved;
}

// The test of a visit: the objective before it above the one with the bin moved.
struct MovesIfAbove {
    bool operator()(ObjectiveParts ref, ObjectiveParts c) const { return objectiveAbove(ref, c); }
};

// Far enough ahead to cover a memory access at a few tens of nanoseconds per visit.
constexpr std::size_t kPrefetchDistance = 8;

// Over two branches, operations that fuse a whole pass run it themselves: true when they did,
// with moved set as the visits would have set it.
template <typename Ops, typename Order>
bool fusedTwoWayPass(Ops& ops, std::uint64_t k, const Order& order, std::size_t movable, bool& moved) {
    if constexpr (requires { ops.twoWayPass(order, movable, kPrefetchDistance, MovesIfAbove{}); }) {
        if (k == 2) {
            moved = ops.twoWayPass(order, movable, kPrefetchDistance, MovesIfAbove{});
            return true;
        }
    }
    return false;
}

template <typename Ops>
void descend(std::uint64_t k, BranchAssignment& assignment, Ops ops, Mt19937_64& rng, std::uint64_t maxIters,
             std::uint64_t patience, bool lastBinIsMissing) {
    std::vector<std::uint64_t>& map = assignment.assignments;
    const std::size_t n = map.size();
    if (n <= 1) return;

    const std::size_t missingBin = n - 1;
    const std::size_t movable = lastBinIsMissing ? n - 1 : n;
    if (lastBinIsMissing) ops.removeLeaf(missingBin);
    std::uint64_t stall = 0;
    std::uint64_t passes = 0;
    // order holds the bins of a pass; its element type only sets the memory the shuffle walks.
    const auto runPasses = [&](auto& order) {
        using Index = std::remove_reference_t<decltype(order[0])>;
        while (maxIters > 0) {
            std::iota(order.begin(), order.end(), Index{0});
            forwardFisherYatesShuffle(order, rng);

            bool moved = false;
            if (!fusedTwoWayPass(ops, k, order, movable, moved)) {
                for (std::size_t i = 0; i < movable; ++i) {
                    if (i + kPrefetchDistance < movable) ops.prefetch(order[i + kPrefetchDistance]);
                    const std::uint64_t b = order[i];
                    ObjectiveParts ref = ops.objectiveOperands();
                    const std::uint64_t cur = map[b];
                    if (k == 2 && cur < 2) {
                        // The loop below with its one candidate, the other branch: the test of
                        // p against the bin's branch, a coin flip per visit, is not made.
                        moved |= visitTwoWay(ops, b, cur, [&ref](ObjectiveParts c) { return objectiveAbove(ref, c); });
                        continue;
                    }
                    std::uint64_t best = cur;
                    ops.removeLeaf(b);
                    for (std::uint64_t p = 0; p < k; ++p) {
                        if (p == cur) continue;
                        ops.assign(b, p);
                        const ObjectiveParts c = ops.objectiveOperands();
                        ops.removeLeaf(b);
                        if (objectiveAbove(ref, c)) {
                            ref = c;
                            best = p;
                            moved = true;
                        }
                    }
                    ops.assign(b, best);
                }
            }

            stall = moved ? 0 : stall + 1;
            if (stall >= patience) break;
            ++passes;
            if (passes >= maxIters) break;
        }
    };
    // Allocated before any move: ops may hold state until finish().
    if (movable <= std::numeric_limits<std::uint32_t>::max()) {
        std::vector<std::uint32_t> order(movable);
        runPasses(order);
    } else {
        std::vector<std::uint64_t> order(movable);
        runPasses(order);
    }

    if (lastBinIsMissing) {
        // Start from the largest branch so that a missing bin that changes nothing joins the
        // branch most samples take.
        const auto& counts = assignment.partitionSampleCounts;
        auto best = static_cast<std::uint64_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
        ops.assign(missingBin, best);
        double ref = ops.objective();
        ops.removeLeaf(missingBin);
        for (std::uint64_t p = 0; p < k; ++p) {
            ops.assign(missingBin, p);
            const double c = ops.objective();
            ops.removeLeaf(missingBin);
            if (ref > c) {
                ref = c;
                best = p;
            }
        }
        ops.assign(missingBin, best);
    }
    ops.finish();
}

}  // namespace

void runCoordinateDescent(std::uint64_t k, BranchAssignment& assignment, Mt19937_64& rng,
                          std::uint64_t maxIters, std::uint64_t patience, bool lastBinIsMissing) {
    if (k != assignment.numPartitions) {
        throw std::invalid_argument("runCoordinateDescent: k must equal the assignment's number of partitions");
    }
    // The library's own assignments override none of the aggregation's operations, so calling
    // those directly is what the virtual calls would do.
    const std::type_info& type = typeid(assignment);
    if (type == typeid(GiniBranchAssignment) || type == typeid(EntropyBranchAssignment) ||
        type == typeid(SquaredErrorBranchAssignment)) {
        auto& aggregation = static_cast<LeafAggregation&>(assignment);
        const bool done = aggregation.runPackedDescent([&](auto ops) {
            descend(k, assignment, ops, rng, maxIters, patience, lastBinIsMissing);
        });
        if (!done) descend(k, assignment, AggregationOps{aggregation}, rng, maxIters, patience, lastBinIsMissing);
    } else {
        descend(k, assignment, VirtualOps{assignment}, rng, maxIters, patience, lastBinIsMissing);
    }
}

bool absoluteErrorDescentEnabled() {
    const char* value = std::getenv("QUENTARO_MAE_CD");
    if (value == nullptr) return false;
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0 || std::strcmp(value, "TRUE") == 0 ||
           std::strcmp(value, "yes") == 0;
}

void refineAssignment(LearningCriterion criterion, std::uint64_t k, std::vector<std::uint64_t>& map,
                      std::unique_ptr<BranchAssignment>& assignment, const BranchAssignmentBuilder& rebuild,
                      Mt19937_64& rng, const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    if (k == map.size() || criterion == LearningCriterion::AbsoluteError) return;
    descendAndKeepIfNoWorse(k, map, assignment, rebuild, rng, cdParams, lastBinIsMissing);
}

void refineAbsoluteErrorAssignment(std::uint64_t k, std::vector<std::uint64_t>& map,
                                   std::unique_ptr<BranchAssignment>& assignment,
                                   const BranchAssignmentBuilder& rebuild, Mt19937_64& rng,
                                   const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    if (k == map.size()) return;
    if (!absoluteErrorDescentEnabled()) return;
    descendAndKeepIfNoWorse(k, map, assignment, rebuild, rng, cdParams, lastBinIsMissing);
}

}  // namespace mrv
