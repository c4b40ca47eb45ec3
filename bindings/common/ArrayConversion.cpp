/*
 * Turns NumPy inputs into Armadillo matrices that either view the array's buffer (features,
 * regression targets, weight views) or copy it (class labels, sample weights), and turns
 * probability matrices back into arrays. Every input first passes through asCArray, which yields a
 * C-contiguous array of the needed element type. A view keeps that array alive inside its holder,
 * so the holder must outlive every use of its matrix. The ndim check always runs before the
 * writeable check.
 */
#include "bindings/common/ArrayConversion.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace py = pybind11;

namespace mrv::bindings {
namespace {

// forcecast lets NumPy cast any element type, and c_style gives the row-major layout that the
// transposed-shape reinterpretation depends on.
template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// NumPy's array-from-object conversion (ensure-array, C-contiguous, force-cast). The converting
// constructor rethrows NumPy's own error.
template <typename T>
CArray<T> asCArray(const py::handle& object) {
    return CArray<T>(py::reinterpret_borrow<py::object>(object));
}

void requireWriteable(const py::array& array) {
    // A view takes a mutable pointer into the buffer, so a read-only array is refused here rather
    // than aliased by a writable matrix.
    if (!array.writeable()) throw std::domain_error("array is not writeable");
}

constexpr std::string_view yShape = "1-D (n_samples,) or 2-D (n_samples, n_outputs)";

// Ordered as Armadillo's (rows, columns).
struct OutputsBySamples {
    arma::uword nOutputs;
    arma::uword nSamples;
};

// For y of shape (100,) this gives {1, 100}; for (100, 3) it gives {3, 100}, matching the
// C-ordered memory read column-major.
OutputsBySamples targetShape(const py::array& y) {
    switch (y.ndim()) {
        case 1:
            return {1, static_cast<arma::uword>(y.shape(0))};
        case 2:
            return {static_cast<arma::uword>(y.shape(1)), static_cast<arma::uword>(y.shape(0))};
        default:
            // throwNdimError is [[noreturn]], so no return is needed after it.
            throwNdimError("y", yShape, y.ndim());
    }
}

}  // namespace

ArrayMatrixHolder::ArrayMatrixHolder(py::object array_, arma::Mat<float>&& matrix_)
    : array(std::move(array_)), matrix(std::move(matrix_)) {}

ArrayRowHolder::ArrayRowHolder(py::object array_, arma::Row<float>&& row_)
    : array(std::move(array_)), row(std::move(row_)) {}

// For example, name "X", the shape text and ndim 3 give "X must be 2-D (n_samples, n_features);
// got ndim=3".
void throwNdimError(std::string_view name, std::string_view shape, py::ssize_t ndim) {
    std::string message(name);
    message += " must be ";
    message += shape;
    message += "; got ndim=";
    message += std::to_string(ndim);
    throw std::invalid_argument(message);
}

ArrayMatrixHolder loadFeatureMatrix(const py::handle& X) {
    auto array = asCArray<float>(X);
    if (array.ndim() != 2) throwNdimError("X", "2-D (n_samples, n_features)", array.ndim());
    requireWriteable(array);
    const auto nFeatures = static_cast<arma::uword>(array.shape(1));
    const auto nSamples = static_cast<arma::uword>(array.shape(0));
    // With copy_aux_mem false the matrix uses the array's memory, and strict keeps its size fixed.
    // X of shape (100, 5) becomes a 5 x 100 matrix whose column i is sample i.
    arma::Mat<float> view(array.mutable_data(), nFeatures, nSamples, /*copy_aux_mem=*/false,
                          /*strict=*/true);
    // Moving the array into the holder ties the buffer's lifetime to the view.
    return ArrayMatrixHolder(std::move(array), std::move(view));
}

ArrayMatrixHolder loadRegressionTargets(const py::handle& y) {
    auto array = asCArray<float>(y);
    const OutputsBySamples shape = targetShape(array);
    requireWriteable(array);
    arma::Mat<float> view(array.mutable_data(), shape.nOutputs, shape.nSamples,
                          /*copy_aux_mem=*/false, /*strict=*/true);
    return ArrayMatrixHolder(std::move(array), std::move(view));
}

arma::Mat<unsigned long long> loadClassLabels(const py::handle& y) {
    const auto array = asCArray<unsigned long long>(y);
    const OutputsBySamples shape = targetShape(array);
    // Labels are copied into owned memory, so no writeable check is made for them.
    arma::Mat<unsigned long long> labels(shape.nOutputs, shape.nSamples, arma::fill::zeros);
    // An empty matrix may have no buffer, so memcpy is skipped for zero elements.
    if (labels.n_elem > 0) {
        std::memcpy(labels.memptr(), array.data(), labels.n_elem * sizeof(unsigned long long));
    }
    return labels;
}

ArrayRowHolder loadSampleWeightView(const py::handle& object) {
    auto array = asCArray<float>(object);
    if (array.ndim() != 1) throwNdimError("sample_weight", "1-D", array.ndim());
    requireWriteable(array);
    arma::Row<float> view(array.mutable_data(), static_cast<arma::uword>(array.shape(0)),
                          /*copy_aux_mem=*/false, /*strict=*/true);
    return ArrayRowHolder(std::move(array), std::move(view));
}

arma::Row<float> loadSampleWeights(const py::handle& sampleWeight, std::uint64_t nSamples) {
    // None gives uniform weights of one, nSamples long.
    if (sampleWeight.is_none()) return arma::Row<float>(nSamples, arma::fill::ones);
    // Any element type is accepted here; the float32 conversion follows in the view.
    const py::array array = py::isinstance<py::array>(sampleWeight)
                                ? py::reinterpret_borrow<py::array>(sampleWeight)
                                : py::array(py::reinterpret_borrow<py::object>(sampleWeight));
    // The view and its array live only inside this function, which is why the values are copied
    // out below.
    const ArrayRowHolder view = loadSampleWeightView(array);
    if (view.row.n_elem != nSamples) {
        throw std::invalid_argument("sample_weight length must equal X.shape[0]");
    }
    // The owned row outlives the temporary float32 array.
    arma::Row<float> weights(view.row.n_elem);
    for (arma::uword i = 0; i < view.row.n_elem; ++i) weights(i) = view.row(i);
    return weights;
}

py::array_t<float> toProbabilityArray(const arma::Mat<float>& probabilities) {
    // For example, 3 classes x 100 samples becomes an array of shape (100, 3).
    return matrixToArray(probabilities, /*flat=*/false);
}

}  // namespace mrv::bindings
