// The Velorin extension module: NumPy's C-API, the allocation hook, the interrupt check, the
// refinement function.
#include "bindings/common/InterruptCheck.hpp"
#include "bindings/common/NumpyRuntime.hpp"
#include "bindings/tao/Refinement.hpp"

PYBIND11_MODULE(Velorin, module) {
    mrv::bindings::importNumpyAndHookAllocator("Velorin");
    mrv::bindings::installInterruptCheck();
    module.doc() = "Tree-Alternating Optimization (TAO) refinement for fitted morvane trees.";
    mrv::bindings::registerVelorin(module);
}
