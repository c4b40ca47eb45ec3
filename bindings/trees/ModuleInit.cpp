// The MorvaneTrees extension module: NumPy's C-API, the allocation hook, the two model classes.
#include <cstddef>
#include <stdexcept>

#include <pybind11/pybind11.h>

// After Python.h (through pybind11). Only this unit uses NumPy's C-API, so its table stays
// private to it.
#include <numpy/arrayobject.h>

#include "bindings/trees/Registration.hpp"
#include "core/Arma.hpp"

namespace {

// Neither needs the GIL: Armadillo allocates from inside released sections.
void* numpyAllocate(std::size_t bytes) { return PyDataMem_NEW(bytes); }
void numpyRelease(void* pointer) { PyDataMem_FREE(pointer); }

}  // namespace

PYBIND11_MODULE(MorvaneTrees, module) {
    if (_import_array() < 0) {
        PyErr_Clear();
        throw std::runtime_error(
            "MorvaneTrees: numpy.core.multiarray failed to import; ensure numpy is installed and "
            "importable before importing this module");
    }
    // Before any matrix exists: every Armadillo matrix allocates through NumPy's allocator.
    mrv::memory::setAllocator(&numpyAllocate, &numpyRelease);

    module.doc() = "Morvane Tree bindings (classification and regression).";
    mrv::bindings::registerClassificationMorvaneTree(module);
    mrv::bindings::registerRegressionMorvaneTree(module);
}
