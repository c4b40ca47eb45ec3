// The one way into Armadillo for every translation unit of the project. Include this header,
// never <armadillo> directly, so that every unit sees the same configuration:
//  - header-only, no BLAS/LAPACK or other wrapped libraries;
//  - bounds checks stay on (ARMA_NO_DEBUG is never defined): out-of-range element access
//    throws std::out_of_range, which the Python modules report as IndexError;
//  - nothing is printed, neither warnings nor errors;
//  - every heap allocation goes through mrv::memory, which the Python modules point at
//    NumPy's data allocator.
#pragma once

#include <cstddef>

#ifdef ARMA_NO_DEBUG
#error "Armadillo's bounds checks must stay on"
#endif

namespace mrv::memory {

using AllocateFn = void* (*)(std::size_t);
using ReleaseFn = void (*)(void*);

void* allocate(std::size_t bytes);
void release(void* pointer);

// Both functions must be thread-safe and must not need the GIL. Memory allocated before a switch
// is released through the new release function, so both pairs must accept each other's blocks
// (malloc/free and PyDataMem_NEW/PyDataMem_FREE do).
void setAllocator(AllocateFn allocateFn, ReleaseFn releaseFn);

}  // namespace mrv::memory

#define ARMA_DONT_USE_WRAPPER
#define ARMA_DONT_USE_BLAS
#define ARMA_DONT_USE_LAPACK
#define ARMA_DONT_USE_ARPACK
#define ARMA_DONT_USE_SUPERLU
#define ARMA_DONT_USE_NEWARP
#define ARMA_DONT_USE_HDF5
#define ARMA_DONT_USE_OPENMP
#define ARMA_DONT_PRINT_EXCEPTIONS
#define ARMA_WARN_LEVEL 0
#define ARMA_ALIEN_MEM_ALLOC_FUNCTION ::mrv::memory::allocate
#define ARMA_ALIEN_MEM_FREE_FUNCTION ::mrv::memory::release

#include <armadillo>
