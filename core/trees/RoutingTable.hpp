// A read-only routing layout derived from a fitted tree's nodes for one prediction call: the
// univariate routers as float bounds, narrow bin-to-partition entries and child node indices in
// flat arrays, so that a walk reads no vector of a node and makes no virtual call. Any node the
// layout cannot represent exactly (categorical and pair routers, and every node whose walk could
// fail) keeps the node walk, with its checks and messages.
#pragma once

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

    // True when the compact nodes read only rows below nRows, so no sample can meet the node
    // walk's row check on them.
    bool readsWithin(arma::uword nRows) const { return maxRow <= nRows; }

    // What walkToLeaf returns (or throws) for sample s of X, for an X that readsWithin accepts.
    std::uint64_t leafOf(const arma::Mat<float>& X, arma::uword s, std::vector<float>& values,
                         const WalkErrorMessages& messages) const;

    // True when the node walks through the compact form (for tests).
    bool isCompact(std::uint64_t node) const { return nodes[node].kind == Kind::Univariate; }

private:
    enum class Kind : std::uint8_t { Leaf, Univariate, Walk };
    struct Node {
        Kind kind = Kind::Walk;
        std::uint8_t entryWidth = 1;     // bytes per bin-to-partition entry
        std::uint32_t row = 0;           // the X row the router reads
        std::uint32_t missingChild = 0;  // node index of a non-finite value's child
        std::uint32_t boundBegin = 0;
        std::uint32_t boundCount = 0;
        std::uint32_t entryBegin = 0;    // in the array of the node's entry width
        std::uint32_t childBegin = 0;
    };

    void addUnivariate(std::uint64_t a, const std::vector<double>& thresholds,
                       std::uint64_t missingBin);

    const MorvaneTree* tree;
    std::vector<Node> nodes;  // by tree node index
    std::vector<float> bounds;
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

    std::uint64_t leafOf(const arma::Mat<float>& X, arma::uword s,
                         const WalkErrorMessages& messages) {
        return table ? table->leafOf(X, s, values, messages)
                     : walkToLeaf(*tree, X, s, values, messages);
    }
    bool usesTable() const { return table.has_value(); }

private:
    const MorvaneTree* tree;
    std::optional<RoutingTable> table;
    std::vector<float> values;  // the node walk's buffer, shared by all samples
};

}  // namespace mrv
