// The Discretizers extension module: NumPy's C-API, the allocation hook, the four discretizer
// classes. It shares the core and the option-string normalisation with the other modules, but
// neither links against nor loads them.
#include <cstddef>
#include <stdexcept>

#include <pybind11/pybind11.h>

// After Python.h (through pybind11). Only this unit uses NumPy's C-API, so its table stays
// private to it.
#include <numpy/arrayobject.h>

#include "bindings/discretizers/Registration.hpp"
#include "core/Arma.hpp"

namespace {

void* numpyAllocate(std::size_t bytes) { return PyDataMem_NEW(bytes); }
void numpyRelease(void* pointer) { PyDataMem_FREE(pointer); }

void defineDiscretizersModule(pybind11::module_& module) {
    if (_import_array() < 0) {
        PyErr_Clear();
        throw std::runtime_error(
            "Discretizers: numpy.core.multiarray failed to import; ensure numpy is installed and "
            "importable before importing this module");
    }
    // Before any matrix exists: every Armadillo matrix allocates through NumPy's allocator.
    mrv::memory::setAllocator(&numpyAllocate, &numpyRelease);

    mrv::bindings::registerUnivariateDiscretizers(module);
    mrv::bindings::registerCategoricalDiscretizers(module);
}

}  // namespace

PYBIND11_MODULE(Discretizers, module) { defineDiscretizersModule(module); }
