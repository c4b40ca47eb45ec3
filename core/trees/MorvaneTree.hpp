// The base of both Morvane tree models. Its layout and its two virtual slots (destructor, then
// getCriterion) are shared with the refinement module, which calls getCriterion through the
// virtual table and rewrites nodes of a fitted tree in place.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/trees/ShapeFunctionNode.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv {

class MorvaneTree {
public:
    // Stores the four values and starts unfitted and empty; checks nothing.
    MorvaneTree(LearningCriterion criterion, std::uint64_t numPartitions,
                const TreeGrowthParams& outerParams, const TreeGrowthParams& innerParams);
    MorvaneTree(const MorvaneTree&) = default;
    MorvaneTree(MorvaneTree&&) = default;
    MorvaneTree& operator=(const MorvaneTree&) = default;
    MorvaneTree& operator=(MorvaneTree&&) = default;

    virtual ~MorvaneTree();
    virtual LearningCriterion getCriterion() const;

    // Normalised importance per logical feature of the last fit; std::logic_error when unfitted.
    const arma::Col<double>& featureImportance() const;
    std::uint64_t numNodes() const;

    bool fitted = false;
    LearningCriterion criterion;
    std::uint64_t numPartitions;  // most children of one split, at least 2
    TreeGrowthParams outerParams;  // growth of the tree and the branch search
    TreeGrowthParams innerParams;  // every discretizer training (penalty unused)
    std::vector<ShapeFunctionNode> nodes;
    std::vector<std::vector<std::uint64_t>> childIndices;  // per node, child ids by partition
    std::uint64_t rootIndex = 0;
    // The stored importances behind featureImportance() (a member cannot share its name).
    arma::Col<double> featureImportance_;
    arma::Col<double> importanceAccumulator;  // raw gain per logical feature during fit
    double totalGain = 0.0;
};

}  // namespace mrv
