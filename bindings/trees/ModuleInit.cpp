// The MorvaneTrees extension module: NumPy's C-API, the allocation hook, the two model classes.
#include "bindings/common/NumpyRuntime.hpp"
#include "bindings/trees/Registration.hpp"

PYBIND11_MODULE(MorvaneTrees, module) {
    mrv::bindings::importNumpyAndHookAllocator("MorvaneTrees");
    module.doc() = "Morvane Tree bindings (classification and regression).";
    mrv::bindings::registerClassificationMorvaneTree(module);
    mrv::bindings::registerRegressionMorvaneTree(module);
}
