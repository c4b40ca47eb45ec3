// What every module's init does first: import NumPy's C-API and route Armadillo's allocations
// through NumPy's allocator. Include it in the one unit that defines the module: it brings
// NumPy's C-API table, which stays private to that unit.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

// After Python.h (through pybind11).
#include <numpy/arrayobject.h>

#include "core/Arma.hpp"

namespace mrv::bindings {
namespace {

// Neither needs the GIL: Armadillo allocates from inside released sections.
void* numpyAllocate(std::size_t bytes) { return PyDataMem_NEW(bytes); }
void numpyRelease(void* pointer) { PyDataMem_FREE(pointer); }

// Raises the module's own ImportError text when NumPy's C-API cannot be imported.
void importNumpyAndHookAllocator(const char* moduleName) {
    if (_import_array() < 0) {
        PyErr_Clear();
        throw std::runtime_error(std::string(moduleName) +
                                 ": numpy.core.multiarray failed to import; ensure numpy is installed and "
                                 "importable before importing this module");
    }
    // Before any matrix exists: every Armadillo matrix allocates through NumPy's allocator.
    mrv::memory::setAllocator(&numpyAllocate, &numpyRelease);
}

}  // namespace
}  // namespace mrv::bindings
