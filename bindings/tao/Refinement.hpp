// The module's one function: refine a fitted Morvane tree in place.
#pragma once

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace mrv::bindings {

void refineTree(const pybind11::object& tree, const pybind11::array& X, const pybind11::array& y,
                const pybind11::object& sampleWeight, std::uint64_t nRuns, double lambda,
                double taoPairScale);

// Adds the function "Velorin" to the module.
void registerVelorin(pybind11::module_& module);

}  // namespace mrv::bindings
