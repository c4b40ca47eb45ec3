// Branch assignments for the criteria whose impurity is a function of summed per-leaf
// statistics (Entropy, Gini, SquaredError). Each partition keeps the element-wise sum of its
// leaves' statistics, so a move costs one pass over the moved leaf plus one impurity call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/branching/BranchAssignment.hpp"
#include "core/branching/LeafAggregateProcessors.hpp"
#include "core/branching/PackedLeafRecords.hpp"
#include "core/discretizers/BinStatsView.hpp"
#include "core/maths/DoublePair.hpp"
#include "core/maths/ImpurityKernels.hpp"

namespace mrv {
namespace leaf_aggregate {

template <typename StatsT>
class LeafAggregationBranchAssignment : public BranchAssignment {
public:
    using Processor = ILeafAggregateProcessor<StatsT>;

    // Every leaf must be assigned. Throws std::runtime_error on mismatched lengths or an
    // out-of-range partition index; the processor is freed when construction fails.
    LeafAggregationBranchAssignment(std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
                                    BinStatsView leafStats, const std::vector<double>& leafWeights,
                                    const std::vector<std::uint64_t>& leafSampleCounts, std::uint64_t numOutputs,
                                    std::unique_ptr<Processor> processor);

    double objective() const override;
    // The leaf must be unassigned (not checked). Throws std::out_of_range for a leaf or
    // partition index out of range, before anything changes.
    void assign(std::uint64_t leaf, std::uint64_t partition) override;
    // Throws std::runtime_error for an unassigned leaf, std::out_of_range for a leaf index out
    // of range; nothing changes in either case.
    void removeLeaf(std::uint64_t leaf) override;

    // Calls descent(ops) once, where ops offers objective(), assign(leaf, p), removeLeaf(leaf)
    // and prefetch(leaf) with the arithmetic of the public operations but none of their checks,
    // on the packed leaf records; the public aggregates are up to date again when it returns.
    // Returns false without calling descent when the leaves' statistics differ in shape or some
    // leaf is unassigned: the checked operations serve (and report) those cases.
    template <typename Descent>
    bool runPackedDescent(Descent&& descent);

    // The partitionStats and partitionWeights that an assignment built over map would start
    // with, summed the same way (bin after bin from zero), without building it. Returns false,
    // leaving both untouched, unless every bin has the one shape the packed records take and map
    // names a partition below numPartitions for every bin.
    static bool sumPartitions(const std::vector<std::uint64_t>& map, std::uint64_t numPartitions,
                              BinStatsView leafStats, const std::vector<double>& leafWeights,
                              std::uint64_t numOutputs,
                              std::vector<std::vector<StatsT>>& stats, std::vector<double>& weights);

    // Aggregates, read by the search; only the assignment itself changes them.
    double weightedImpuritySum = 0.0;
    double totalWeight = 0.0;
    const BinStatsView leafStats;  // borrowed, as leafWeights
    const std::vector<double>& leafWeights;
    const std::uint64_t numOutputs;
    // Per partition, numOutputs sums; each grows to the longest leaf vector ever added to or
    // removed from it and never shrinks, so the descent stops allocating once warmed up.
    std::vector<std::vector<StatsT>> partitionStats;
    std::vector<double> partitionWeights;
    std::vector<double> partitionImpurity;
    std::unique_ptr<Processor> processor;

private:
    // For the library's own processors the formula is evaluated inline (the same arithmetic):
    // coordinate descent asks for it at every move. processor may be replaced from outside, so
    // the formula is tied to the processor it was read from.
    enum class Formula { Processor, Gini, Entropy, SquaredError };
    const Processor* formulaOf = nullptr;
    Formula formula = Formula::Processor;
    void refreshFormula();

    // ---- Any shape of leaf statistics: nested partition sums updated in place.

    // The processor's impurity of partition p.
    double impurityOf(std::uint64_t p);

