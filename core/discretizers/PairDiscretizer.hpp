// A small CART over two logical features at once, the two axes of a pair. Internal nodes test one
// column of one axis (a threshold on a continuous axis, one category on a one-hot axis); a sample
// whose value on the tested axis is missing follows the node's missing branch. The leaves are the
// bins, numbered in node order; there is no separate missing-value bin.
//
// This holds what the classification and the regression pair discretizers share: the axes, the
// node table and the routing. The member order, here and in PairTreeNode, is a binary contract
// between extension modules built from these headers (the tree export reads `axes` and `nodes`).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

struct PairTreeNode {
    bool isLeaf = true;
    std::uint64_t column = 0;  // internal: the X row tested; leaf: 0
    std::uint64_t axis = 0;    // internal: 0 or 1, the axis of `column`
    std::int32_t kind = 0;     // internal: 0 threshold test, 1 one-hot test
    double threshold = 0.0;    // internal: the threshold, 0.5 for a one-hot test
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::uint64_t missing = 0;  // may equal left or right
    std::uint64_t bin = 0;      // leaf: its bin

    friend bool operator==(const PairTreeNode&, const PairTreeNode&) = default;
};

// Everything a training run replaces, built aside so that a failed run changes nothing.
struct PairCartOutputs {
    std::vector<PairTreeNode> nodes;
    std::vector<std::vector<std::uint64_t>> inSampleDiscretizations;
    std::vector<std::uint64_t> leafNodeSampleCounts;
    std::vector<double> leafNodeWeights;
    std::vector<std::vector<std::vector<double>>> leafNodeStats;
};

class PairDiscretizer : public virtual InnerDiscretizer<std::vector<double>> {
public:
    // a is axis 0, b axis 1. std::invalid_argument "pair CART logical features cannot be empty"
    // for an axis without columns, then "pair CART continuous logical features require one
    // column" for a continuous axis of other than one column.
    PairDiscretizer(LearningCriterion criterion, const FeatureInfo& a, const FeatureInfo& b);
    ~PairDiscretizer() override = default;

    // X: features by samples; every routing column must be a row of X (Armadillo's bounds error
    // otherwise). Throws before training.
    void transform(const arma::Mat<float>& X, arma::Row<unsigned long long>& out) const override;
    // featureValues: the sample's values at `routingColumns`, in that order. The training state
    // is checked before the length.
    std::uint64_t routeSample(const std::vector<float>& featureValues) const override;

    // An axis that is not continuous is one-hot.
    bool isContinuousAxis(std::uint64_t a) const { return axes.at(a).type == FeatureType::Continuous; }

    LearningCriterion criterion;
    std::array<FeatureInfo, 2> axes;
    // Axis 0's columns followed by axis 1's (duplicates kept): the rows of X the router reads.
    arma::Col<unsigned long long> routingColumns;
    // {0, c0, c0 + c1}: axis a's values lie at positions [axisOffsets[a], axisOffsets[a + 1]).
    std::array<std::uint64_t, 3> axisOffsets;
    std::vector<PairTreeNode> nodes;  // node 0 is the root; empty until trained

protected:
    // Installs a finished training run whole; the previous one ends up in `outputs`.
    void commit(PairCartOutputs& outputs) noexcept;

private:
    // The bin of one sample; values holds routingColumns.n_elem entries.
    std::uint64_t walk(const float* values) const;
    bool axisMissing(const float* values, std::uint64_t a) const;
};

}  // namespace mrv
