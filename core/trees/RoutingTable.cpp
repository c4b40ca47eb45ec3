#include "core/trees/RoutingTable.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/discretizers/UnivariateDiscretizer.hpp"

namespace mrv {

namespace {

using ClassificationUnivariate = UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
using RegressionUnivariate = UnivariateDiscretizer<std::vector<double>, std::vector<float>>;

constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

// The bounds and the missing bin of a trained univariate router of type U, as its routeSample
// reads them; false for any other router.
template <typename U>
bool univariateRouter(const InnerDiscretizerBase& router, const std::vector<double>*& thresholds,
                      std::uint64_t& missingBin) {
    const auto* u = dynamic_cast<const U*>(&router);
    if (u == nullptr || u->trained != 1) return false;
    thresholds = &u->binThresholds;
    missingBin = u->missingBinIndex();
    return true;
}

// The binary search of the router needs ascending bounds; NaN fails the comparison too.
bool ascending(const std::vector<double>& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (std::isnan(t[i]) || (i > 0 && !(t[i - 1] <= t[i]))) return false;
    }
    return true;
}

constexpr std::uint32_t kBlock = 16;  // floats per 64-byte cache line

// The number of the 16 ascending bounds of a block that are below x, a finite value.
inline std::uint32_t countInBlock(const float* block, float x) {
#if defined(__SSE2__)
    // The block is a 64-byte line; the bounds below x come first, so their lane bits are the
    // low ones.
    const __m128 v = _mm_set1_ps(x);
    const unsigned below =
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(block), v))) |
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(block + 4), v))) << 4 |
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(block + 8), v))) << 8 |
        static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(block + 12), v))) << 12;
    return static_cast<std::uint32_t>(__builtin_ctz(~below));
#else
    std::uint32_t count = 0;
    for (std::uint32_t j = 0; j < kBlock; ++j) count += block[j] < x ? 1u : 0u;
    return count;
#endif
}

// The largest float not above bound; see floatBoundBelow.
inline float roundedDown(double bound) {
    if (std::isnan(bound)) return std::numeric_limits<float>::quiet_NaN();
    if (bound == static_cast<double>(kInfinity)) return kInfinity;
    if (bound >= static_cast<double>(kMaxFloat)) return kMaxFloat;
    if (bound < -static_cast<double>(kMaxFloat)) return -kInfinity;
    const float f = static_cast<float>(bound);
    if (!(static_cast<double>(f) > bound)) return f;
    // One float down; f is finite and above -FLT_MAX here.
    if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits - 1 : bits + 1);
}

}  // namespace


float floatBoundBelow(double bound) { return roundedDown(bound); }