    // The leaves' statistics copied into one array, leaf after leaf, output after output.
    struct LeafRun {
        std::size_t offset;
        std::size_t length;
    };
    std::vector<typename StatsT::value_type> leafValues;
    std::vector<LeafRun> leafRuns;        // per leaf, one per output it contributes
    std::vector<std::size_t> firstRunOf;  // per leaf its first run, then the run count
    // sums[i] += (or -=) the leaf's statistics for each output it contributes.
    template <bool add>
    void addLeafTo(std::uint64_t leaf, std::vector<StatsT>& sums) {
        const std::size_t first = firstRunOf[leaf];
        const std::size_t last = firstRunOf[leaf + 1];
        for (std::size_t r = first; r < last; ++r) {
            const LeafRun run = leafRuns[r];
            const auto* values = leafValues.data() + run.offset;
            StatsT& output = sums[r - first];
            growTo(output, run.length);
            for (std::size_t i = 0; i < run.length; ++i) {
                if constexpr (add) {
                    output[i] += values[i];
                } else {
                    output[i] -= values[i];
                }
            }
        }
    }

    // A leaf carrying fewer than numOutputs vectors contributes nothing for the missing ones.
    std::size_t outputsOf(std::uint64_t leaf) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(numOutputs, leafStats.outputCount(leaf)));
    }
    static void growTo(StatsT& sums, std::size_t length) {
        if (sums.size() < length) sums.resize(length);
    }
    void checkLeafIndex(std::uint64_t leaf, const char* message) const {
        if (leaf >= leafWeights.size()) throw std::out_of_range(message);
    }

    // ---- Every leaf with the same lengths per output (what the discretizers produce): packed
    // leaf records and flat partition sums, from which the public aggregates are published.
    // Leaves padded to one shape would change the partition vectors' lengths, and with them
    // varianceFromSums, so other shapes take the nested path.
    bool packed = false;
    PackedLeafRecords leafRecords;
    // Per partition two slots {weight, statistics}, each with the impurity computed from it.
    // Under Entropy (a logarithm per class) a move writes the other slot, which holds the sums
    // before the partition's last move: a trial move and its undo usually give back those sums
    // bit for bit (class counts are mostly whole numbers), and the impurity, a pure function
    // of them, is then reused. Under Gini and SquaredError recomputing is cheaper than the
    // comparison, and the current slot is updated in place.
    std::size_t slotSize = 0;
    std::vector<double> slotSums;             // slot 2p + s at (2p + s) * slotSize
    std::vector<double> slotImpurity;         // per slot
    // Flags as 32-bit words: stores through unsigned char may alias anything and would make
    // the compiler reload every pointer of the descent after each move.
    std::vector<std::uint32_t> slotKnown;     // per slot, slotImpurity is that of its sums
    std::vector<std::uint32_t> currentSlot;   // per partition, 0 or 1
    std::vector<std::uint32_t> touched;       // per partition, partitionStats[p] has grown

    // Outputs and Length fixed at compile time when nonzero (Length for every output), so the
    // loops over the common shapes unroll; 0 reads the shape from the records.
    template <Formula F, std::size_t Outputs, std::size_t Length>
    struct PackedShape {
        static constexpr Formula formula = F;
        static constexpr std::size_t outputs = Outputs;
        static constexpr std::size_t length = Length;
        static constexpr bool reusesImpurity = F == Formula::Entropy;
    };

    std::size_t currentSlotOf(std::uint64_t p) const { return 2 * p + currentSlot[p]; }
    const double* sumsOfSlot(std::size_t slot) const { return slotSums.data() + slot * slotSize; }

