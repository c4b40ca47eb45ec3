// tree_export: a flat dictionary snapshot of a fitted tree, made of plain Python values only, so
// it outlives any later change to the model.
#pragma once

#include <array>

#include <pybind11/pybind11.h>

#include "bindings/trees/TreeWrappers.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/trees/ShapeFunctionNode.hpp"

namespace mrv::bindings {

inline constexpr const char* treeExportDoc =
    "Return a flat snapshot of the fitted tree as a Python dict.";

// Both take the model shared; std::logic_error while it is unfitted.
pybind11::dict exportTree(ClassificationMorvaneTreePy& model);
pybind11::dict exportTree(RegressionMorvaneTreePy& model);

// The two axis dictionaries of a pair node, axis 0 first; std::out_of_range when the node has
// fewer than two logical features.
pybind11::list exportPairAxes(const ShapeFunctionNode& node, const std::array<FeatureInfo, 2>& axes);
// The category columns of each bin of a categorical router, the missing bin included; [] for any
// other router; std::runtime_error when the node has no router.
pybind11::list exportBinCategories(const ShapeFunctionNode& node);

}  // namespace mrv::bindings