RoutingTable::RoutingTable(const MorvaneTree& t) : tree(&t), nodes(t.nodes.size()) {
    const bool indexable = t.nodes.size() <= kMaxIndex;
    // Room for every node at once, so that building grows no array node by node: a node keeps
    // at most its bins as runs, plus a fifteenth for the levels above and a block of padding
    // per level (eight levels hold 2^28 runs).
    std::size_t binCount = 0;
    std::size_t largest = 0;
    std::size_t childCount = 0;
    for (std::uint64_t a = 0; a < t.nodes.size(); ++a) {
        if (t.nodes[a].isLeaf) continue;
        const std::size_t bins = t.nodes[a].binToPartition.size();
        binCount += bins;
        largest = std::max(largest, bins);
        childCount += t.childIndices[a].size();
    }
    staging.reserve(binCount + binCount / 15 + t.nodes.size() * 8 * kBlock);
    levelStarts.reserve(t.nodes.size() * 8);
    entries8.reserve(binCount);
    children.reserve(childCount);
    keptBounds.reserve(largest);
    kept.reserve(largest);
    partitionOfRun.reserve(largest);
    levelSizes.reserve(8);
    for (std::uint64_t a = 0; a < t.nodes.size(); ++a) {
        const ShapeFunctionNode& node = t.nodes[a];
        if (node.isLeaf) {
            nodes[a].kind = Kind::Leaf;
            continue;
        }
        if (!indexable || node.routingFeatures.empty() || !node.innerDiscretizer ||
            node.binToPartition.empty()) {
            continue;
        }
        const std::vector<double>* thresholds = nullptr;
        std::uint64_t missingBin = 0;
        const InnerDiscretizerBase& router = *node.innerDiscretizer;
        if (!univariateRouter<ClassificationUnivariate>(router, thresholds, missingBin) &&
            !univariateRouter<RegressionUnivariate>(router, thresholds, missingBin)) {
            continue;
        }
        if (thresholds->empty() || thresholds->size() > kMaxIndex || !ascending(*thresholds)) {
            continue;
        }
        addUnivariate(a, *thresholds, missingBin);
    }
    bounds.assign(staging.size() + kBlock, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t>(bounds.data());
    constexpr std::size_t line = kBlock * sizeof(float);
    boundBase = (line - address % line) % line / sizeof(float);
    std::copy(staging.begin(), staging.end(), bounds.begin() + static_cast<std::ptrdiff_t>(boundBase));
    staging = {};
    kept = {};
    keptBounds = {};
    partitionOfRun = {};
    levelSizes = {};
}

void RoutingTable::addUnivariate(std::uint64_t a, const std::vector<double>& thresholds,
                                 std::uint64_t missingBin) {
    const ShapeFunctionNode& node = tree->nodes[a];
    const std::vector<std::uint64_t>& list = tree->childIndices[a];
    const std::vector<std::uint64_t>& binToPartition = node.binToPartition;
    // A bound at or above the largest float is above every finite value: it never counts, and
    // the finite values reach bins 0 .. count.
    const auto count = static_cast<std::uint32_t>(
        std::lower_bound(thresholds.begin(), thresholds.end(), static_cast<double>(kMaxFloat)) -
        thresholds.begin());

    // Every bin a sample can reach must route without an error of the node walk; otherwise
    // the node keeps that walk, which raises it for the samples that reach it. (A child index
    // out of range anywhere in the list keeps the walk too, reached or not.)
    if (count >= binToPartition.size() || missingBin >= binToPartition.size()) return;
    for (const std::uint64_t c : list) {
        if (c >= tree->nodes.size()) return;
    }
    std::uint64_t largest = binToPartition[missingBin];
    for (std::uint32_t i = 0; i <= count; ++i) largest = std::max(largest, binToPartition[i]);
    if (largest >= list.size()) return;
    for (const std::uint64_t r : node.routingFeatures) {
        if (r >= kMaxIndex) return;
    }
    // Only a bound between bins of different partitions decides anything: merging the bins on
    // either side of any other leaves every sample's partition as it was.
    keptBounds.resize(count);
    partitionOfRun.resize(count + 1);
    partitionOfRun[0] = binToPartition[0];
    std::size_t runs = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t p = binToPartition[i + 1];
        const bool change = p != partitionOfRun[runs];
        keptBounds[runs] = thresholds[i];
        partitionOfRun[runs + 1] = p;
        runs += change ? 1 : 0;
    }
    kept.resize(runs);
    for (std::size_t r = 0; r < runs; ++r) kept[r] = roundedDown(keptBounds[r]);
    partitionOfRun.resize(runs + 1);

    Node& entry = nodes[a];
    entry.kind = Kind::Univariate;
    entry.row = static_cast<std::uint32_t>(node.routingFeatures[0]);
    entry.missingChild = static_cast<std::uint32_t>(list[binToPartition[missingBin]]);
    entry.childBegin = static_cast<std::uint32_t>(children.size());
    // Unreachable partitions are never read; only the reached ones were checked.
    for (const std::uint64_t c : list) children.push_back(static_cast<std::uint32_t>(c));
    // The gather of the node walk checks every routing row against X, so the table does too.
    for (const std::uint64_t r : node.routingFeatures) {
        if (r + 1 > maxRow) maxRow = static_cast<arma::uword>(r + 1);
    }

    // The kept bounds ascend in blocks of one cache line, each level above holding the last
    // bound of every block below it: the blocks of a level whose last bound is below x are the
    // full blocks below x one level down, so one block per level finds the run. Every level
    // ends with at least one +inf, which no finite value is above, so no search leaves a level.
    // Levels are stored from the top; staging stays a whole number of blocks.
    levelSizes.clear();
    std::size_t size = (kept.size() / kBlock + 1) * kBlock;
    levelSizes.push_back(size);
    while (size > kBlock) {
        size = (size / kBlock / kBlock + 1) * kBlock;
        levelSizes.push_back(size);
    }
    entry.levelBegin = static_cast<std::uint32_t>(levelStarts.size());
    entry.levelCount = static_cast<std::uint32_t>(levelSizes.size());
    entry.topBegin = static_cast<std::uint32_t>(staging.size());
    std::size_t start = staging.size();
    for (auto level = levelSizes.rbegin(); level != levelSizes.rend(); ++level) {
        levelStarts.push_back(static_cast<std::uint32_t>(start));
        start += *level;
    }
    staging.resize(start, kInfinity);
    float* bottom = staging.data() + levelStarts.back();
    std::copy(kept.begin(), kept.end(), bottom);
    for (std::size_t l = levelSizes.size() - 1; l > 0; --l) {
        const float* below = staging.data() + levelStarts[entry.levelBegin + l];
        float* above = staging.data() + levelStarts[entry.levelBegin + l - 1];
        for (std::size_t j = 0; j < levelSizes[levelSizes.size() - 1 - l] / kBlock; ++j) {
            above[j] = below[j * kBlock + kBlock - 1];
        }
    }

    const auto fill = [&](auto& target) {
        entry.entryBegin = static_cast<std::uint32_t>(target.size());
        using Entry = typename std::decay_t<decltype(target)>::value_type;
        for (const std::uint64_t partition : partitionOfRun) {
            target.push_back(static_cast<Entry>(partition));
        }
    };
    if (list.size() <= 0x100) {
        entry.entryWidth = 1;
        fill(entries8);
    } else if (list.size() <= 0x10000) {
        entry.entryWidth = 2;
        fill(entries16);
    } else {
        entry.entryWidth = 4;
        fill(entries32);
    }
}

