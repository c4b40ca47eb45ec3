// The MorvaneTrees extension module: NumPy's C-API, the allocation hook, the interrupt check, the
// two model classes.
#include "bindings/common/InterruptCheck.hpp"
#include "bindings/common/NumpyRuntime.hpp"
#include "bindings/trees/Registration.hpp"

PYBIND11_MODULE(MorvaneTrees, module) {
    mrv::bindings::importNumpyAndHookAllocator("MorvaneTrees");
    mrv::bindings::installInterruptCheck();
    module.doc() = "Morvane Tree bindings (classification and regression).";
    mrv::bindings::registerClassificationMorvaneTree(module);
    mrv::bindings::registerRegressionMorvaneTree(module);
}