    // The impurity of the sums of slot `sums` of partition p (the current one).
    template <typename Shape>
    double packedImpurity(std::uint64_t p, const double* sums) {
        if constexpr (Shape::formula == Formula::Processor) {
            publishPartition(p);
            return processor->impurity(partitionStats[p], partitionWeights[p]);
        } else {
            const double weight = sums[0];
            const double* values = sums + 1;
            if constexpr (Shape::formula == Formula::SquaredError) {
                if (weight <= 0.0) return 0.0;
            }
            double acc = 0.0;
            auto addOutput = [&](auto output) {
                if constexpr (Shape::formula == Formula::Gini) {
                    acc = inlined::addGini(acc, output);
                } else if constexpr (Shape::formula == Formula::Entropy) {
                    acc = inlined::addEntropy(acc, output);
                } else {
                    acc = inlined::addVariance(acc, output, weight);
                }
            };
            if constexpr (Shape::outputs != 0) {
                for (std::size_t o = 0; o < Shape::outputs; ++o) {
                    addOutput(std::span<const double, Shape::length>(values + o * Shape::length, Shape::length));
                }
            } else {
                for (const std::size_t length : leafRecords.lengths()) {
                    addOutput(std::span<const double>(values, length));
                    values += length;
                }
            }
            return acc;
        }
    }

    // Calls f(shape) with the shape read at run time.
    template <typename F>
    void withRuntimeShape(F&& f) {
        switch (formula) {
            case Formula::Gini:
                return f(PackedShape<Formula::Gini, 0, 0>{});
            case Formula::Entropy:
                return f(PackedShape<Formula::Entropy, 0, 0>{});
            case Formula::SquaredError:
                return f(PackedShape<Formula::SquaredError, 0, 0>{});
            case Formula::Processor:
                return f(PackedShape<Formula::Processor, 0, 0>{});
        }
    }

    // Calls f(shape) with the most specific shape there is for the records.
    template <typename F>
    void withFixedShape(F&& f);
    template <Formula Counts, typename F>
    void withClassCountShape(F&& f);

    void publishPartition(std::uint64_t p) {
        const double* sums = sumsOfSlot(currentSlotOf(p));
        partitionWeights[p] = sums[0];
        if (!touched[p]) return;
        const double* values = sums + 1;
        const std::vector<std::size_t>& lengths = leafRecords.lengths();
        for (std::size_t o = 0; o < lengths.size(); ++o) {
            StatsT& output = partitionStats[p][o];
            growTo(output, lengths[o]);
            std::copy(values, values + lengths[o], output.begin());
            values += lengths[o];
        }
    }
    void publishAll() {
        for (std::uint64_t p = 0; p < numPartitions; ++p) {
            publishPartition(p);
            partitionImpurity[p] = slotImpurity[currentSlotOf(p)];
        }
    }
    void initPacked();

    // The packed moves of one shape, unchecked, in the same order of operations as the nested
    // path. They work on raw pointers and on local copies of the two running totals, which the
    // compiler can then keep in registers across a descent; finish() stores the totals back.
    template <typename Shape>
    class PackedMoves {
    public:
        explicit PackedMoves(LeafAggregationBranchAssignment& owner)
            : owner_(owner),
              sums_(owner.slotSums.data()),
              impurity_(owner.slotImpurity.data()),
              known_(owner.slotKnown.data()),
              current_(owner.currentSlot.data()),
              touched_(owner.touched.data()),
              sampleCounts_(owner.partitionSampleCounts.data()),
              assignments_(owner.assignments.data()),
              records_(owner.leafRecords.record(0)),
              recordStride_(owner.leafRecords.stride()),
              slotSize_(owner.slotSize),
              width_(owner.leafRecords.width()),
              numPartitions_(owner.numPartitions),
              weightedImpuritySum_(owner.weightedImpuritySum),
              totalWeight_(owner.totalWeight) {}

        // Inlined into the descent, which calls them at several sites per visit.
        double objective() const { return totalWeight_ > 0.0 ? weightedImpuritySum_ / totalWeight_ : 0.0; }
        // {numerator, denominator} of objective(), for a caller that compares objectives
        // without dividing.
        std::pair<double, double> objectiveOperands() const { return {weightedImpuritySum_, totalWeight_}; }
        [[gnu::always_inline]] void assign(std::uint64_t leaf, std::uint64_t p) { move<true>(leaf, p); }
        [[gnu::always_inline]] void removeLeaf(std::uint64_t leaf) { move<false>(leaf, assignments_[leaf]); }
        void prefetch(std::uint64_t leaf) const {
            __builtin_prefetch(records_ + leaf * recordStride_);
            __builtin_prefetch(assignments_ + leaf, 1);
        }
        void finish() const {
            owner_.weightedImpuritySum = weightedImpuritySum_;
            owner_.totalWeight = totalWeight_;
        }