void RoutingTable::advance(const arma::Mat<float>& X, arma::uword first, std::uint32_t count,
                           std::uint64_t* stops) const {
    // One search level of every sample in turn: the samples' searches are independent, so
    // their cache misses overlap instead of queueing behind each other.
    struct Lane {
        std::uint64_t node;
        std::uint32_t level;  // of the node's search; 0 before the value is read
        std::uint32_t slot;
        float x;
    };
    Lane lanes[kBatch];
    std::uint32_t live[kBatch];
    for (std::uint32_t i = 0; i < count; ++i) {
        lanes[i] = Lane{tree->rootIndex, 0, 0, 0.0f};
        live[i] = i;
    }
    const float* allBounds = bounds.data() + boundBase;
    std::uint32_t liveCount = count;
    while (liveCount > 0) {
        std::uint32_t kept = 0;
        for (std::uint32_t r = 0; r < liveCount; ++r) {
            const std::uint32_t i = live[r];
            Lane& lane = lanes[i];
            const Node& n = nodes[lane.node];
            if (n.kind != Kind::Univariate) {
                stops[i] = lane.node;
                continue;
            }
            live[kept++] = i;
            if (lane.level == 0) {
                const float x = X.colptr(first + i)[n.row];
                if (!std::isfinite(x)) {
                    lane.node = n.missingChild;
                    continue;
                }
                lane.x = x;
                lane.slot = countInBlock(allBounds + n.topBegin, x);
            } else {
                const std::uint32_t start = levelStarts[n.levelBegin + lane.level];
                lane.slot = lane.slot * kBlock + countInBlock(allBounds + start + lane.slot * kBlock, lane.x);
            }
            if (++lane.level == n.levelCount) {
                lane.node = children[n.childBegin + partitionOf(n, lane.slot)];
                lane.level = 0;
            }
        }
        liveCount = kept;
    }
}

std::uint64_t RoutingTable::finish(const arma::Mat<float>& X, arma::uword s, std::uint64_t a,
                                   std::vector<float>& values,
                                   const WalkErrorMessages& messages) const {
    const float* allBounds = bounds.data() + boundBase;
    while (true) {
        const Node& n = nodes[a];
        if (n.kind == Kind::Leaf) return a;
        if (n.kind == Kind::Walk) {
            a = walkOneStep(*tree, a, X, s, values, messages);
            continue;
        }
        const float x = X.colptr(s)[n.row];
        if (!std::isfinite(x)) {
            a = n.missingChild;
            continue;
        }
        std::uint32_t slot = countInBlock(allBounds + n.topBegin, x);
        for (std::uint32_t l = 1; l < n.levelCount; ++l) {
            const std::uint32_t start = levelStarts[n.levelBegin + l];
            slot = slot * kBlock + countInBlock(allBounds + start + slot * kBlock, x);
        }
        a = children[n.childBegin + partitionOf(n, slot)];
    }
}

std::uint64_t LeafRouter::leafOf(const arma::Mat<float>& X, arma::uword s,
                                 const WalkErrorMessages& messages) {
    if (!table) return walkToLeaf(*tree, X, s, values, messages);
    if (s < batchFirst || s - batchFirst >= batchCount) {
        batchFirst = s;
        batchCount = static_cast<std::uint32_t>(
            std::min<arma::uword>(RoutingTable::kBatch, X.n_cols - s));
        table->advance(X, s, batchCount, stops.data());
    }
    // The compact steps cannot fail; what is left, and every error, comes in sample order.
    return table->finish(X, s, stops[s - batchFirst], values, messages);
}

LeafRouter::LeafRouter(const MorvaneTree& t, const arma::Mat<float>& X) : tree(&t) {
    // Building costs some nanoseconds per bin; a node walk costs more than a compact one by
    // well over that per sample for every tree measured, so the table pays from about a sample
    // per 64 bins.
    std::uint64_t bins = t.nodes.size();
    for (const ShapeFunctionNode& node : t.nodes) {
        if (!node.isLeaf) bins += node.binToPartition.size();
    }
    if (static_cast<std::uint64_t>(X.n_cols) * 64 < bins) return;
    table.emplace(t);
    if (!table->readsWithin(X.n_rows)) table.reset();
}

}  // namespace mrv
