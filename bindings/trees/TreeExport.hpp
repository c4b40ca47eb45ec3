// tree_export: a flat dictionary snapshot of a fitted tree.
#pragma once

#include <pybind11/pybind11.h>

#include "bindings/trees/TreeWrappers.hpp"

namespace mrv::bindings {

inline constexpr const char* treeExportDoc =
    "Return a flat snapshot of the fitted tree as a Python dict.";

pybind11::dict exportTree(ClassificationMorvaneTreePy& model);
pybind11::dict exportTree(RegressionMorvaneTreePy& model);

}  // namespace mrv::bindings
