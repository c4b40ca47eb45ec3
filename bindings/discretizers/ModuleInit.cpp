// The Discretizers extension module: NumPy's C-API, the allocation hook, the four discretizer
// classes. It shares the core and the option-string normalisation with the other modules, but
// neither links against nor loads them.
#include "bindings/common/NumpyRuntime.hpp"
#include "bindings/discretizers/Registration.hpp"

PYBIND11_MODULE(Discretizers, module) {
    mrv::bindings::importNumpyAndHookAllocator("Discretizers");
    mrv::bindings::registerUnivariateDiscretizers(module);
    mrv::bindings::registerCategoricalDiscretizers(module);
}
