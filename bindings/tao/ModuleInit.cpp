// The Velorin extension module: NumPy's C-API, the allocation hook, the refinement function.
#include <cstddef>
#include <stdexcept>

#include <pybind11/pybind11.h>

// After Python.h (through pybind11). Only this unit uses NumPy's C-API, so its table stays
// private to it.
#include <numpy/arrayobject.h>

#include "bindings/tao/Refinement.hpp"
#include "core/Arma.hpp"

namespace {

// Neither needs the GIL: Armadillo allocates from inside released sections.
void* numpyAllocate(std::size_t bytes) { return PyDataMem_NEW(bytes); }
void numpyRelease(void* pointer) { PyDataMem_FREE(pointer); }

}  // namespace

PYBIND11_MODULE(Velorin, module) {
    if (_import_array() < 0) {
        PyErr_Clear();
        throw std::runtime_error(
            "Velorin: numpy.core.multiarray failed to import; ensure numpy is installed and "
            "importable before importing this module");
    }
    // Before any matrix exists: every Armadillo matrix allocates through NumPy's allocator.
    mrv::memory::setAllocator(&numpyAllocate, &numpyRelease);

    module.doc() = "Tree-Alternating Optimization (TAO) refinement for fitted morvane trees.";
    mrv::bindings::registerVelorin(module);
}
