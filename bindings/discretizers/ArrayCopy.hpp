// NumPy arrays to Armadillo objects and back, always by copy. The caller's buffer is only read,
// element by element through its strides, so any layout (non-contiguous, negative strides,
// read-only) is accepted; it is never kept, taken over or freed. Outputs are always new arrays.
// Every function here needs the GIL.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/Arma.hpp"

namespace mrv::bindings {

// unsigned long long and std::uint64_t are distinct types of one size; NumPy arrays use the
// canonical one, the discretizers the other.
template <typename Elem>
using NumpyElement =
    std::conditional_t<std::is_same_v<Elem, unsigned long long>, std::uint64_t, Elem>;

// What the binding layer hands over for an argument annotated numpy.ndarray[<type>]: any input
// NumPy can cast to the element type, possibly as a strided view of the caller's memory.
template <typename Elem>
using ForcedArray = pybind11::array_t<NumpyElement<Elem>, pybind11::array::forcecast>;

namespace detail {

inline void requireData(const pybind11::array& array, const char* message) {
    if (array.data() == nullptr) throw std::runtime_error(message);
}

// These texts are part of the module's interface; keep them as they are.
constexpr const char* noMatrixData = "CARMA: Array doesn't hold any data, nullptr";
constexpr const char* noRowData = "CARMA: armadillo matrix conversion failed, nullptr";
constexpr const char* copyFailed = "CARMA: Could not copy and steal.";

// Runs the copy, reporting an allocation failure as a failed copy.
template <typename Copy>
auto guardedCopy(Copy copy) {
    try {
        return copy();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(copyFailed);
    }
}

}  // namespace detail

// A 2-D array of shape (a, b) -> a new b x a matrix whose column i is row i of the array.
template <typename Elem>
arma::Mat<Elem> copyTransposed(const ForcedArray<Elem>& array) {
    detail::requireData(array, detail::noMatrixData);
    return detail::guardedCopy([&] {
        const auto view = array.template unchecked<2>();
        arma::Mat<Elem> matrix(static_cast<arma::uword>(view.shape(1)),
                               static_cast<arma::uword>(view.shape(0)));
        if (matrix.is_empty()) return matrix;  // no buffer to take column pointers into
        for (pybind11::ssize_t i = 0; i < view.shape(0); ++i) {
            Elem* column = matrix.colptr(static_cast<arma::uword>(i));
            for (pybind11::ssize_t j = 0; j < view.shape(1); ++j) column[j] = view(i, j);
        }
        return matrix;
    });
}

// A 1-D array -> a new column with its entries in order.
template <typename Elem>
arma::Col<Elem> copyColumn(const ForcedArray<Elem>& array) {
    detail::requireData(array, detail::noMatrixData);
    return detail::guardedCopy([&] {
        const auto view = array.template unchecked<1>();
        arma::Col<Elem> column(static_cast<arma::uword>(view.shape(0)));
        for (pybind11::ssize_t i = 0; i < view.shape(0); ++i) column[i] = view(i);
        return column;
    });
}

// A 1-D array -> a new row with its entries in order.
template <typename Elem>
arma::Row<Elem> copyRow(const ForcedArray<Elem>& array) {
    detail::requireData(array, detail::noRowData);
    return detail::guardedCopy([&] {
        const auto view = array.template unchecked<1>();
        arma::Row<Elem> row(static_cast<arma::uword>(view.shape(0)));
        for (pybind11::ssize_t i = 0; i < view.shape(0); ++i) row[i] = view(i);
        return row;
    });
}

}  // namespace mrv::bindings
