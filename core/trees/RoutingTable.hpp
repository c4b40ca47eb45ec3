// A read-only routing layout derived from a fitted tree's nodes within one prediction call, so
// that it always matches the nodes, whatever changed them (a fit, a refinement, a failed one).
// The univariate routers become float bounds searched a cache line at a time, partition entries
// in the narrowest unsigned type for the node's child count and child node indices, all in flat
// arrays: a walk reads no vector of a node, allocates nothing and makes no virtual call. Any node
// the layout cannot represent exactly (categorical and pair routers, and every node whose walk
// could fail) keeps the node walk, with its checks and messages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/Routing.hpp"

namespace mrv {

// The largest float not above `bound` (-inf below the float range, +inf for +inf, NaN for NaN).
// For every finite float x, `result < x` is exactly `bound < double(x)`.
float floatBoundBelow(double bound);

class RoutingTable {
public:
    // Built from the tree as it is now; the tree must outlive the table and stay unchanged.
    explicit RoutingTable(const MorvaneTree& tree);
    // The bounds are aligned to cache lines within their array, which a copy would not keep.
    RoutingTable(const RoutingTable&) = delete;
    RoutingTable& operator=(const RoutingTable&) = delete;

    // True when the compact nodes read only rows below nRows, so no sample can meet the node
    // walk's row check on them.
    bool readsWithin(arma::uword nRows) const { return maxRow <= nRows; }

    // Samples evaluated together by advance.
    static constexpr std::uint32_t kBatch = 16;
    // Takes samples first .. first + count - 1 of X (count at most kBatch) from the root through
    // compact nodes only: stops[i] is the leaf or walked node where sample first + i stopped.
    // Needs an X that readsWithin accepts.
    void advance(const arma::Mat<float>& X, arma::uword first, std::uint32_t count,
                 std::uint64_t* stops) const;
    // From node a, where advance stopped sample s: what walkToLeaf returns (or throws) for it.
    std::uint64_t finish(const arma::Mat<float>& X, arma::uword s, std::uint64_t a,
                         std::vector<float>& values, const WalkErrorMessages& messages) const;

    // True when the node walks through the compact form (for tests).
    bool isCompact(std::uint64_t node) const { return nodes[node].kind == Kind::Univariate; }

private:
    enum class Kind : std::uint8_t { Leaf, Univariate, Walk };
    struct Node {
        Kind kind = Kind::Walk;
        std::uint8_t entryWidth = 1;     // bytes per partition entry
        std::uint32_t row = 0;           // the X row the router reads
        std::uint32_t missingChild = 0;  // node index of a non-finite value's child
        std::uint32_t topBegin = 0;      // the top search level's block, from boundBase
        std::uint32_t levelBegin = 0;    // in levelStarts
        std::uint32_t levelCount = 0;    // search levels of the bounds, from the top
        std::uint32_t entryBegin = 0;    // in the array of the node's entry width; one per run
        std::uint32_t childBegin = 0;
    };

    std::uint32_t partitionOf(const Node& n, std::uint32_t run) const {
        switch (n.entryWidth) {
            case 1: return entries8[n.entryBegin + run];
            case 2: return entries16[n.entryBegin + run];
            default: return entries32[n.entryBegin + run];
        }
    }
    void addUnivariate(std::uint64_t a, const std::vector<double>& thresholds,
                       std::uint64_t missingBin);

    const MorvaneTree* tree;
    std::vector<Node> nodes;  // by tree node index
    // Used while the table is built only.
    std::vector<float> staging;      // the bounds
    std::vector<double> keptBounds;  // a node's bounds between runs of one partition
    std::vector<float> kept;         // the same as floats
    std::vector<std::uint64_t> partitionOfRun;
    std::vector<std::size_t> levelSizes;  // from the bottom
    // A node's bounds come as search levels from the top, each a whole number of cache lines.
    std::vector<float> bounds;
    std::size_t boundBase = 0;   // where the first cache line of bounds starts
    std::vector<std::uint32_t> levelStarts;  // per node and level, from boundBase
    std::vector<std::uint8_t> entries8;
    std::vector<std::uint16_t> entries16;
    std::vector<std::uint32_t> entries32;
    std::vector<std::uint32_t> children;
    arma::uword maxRow = 0;  // one above the largest row a compact node reads
};

// The leaf of every sample of one prediction call: through a routing table when X is large
// enough for building one to pay, otherwise (or when X lacks a row the table reads) the node walk.
class LeafRouter {
public:
    LeafRouter(const MorvaneTree& tree, const arma::Mat<float>& X);

    // The samples must come in ascending order for the batches to pay.
    std::uint64_t leafOf(const arma::Mat<float>& X, arma::uword s, const WalkErrorMessages& messages);
    bool usesTable() const { return table.has_value(); }

private:
    const MorvaneTree* tree;
    std::optional<RoutingTable> table;
    std::vector<float> values;  // the node walk's buffer, shared by all samples
    std::array<std::uint64_t, RoutingTable::kBatch> stops{};  // of the current batch
    arma::uword batchFirst = 0;
    std::uint32_t batchCount = 0;
};

}  // namespace mrv
