// Read-only views of a tree that both Python model classes expose. The values are copies.
#pragma once

#include <cstdint>

#include <pybind11/numpy.h>

#include "core/trees/MorvaneTree.hpp"

namespace mrv::bindings {

inline constexpr const char* featureImportanceDoc =
    "Normalized feature importances aligned with the features sequence passed to fit. Available "
    "only after training.";

std::uint64_t countLeaves(const MorvaneTree& tree);
// True when some internal node routes by a pair of logical features.
bool hasPairNodes(const MorvaneTree& tree);
// A new 1-D float64 array; std::logic_error while the tree is unfitted.
pybind11::array_t<double> featureImportanceArray(const MorvaneTree& tree);

}  // namespace mrv::bindings