        // One pass of the descent over two branches, visiting order[0 .. movable) in turn: each
        // visit is removeLeaf(leaf) out of its branch cur, assign(leaf, other), above(the
        // objective's operands before the visit, those there) asked, removeLeaf(leaf), then
        // assign(leaf, other) if it said so, else assign(leaf, cur). Returns whether some visit
        // moved its leaf. For one output's variance, whose two divisions per impurity set the
        // pace of a descent, the four moves are fused: each two impurities that do not depend on
        // each other go through the divider together, as variancePair evaluates them lane by
        // lane with the scalar formula's operations. The two branches' sums stay in locals for
        // the pass, so that a visit is little more than its arithmetic and the processor can
        // overlap one visit's divisions with the last one's running totals. Every sum, impurity
        // and running total is the one the four moves would leave. prefetchAhead: how many
        // visits ahead the records are announced (the order is random).
        template <typename Order, typename Above>
            requires(Shape::formula == Formula::SquaredError && Shape::outputs == 1 && Shape::length == 2)
        bool twoWayPass(const Order& order, std::size_t movable, std::size_t prefetchAhead, Above above) {
            if (movable == 0) return false;
            std::size_t slots[2];
            double weight[2], s1[2], s2[2], impurity[2];
            for (std::size_t p = 0; p < 2; ++p) {
                slots[p] = 2 * p + current_[p];  // the partition's current slot, as move() finds it
                const double* sums = sums_ + slots[p] * slotSize();
                weight[p] = sums[0];
                s1[p] = sums[1];
                s2[p] = sums[2];
                impurity[p] = impurity_[slots[p]];
            }
            double wS = weightedImpuritySum_;
            double total = totalWeight_;
            bool anyMoved = false;
            for (std::size_t i = 0; i < movable; ++i) {
                if (i + prefetchAhead < movable) prefetch(order[i + prefetchAhead]);
                const std::uint64_t leaf = order[i];
                const std::uint64_t cur = assignments_[leaf];
                const std::uint64_t other = cur ^ 1;
                const double* record = records_ + leaf * recordStride_;
                const double lw = PackedLeafRecords::weight(record);
                const double y1 = PackedLeafRecords::values(record)[0];
                const double y2 = PackedLeafRecords::values(record)[1];
                const std::pair<double, double> ref{wS, total};

                // Out of cur (sums a), into the other branch (sums b).
                wS -= impurity[cur] * weight[cur];
                const double wa = weight[cur] - lw, a1 = s1[cur] - y1, a2 = s2[cur] - y2;
                total -= lw;
                const double wb = weight[other] + lw, b1 = s1[other] + y1, b2 = s2[other] + y2;
                total += lw;
                const DoublePair ab =
                    inlined::variancePair(DoublePair{a1, b1}, DoublePair{a2, b2}, DoublePair{wa, wb});
                wS += ab[0] * wa;
                wS -= impurity[other] * weight[other];
                wS += ab[1] * wb;
                const bool moved = above(ref, std::pair<double, double>{wS, total});

                // Out of the other branch again (sums c); back into cur (sums d) unless it moved.
                wS -= ab[1] * wb;
                const double wc = wb - lw, c1 = b1 - y1, c2 = b2 - y2;
                total -= lw;
                const double wd = wa + lw, d1 = a1 + y1, d2 = a2 + y2;
                const DoublePair cd =
                    inlined::variancePair(DoublePair{c1, d1}, DoublePair{c2, d2}, DoublePair{wc, wd});
                wS += cd[0] * wc;
                if (!moved) {
                    wS -= ab[0] * wa;
                    wS += cd[1] * wd;
                    weight[cur] = wd, s1[cur] = d1, s2[cur] = d2, impurity[cur] = cd[1];
                    weight[other] = wc, s1[other] = c1, s2[other] = c2, impurity[other] = cd[0];
                } else {
                    // Into the other branch for good (sums e).
                    wS -= cd[0] * wc;
                    const double e[3] = {wc + lw, c1 + y1, c2 + y2};
                    const double impurityE = owner_.template packedImpurity<Shape>(other, e);
                    wS += impurityE * e[0];
                    weight[cur] = wa, s1[cur] = a1, s2[cur] = a2, impurity[cur] = ab[0];
                    weight[other] = e[0], s1[other] = e[1], s2[other] = e[2], impurity[other] = impurityE;
                    const std::uint64_t count = PackedLeafRecords::sampleCount(record);
                    sampleCounts_[cur] -= count;
                    sampleCounts_[other] += count;
                    assignments_[leaf] = other;
                    anyMoved = true;
                }
                total += lw;
            }
            // Every visit stored both branches.
            for (std::size_t p = 0; p < 2; ++p) {
                store(sums_ + slots[p] * slotSize(), slots[p], weight[p], s1[p], s2[p], impurity[p]);
                touched_[p] = 1;
            }
            weightedImpuritySum_ = wS;
            totalWeight_ = total;
            return anyMoved;
        }

