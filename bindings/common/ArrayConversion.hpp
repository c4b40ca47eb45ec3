// NumPy arrays to the trees' matrices and back. A C-ordered array of shape (a, b) has exactly the
// memory of a column-major matrix of b rows and a columns, so inputs are reinterpreted (or copied)
// as the transposed shape and outputs are copied into C-ordered arrays of the transposed shape;
// nothing is ever transposed element by element. Every function here needs the GIL.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/Arma.hpp"

namespace mrv::bindings {

// A float32 matrix viewing the buffer of the NumPy array it keeps alive. The view has a fixed
// size and never owns, copies or frees the buffer. Destroy it with the GIL held; the matrix goes
// first, then the array reference.
struct ArrayMatrixHolder {
    ArrayMatrixHolder(pybind11::object array, arma::Mat<float>&& matrix);
    // Armadillo's move keeps the external pointer, so a moved holder still views the buffer.
    ArrayMatrixHolder(ArrayMatrixHolder&&) = default;
    ArrayMatrixHolder(const ArrayMatrixHolder&) = delete;
    ArrayMatrixHolder& operator=(const ArrayMatrixHolder&) = delete;
    ArrayMatrixHolder& operator=(ArrayMatrixHolder&&) = delete;

    pybind11::object array;
    arma::Mat<float> matrix;
};

// The same pairing for a 1 x n row view.
struct ArrayRowHolder {
    ArrayRowHolder(pybind11::object array, arma::Row<float>&& row);
    ArrayRowHolder(ArrayRowHolder&&) = default;
    ArrayRowHolder(const ArrayRowHolder&) = delete;
    ArrayRowHolder& operator=(const ArrayRowHolder&) = delete;
    ArrayRowHolder& operator=(ArrayRowHolder&&) = delete;

    pybind11::object array;
    arma::Row<float> row;
};

// std::invalid_argument "<name> must be <shape>; got ndim=<ndim>".
[[noreturn]] void throwNdimError(std::string_view name, std::string_view shape,
                                 pybind11::ssize_t ndim);

// Inputs. Anything that is not already a native float32 (uint64 for labels) C-contiguous array
// is converted by NumPy into a new array (unsafe casts allowed); NumPy's errors propagate. A view
// is only taken of a writeable array: a read-only input that needs no conversion is refused with
// std::domain_error "array is not writeable".

// X (n_samples, n_features) -> an n_features x n_samples view.
ArrayMatrixHolder loadFeatureMatrix(const pybind11::handle& X);
// y (n_samples,) or (n_samples, n_outputs) -> an n_outputs x n_samples view.
ArrayMatrixHolder loadRegressionTargets(const pybind11::handle& y);
// y of labels, shaped as for the targets -> an owned n_outputs x n_samples copy.
arma::Mat<unsigned long long> loadClassLabels(const pybind11::handle& y);
// A 1-D array -> a 1 x n view.
ArrayRowHolder loadSampleWeightView(const pybind11::handle& array);
// None -> n ones; otherwise anything NumPy makes a 1-D array of n numbers -> an owned copy;
// std::invalid_argument "sample_weight length must equal X.shape[0]" on another length.
arma::Row<float> loadSampleWeights(const pybind11::handle& sampleWeight, std::uint64_t nSamples);

// Outputs. A matrix of r rows and c columns becomes a new C-ordered array of shape (c, r), or of
// shape (r * c,) when flat, holding a copy of its memory in the matrix's element type.
template <typename eT>
auto matrixToArray(const arma::Mat<eT>& matrix, bool flat) {
    // unsigned long long and uint64_t are distinct types of one size; keep NumPy's canonical one.
    using Element = std::conditional_t<std::is_same_v<eT, unsigned long long>, std::uint64_t, eT>;
    static_assert(sizeof(Element) == sizeof(eT));
    const auto rows = static_cast<pybind11::ssize_t>(matrix.n_rows);
    const auto cols = static_cast<pybind11::ssize_t>(matrix.n_cols);
    auto array = flat ? pybind11::array_t<Element>({rows * cols})
                      : pybind11::array_t<Element>({cols, rows});
    if (matrix.n_elem > 0) {
        std::memcpy(array.mutable_data(), matrix.memptr(), matrix.n_elem * sizeof(eT));
    }
    return array;
}

// n_classes x n_samples probabilities -> (n_samples, n_classes) float32.
pybind11::array_t<float> toProbabilityArray(const arma::Mat<float>& probabilities);

}  // namespace mrv::bindings
