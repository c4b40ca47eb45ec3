/*
 * Implements the tree base's constructor, destructor and accessors. It also checks at compile time
 * that the criterion is 4 bytes and that the data members sit at ascending offsets in declaration
 * order, so reordering them fails the build.
 */
#include "core/trees/MorvaneTree.hpp"

#include <cstddef>
#include <stdexcept>

#include "core/trees/LayoutOrder.hpp"

namespace mrv {

MorvaneTree::MorvaneTree(LearningCriterion criterion, std::uint64_t numPartitions,
                         const TreeGrowthParams& outerParams, const TreeGrowthParams& innerParams)
    : criterion(criterion),
      numPartitions(numPartitions),
      outerParams(outerParams),
      innerParams(innerParams) {}

// Defined here so that the virtual table is emitted in one place.
MorvaneTree::~MorvaneTree() = default;

LearningCriterion MorvaneTree::getCriterion() const { return criterion; }

const arma::Col<double>& MorvaneTree::featureImportance() const {
    // Only the flag is checked, so the vector returned is whatever was stored by the time fitted
    // became true.
    if (!fitted) {
        throw std::logic_error("MorvaneTree::featureImportance: model is not fitted");
    }
    return featureImportance_;
}

std::uint64_t MorvaneTree::numNodes() const { return nodes.size(); }

// The criterion crosses into the refinement module as a 32-bit code.
static_assert(sizeof(LearningCriterion) == 4);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Ascending offsets fix the member order, not the padding between members.
static_assert(offsetsAscending({
    offsetof(MorvaneTree, fitted),       offsetof(MorvaneTree, criterion),
    offsetof(MorvaneTree, numPartitions), offsetof(MorvaneTree, outerParams),
    offsetof(MorvaneTree, innerParams),  offsetof(MorvaneTree, nodes),
    offsetof(MorvaneTree, childIndices), offsetof(MorvaneTree, rootIndex),
    offsetof(MorvaneTree, featureImportance_), offsetof(MorvaneTree, importanceAccumulator),
    offsetof(MorvaneTree, totalGain),
}));
#pragma GCC diagnostic pop

}  // namespace mrv
