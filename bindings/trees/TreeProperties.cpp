/*
 * Computes the read-only summaries both model classes expose: the leaf count, whether any internal
 * node routes by two logical features, and the feature importances as a flat NumPy array.
 */
#include "bindings/trees/TreeProperties.hpp"

#include <algorithm>

#include "bindings/common/ArrayConversion.hpp"

namespace mrv::bindings {

std::uint64_t countLeaves(const MorvaneTree& tree) {
    return static_cast<std::uint64_t>(std::count_if(
        tree.nodes.begin(), tree.nodes.end(), [](const auto& node) { return node.isLeaf; }));
}

bool hasPairNodes(const MorvaneTree& tree) {
    return std::any_of(tree.nodes.begin(), tree.nodes.end(), [](const auto& node) {
        return !node.isLeaf && node.logicalFeatures.size() == 2;
    });
}

pybind11::array_t<double> featureImportanceArray(const MorvaneTree& tree) {
    return matrixToArray<double>(tree.featureImportance(), /*flat=*/true);
}

}  // namespace mrv::bindings
