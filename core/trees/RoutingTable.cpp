#include "core/trees/RoutingTable.hpp"

#include <cmath>
#include <limits>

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
    if (u == nullptr || u->trained != 1 || u->leafNodeStats.empty()) return false;
    thresholds = &u->binThresholds;
    missingBin = u->leafNodeStats.size() - 1;
    return true;
}

// The binary search of the router needs ascending bounds; NaN fails the comparison too.
bool ascending(const std::vector<double>& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (std::isnan(t[i]) || (i > 0 && !(t[i - 1] <= t[i]))) return false;
    }
    return true;
}

// The number of bounds below x: the bin binOf finds, as bounds ascend.
inline std::uint32_t countBelow(const float* b, std::uint32_t n, float x) {
    if (n <= 16) {
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < n; ++i) count += b[i] < x ? 1u : 0u;
        return count;
    }
    const float* base = b;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        base = base[half] < x ? base + half : base;
        n -= half;
    }
    return static_cast<std::uint32_t>(base - b) + (*base < x ? 1u : 0u);
}

}  // namespace

float floatBoundBelow(double bound) {
    if (std::isnan(bound)) return std::numeric_limits<float>::quiet_NaN();
    if (bound == static_cast<double>(kInfinity)) return kInfinity;
    if (bound >= static_cast<double>(kMaxFloat)) return kMaxFloat;
    if (bound < -static_cast<double>(kMaxFloat)) return -kInfinity;
    float f = static_cast<float>(bound);
    if (static_cast<double>(f) > bound) f = std::nextafter(f, -kInfinity);
    return f;
}

RoutingTable::RoutingTable(const MorvaneTree& t) : tree(&t), nodes(t.nodes.size()) {
    const bool indexable = t.nodes.size() <= kMaxIndex;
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
}

void RoutingTable::addUnivariate(std::uint64_t a, const std::vector<double>& thresholds,
                                 std::uint64_t missingBin) {
    const ShapeFunctionNode& node = tree->nodes[a];
    const std::vector<std::uint64_t>& list = tree->childIndices[a];
    // A bound at or above the largest float is above every finite value: it never counts.
    std::uint32_t count = 0;
    while (count < thresholds.size() && floatBoundBelow(thresholds[count]) < kMaxFloat) ++count;

    // Every bin a sample can reach must route without an error of the node walk; otherwise
    // the node keeps that walk, which raises it for the samples that reach it.
    const auto childOf = [&](std::uint64_t bin, std::uint64_t& child) {
        if (bin >= node.binToPartition.size()) return false;
        const std::uint64_t p = node.binToPartition[bin];
        if (p >= list.size() || list[p] >= tree->nodes.size()) return false;
        child = list[p];
        return true;
    };
    std::uint64_t missingChild = 0;
    if (!childOf(missingBin, missingChild)) return;
    for (std::uint64_t bin = 0; bin <= count; ++bin) {
        std::uint64_t child = 0;
        if (!childOf(bin, child)) return;
    }
    for (const std::uint64_t r : node.routingFeatures) {
        if (r >= kMaxIndex) return;
    }

    Node& entry = nodes[a];
    entry.kind = Kind::Univariate;
    entry.row = static_cast<std::uint32_t>(node.routingFeatures[0]);
    entry.missingChild = static_cast<std::uint32_t>(missingChild);
    entry.boundBegin = static_cast<std::uint32_t>(bounds.size());
    entry.boundCount = count;
    entry.childBegin = static_cast<std::uint32_t>(children.size());
    for (std::uint32_t i = 0; i < count; ++i) bounds.push_back(floatBoundBelow(thresholds[i]));
    // Unreachable partitions are never read; only the reached ones were checked.
    for (const std::uint64_t c : list) children.push_back(static_cast<std::uint32_t>(c));
    // The gather of the node walk checks every routing row against X, so the table does too.
    for (const std::uint64_t r : node.routingFeatures) {
        if (r + 1 > maxRow) maxRow = static_cast<arma::uword>(r + 1);
    }
    const auto fill = [&](auto& target) {
        entry.entryBegin = static_cast<std::uint32_t>(target.size());
        using Entry = typename std::decay_t<decltype(target)>::value_type;
        for (std::uint64_t bin = 0; bin <= count; ++bin) {
            target.push_back(static_cast<Entry>(node.binToPartition[bin]));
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

std::uint64_t RoutingTable::leafOf(const arma::Mat<float>& X, arma::uword s,
                                   std::vector<float>& values,
                                   const WalkErrorMessages& messages) const {
    const float* column = X.colptr(s);
    std::uint64_t a = tree->rootIndex;
    while (true) {
        const Node& n = nodes[a];
        if (n.kind == Kind::Leaf) return a;
        if (n.kind == Kind::Walk) {
            a = walkOneStep(*tree, a, X, s, values, messages);
            continue;
        }
        const float x = column[n.row];
        if (!std::isfinite(x)) {
            a = n.missingChild;
            continue;
        }
        const std::uint32_t bin = countBelow(bounds.data() + n.boundBegin, n.boundCount, x);
        std::uint32_t p = 0;
        switch (n.entryWidth) {
            case 1: p = entries8[n.entryBegin + bin]; break;
            case 2: p = entries16[n.entryBegin + bin]; break;
            default: p = entries32[n.entryBegin + bin]; break;
        }
        a = children[n.childBegin + p];
    }
}

LeafRouter::LeafRouter(const MorvaneTree& t, const arma::Mat<float>& X) : tree(&t) {
    // Building reads every bin once; a walk saves far more than a bin's worth per sample, so
    // the table pays once X has a small fraction of the tree's bins as samples.
    std::uint64_t bins = t.nodes.size();
    for (const ShapeFunctionNode& node : t.nodes) {
        if (!node.isLeaf) bins += node.binToPartition.size();
    }
    if (static_cast<std::uint64_t>(X.n_cols) * 256 < bins) return;
    table.emplace(t);
    if (!table->readsWithin(X.n_rows)) table.reset();
}

}  // namespace mrv