    private:
        // Fixed shapes give the loops compile-time bounds.
        std::size_t width() const {
            if constexpr (Shape::outputs != 0) {
                return Shape::outputs * Shape::length;
            } else {
                return width_;
            }
        }
        std::size_t slotSize() const {
            if constexpr (Shape::outputs != 0) {
                return 1 + Shape::outputs * Shape::length;
            } else {
                return slotSize_;
            }
        }

        // A slot's sums and impurity, as a move leaves them.
        void store(double* sums, std::size_t slot, double weight, double s1, double s2, double impurity) {
            sums[0] = weight;
            sums[1] = s1;
            sums[2] = s2;
            impurity_[slot] = impurity;
            known_[slot] = 0;
        }

        template <bool add>
        [[gnu::always_inline]] inline void move(std::uint64_t leaf, std::uint64_t p) {
            const std::size_t width = this->width();
            const std::size_t slotSize = this->slotSize();
            const double* record = records_ + leaf * recordStride_;
            const double leafWeight = PackedLeafRecords::weight(record);
            const double* stats = PackedLeafRecords::values(record);
            const std::size_t from = 2 * p + current_[p];
            const std::size_t to = Shape::reusesImpurity ? from ^ 1 : from;
            const double* fromSums = sums_ + from * slotSize;
            double* toSums = sums_ + to * slotSize;

            weightedImpuritySum_ -= impurity_[from] * fromSums[0];
            bool same = Shape::reusesImpurity && known_[to] != 0;
            const double weight = add ? fromSums[0] + leafWeight : fromSums[0] - leafWeight;
            toSums[0] = weight;  // the reused impurities do not depend on the weight
            for (std::size_t i = 0; i < width; ++i) {
                const double v = add ? fromSums[1 + i] + stats[i] : fromSums[1 + i] - stats[i];
                if constexpr (Shape::reusesImpurity) same = same & sameBits(v, toSums[1 + i]);
                toSums[1 + i] = v;
            }
            const std::uint64_t count = PackedLeafRecords::sampleCount(record);
            if constexpr (add) {
                totalWeight_ += leafWeight;
                sampleCounts_[p] += count;
            } else {
                totalWeight_ -= leafWeight;
                sampleCounts_[p] -= count;
            }
            if constexpr (Shape::reusesImpurity) current_[p] ^= 1;
            touched_[p] = 1;
            if (!same) {
                impurity_[to] = owner_.template packedImpurity<Shape>(p, toSums);
                known_[to] = Shape::reusesImpurity;
            }
            weightedImpuritySum_ += impurity_[to] * weight;
            assignments_[leaf] = add ? p : numPartitions_;
        }

