// Adds the two model classes to the MorvaneTrees module, each with its constructor and members in
// registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace mrv::bindings {

void registerClassificationMorvaneTree(pybind11::module_& module);
void registerRegressionMorvaneTree(pybind11::module_& module);

}  // namespace mrv::bindings
