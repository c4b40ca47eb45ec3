// Adds the four discretizer classes to the Discretizers module. Called in this order: the
// univariate pair (classification, then regression), then the categorical pair.
#pragma once

#include <pybind11/pybind11.h>

namespace mrv::bindings {

void registerUnivariateDiscretizers(pybind11::module_& module);
void registerCategoricalDiscretizers(pybind11::module_& module);

}  // namespace mrv::bindings