        LeafAggregationBranchAssignment& owner_;
        double* sums_;
        double* impurity_;
        std::uint32_t* known_;
        std::uint32_t* current_;
        std::uint32_t* touched_;
        std::uint64_t* sampleCounts_;
        std::uint64_t* assignments_;
        const double* records_;
        std::size_t recordStride_;
        std::size_t slotSize_;
        std::size_t width_;
        std::uint64_t numPartitions_;
        double weightedImpuritySum_;
        double totalWeight_;
    };

    // One public move through the packed path.
    template <bool add>
    void movePublic(std::uint64_t leaf, std::uint64_t p) {
        refreshFormula();
        withRuntimeShape([&](auto shape) {
            PackedMoves<decltype(shape)> moves(*this);
            if constexpr (add) {
                moves.assign(leaf, p);
            } else {
                moves.removeLeaf(leaf);
            }
            moves.finish();
        });
        publishPartition(p);
        partitionImpurity[p] = slotImpurity[currentSlotOf(p)];
    }
};

template <typename StatsT>
template <typename F>
void LeafAggregationBranchAssignment<StatsT>::withFixedShape(F&& f) {
    const std::vector<std::size_t>& lengths = leafRecords.lengths();
    switch (formula) {
        case Formula::Gini:
            return withClassCountShape<Formula::Gini>(f);
        case Formula::Entropy:
            return withClassCountShape<Formula::Entropy>(f);
        case Formula::SquaredError: {
            const bool pairs = std::all_of(lengths.begin(), lengths.end(), [](std::size_t n) { return n == 2; });
            if (pairs && lengths.size() == 1) return f(PackedShape<Formula::SquaredError, 1, 2>{});
            if (pairs && lengths.size() == 2) return f(PackedShape<Formula::SquaredError, 2, 2>{});
            return f(PackedShape<Formula::SquaredError, 0, 0>{});
        }
        case Formula::Processor:
            return f(PackedShape<Formula::Processor, 0, 0>{});
    }
}

template <typename StatsT>
template <typename LeafAggregationBranchAssignment<StatsT>::Formula Counts, typename F>
void LeafAggregationBranchAssignment<StatsT>::withClassCountShape(F&& f) {
    const std::vector<std::size_t>& lengths = leafRecords.lengths();
    if (lengths.size() == 1) {
        switch (lengths[0]) {
            case 2:
                return f(PackedShape<Counts, 1, 2>{});
            case 3:
                return f(PackedShape<Counts, 1, 3>{});
            case 4:
                return f(PackedShape<Counts, 1, 4>{});
            case 5:
                return f(PackedShape<Counts, 1, 5>{});
            case 6:
                return f(PackedShape<Counts, 1, 6>{});
            default:
                break;
        }
    }
    f(PackedShape<Counts, 0, 0>{});
}

template <typename StatsT>
template <typename Descent>
bool LeafAggregationBranchAssignment<StatsT>::runPackedDescent(Descent&& descent) {
    if (!packed) return false;
    for (const std::uint64_t p : assignments) {
        if (p >= numPartitions) return false;
    }
    refreshFormula();
    try {
        withFixedShape([&](auto shape) { descent(PackedMoves<decltype(shape)>(*this)); });
    } catch (...) {
        publishAll();
        throw;
    }
    publishAll();
    return true;
}

template <typename StatsT>
inline double LeafAggregationBranchAssignment<StatsT>::objective() const {
    return totalWeight > 0.0 ? weightedImpuritySum / totalWeight : 0.0;
}

extern template class LeafAggregationBranchAssignment<std::vector<double>>;

}  // namespace leaf_aggregate

// These give the assignment its criterion; the factory pairs each with its processor.
class EntropyBranchAssignment final : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

class GiniBranchAssignment final : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

class SquaredErrorBranchAssignment final
    : public leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>> {
public:
    using LeafAggregationBranchAssignment::LeafAggregationBranchAssignment;
};

}  // namespace mrv
