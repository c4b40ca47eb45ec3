/*
 * Holds the routing that both pair discretizers share. The constructor checks the two axes and
 * lays their columns end to end in routingColumns. walk descends the node table for one sample
 * whose values are gathered in that order, and axisMissing decides when a node's missing branch is
 * taken. routeSample and transform call requireTrained, gather the values and call walk. commit
 * installs a finished run by swaps only, so it cannot fail partway.
 */
#include "core/discretizers/PairDiscretizer.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace mrv {

PairDiscretizer::PairDiscretizer(LearningCriterion criterion, const FeatureInfo& a, const FeatureInfo& b)
    : criterion(criterion), axes{a, b}, axisOffsets{0, a.indices.n_elem, a.indices.n_elem + b.indices.n_elem} {
    if (a.indices.n_elem == 0 || b.indices.n_elem == 0) {
        throw std::invalid_argument("pair CART logical features cannot be empty");
    }
    for (const FeatureInfo& axis : axes) {
        if (axis.type == FeatureType::Continuous && axis.indices.n_elem != 1) {
            throw std::invalid_argument("pair CART continuous logical features require one column");
        }
    }
    // Built only after both checks pass. Duplicate rows are kept, so the result always has
    // axisOffsets[2] entries.
    routingColumns = arma::join_cols(a.indices, b.indices);
}

bool PairDiscretizer::axisMissing(const float* values, std::uint64_t a) const {
    const bool continuous = isContinuousAxis(a);
    const std::uint64_t begin = axisOffsets[a];
    if (continuous) {
        // A continuous axis counts as missing on NaN or on either infinity.
        return !std::isfinite(values[begin]);
    }
    const std::uint64_t end = axisOffsets[a + 1];
    // A one-hot axis counts as missing when none of its columns reaches 0.5, which includes an
    // axis whose columns are all NaN.
    for (std::uint64_t j = begin; j < end; ++j) {
        if (values[j] >= 0.5f) {  // NaN is not active
            return false;
        }
    }
    return true;
}

std::uint64_t PairDiscretizer::walk(const float* values) const {
    const std::uint64_t count = routingColumns.n_elem;
    std::uint64_t i = 0;
    while (true) {
        // Checked access: a node table edited from outside must not send the walk astray.
        const PairTreeNode& node = nodes.at(i);
        if (node.isLeaf) {
            return node.bin;
        }
        if (axisMissing(values, node.axis)) {
            i = node.missing;
            continue;
        }
        std::uint64_t p = 0;
        // Finds the tested row among the routing positions. If a row appears twice, its first
        // position is the one read.
        while (p < count && routingColumns[p] != node.column) {
            ++p;
        }
        if (p == count) {
            throw std::runtime_error("pair CART routing feature not found");
        }
        const float x = values[p];
        // A one-hot test sends an active value (at least 0.5) right. A threshold test sends x at
        // or below the threshold left: with threshold 2.5, x = 2.5 goes left and 2.6 goes right.
        if (node.kind == 1) {
            i = x >= 0.5f ? node.right : node.left;
        } else {
            i = node.threshold >= static_cast<double>(x) ? node.left : node.right;
        }
    }
}

std::uint64_t PairDiscretizer::routeSample(const std::vector<float>& featureValues) const {
    requireTrained();
    // The length must match because walk reads routingColumns.n_elem values from this buffer.
    if (featureValues.size() != routingColumns.n_elem) {
        throw std::invalid_argument("pair router values do not match routing features");
    }
    return walk(featureValues.data());
}

void PairDiscretizer::transform(const arma::Mat<float>& X, arma::Row<unsigned long long>& out) const {
    requireTrained();
    const arma::uword n = X.n_cols;
    const arma::uword count = routingColumns.n_elem;
    out.set_size(n);
    // One buffer is reused for every sample; each column overwrites it fully before its walk.
    std::vector<float> values(count);
    for (arma::uword i = 0; i < n; ++i) {
        for (arma::uword j = 0; j < count; ++j) {
            values[j] = X(routingColumns[j], i);
        }
        out(i) = walk(values.data());
    }
}

void PairDiscretizer::commit(PairCartOutputs& outputs) noexcept {
    using std::swap;
    swap(nodes, outputs.nodes);
    swap(inSampleDiscretizations, outputs.inSampleDiscretizations);
    swap(leafNodeSampleCounts, outputs.leafNodeSampleCounts);
    swap(leafNodeWeights, outputs.leafNodeWeights);
    swap(leafNodeStats, outputs.leafNodeStats);
    // There is one leafNodeWeights entry per bin, so the bin count is taken from it.
    leafCount = leafNodeWeights.size();
    trained = 1;
}

}  // namespace mrv
