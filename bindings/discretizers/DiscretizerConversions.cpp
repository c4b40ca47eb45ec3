/*
 * Converts the discretizers' Python arguments into Armadillo matrices, rows, columns and criterion
 * enums, and turns their per-bin results back into new NumPy arrays and Python lists.
 * toClassificationInputs and toRegressionInputs convert X first and take the sample count from the
 * converted matrix's columns to check y and the weights. The classification path also takes the
 * output count from the converted labels to size the class counts. On the result side each vector
 * is copied into a freshly allocated array, so nothing returned shares memory with the
 * discretizer.
 */
#include "bindings/discretizers/DiscretizerConversions.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bindings/common/OptionParsing.hpp"

namespace py = pybind11;

namespace mrv::bindings {
namespace {

// One accepted spelling of a criterion and the enum it maps to; several spellings may share one
// value.
struct CriterionSpelling {
    std::string_view token;
    LearningCriterion value;
};

// A linear search of the table after normalising, where the first matching token wins. The
// rejection message is the prefix, then the normalised token, then "')", so every prefix must end
// with an opening quote.
template <std::size_t N>
LearningCriterion chooseCriterion(std::string criterion,
                                  const std::array<CriterionSpelling, N>& spellings,
                                  std::string_view rejectionPrefix) {
    const std::string token = normalizeToken(std::move(criterion));
    for (const auto& spelling : spellings) {
        if (token == spelling.token) return spelling.value;
    }
    throw std::invalid_argument(std::string(rejectionPrefix) + token + "')");
}

// Both branches put outputs in rows and samples in columns: a 1-D y of 100 labels becomes a 1 x
// 100 matrix, and a (100, 3) y becomes 3 x 100. The sample count is checked only after the copy,
// against n_cols.
template <typename Elem>
arma::Mat<Elem> toTargets(const ForcedArray<Elem>& y, arma::uword nSamples) {
    arma::Mat<Elem> targets;
    switch (y.ndim()) {
        case 1:
            targets = arma::Mat<Elem>(copyRow<Elem>(y));
            break;
        case 2:
            targets = copyTransposed<Elem>(y);
            break;
        default:
            throw std::invalid_argument(
                "y must be a 1D (n_samples,) or 2D (n_samples, n_outputs) numpy array");
    }
    if (targets.n_cols != nSamples) throw std::invalid_argument("y length must match X.shape[0]");
    return targets;
}

// The width is the length of the longest bin. Bins {3}, {5, 7}, {} give width 2 and the 3 x 2
// array [[3, 0], [5, 7], [0, 0]]. Bins {3}, {}, {4} give width 1 and the 1-D array [3, 0, 4].
// All-empty bins, or no bins at all, give width 0 and a 1-D array of count zeros.
template <typename Elem>
py::array binsToArray(const std::vector<std::vector<Elem>>& bins) {
    using Out = NumpyElement<Elem>;
    std::size_t width = 0;
    for (const auto& bin : bins) width = std::max(width, bin.size());
    const auto count = static_cast<py::ssize_t>(bins.size());
    if (width >= 2) {
        py::array_t<Out> array({count, static_cast<py::ssize_t>(width)});
        auto out = array.template mutable_unchecked<2>();
        for (py::ssize_t k = 0; k < count; ++k) {
            const auto& bin = bins[static_cast<std::size_t>(k)];
            for (std::size_t j = 0; j < width; ++j) {
                out(k, static_cast<py::ssize_t>(j)) = j < bin.size() ? static_cast<Out>(bin[j]) : Out{0};
            }
        }
        return array;
    }
    py::array_t<Out> array(count);
    auto out = array.template mutable_unchecked<1>();
    for (py::ssize_t k = 0; k < count; ++k) {
        const auto& bin = bins[static_cast<std::size_t>(k)];
        out(k) = bin.empty() ? Out{0} : static_cast<Out>(bin.front());
    }
    return array;
}

// Copies into a new uint64 array of the same length, converting each element. It serves both an
// Armadillo row and a std::vector, since each provides size, begin and end.
template <typename Values>
py::array_t<std::uint64_t> toIndexArray(const Values& values) {
    py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

}  // namespace

LearningCriterion toClassificationCriterion(std::string criterion) {
    // The message lists the three spellings the table accepts.
    static constexpr std::array<CriterionSpelling, 3> spellings{{
        {"gini", LearningCriterion::Gini},
        {"entropy", LearningCriterion::Entropy},
        {"log_loss", LearningCriterion::Entropy},
    }};
    return chooseCriterion(std::move(criterion), spellings,
                           "criterion must be 'gini', 'entropy', or 'log_loss' (got '");
}

LearningCriterion toRegressionCriterion(std::string criterion) {
    // The message names only the long spellings; "mse" and "mae" are accepted as well.
    static constexpr std::array<CriterionSpelling, 4> spellings{{
        {"squared_error", LearningCriterion::SquaredError},
        {"mse", LearningCriterion::SquaredError},
        {"absolute_error", LearningCriterion::AbsoluteError},
        {"mae", LearningCriterion::AbsoluteError},
    }};
    return chooseCriterion(std::move(criterion), spellings,
                           "criterion must be 'squared_error' or 'absolute_error' (got '");
}

arma::Mat<float> toSampleMatrix(const ForcedArray<float>& X) {
    if (X.ndim() != 2) {
        throw std::invalid_argument(
            "X must be a 2D numpy array with shape (N_samples, N_features)");
    }
    return copyTransposed<float>(X);
}

arma::Col<unsigned long long> toFeatureColumn(const ForcedArray<unsigned long long>& features) {
    if (features.ndim() != 1) throw std::invalid_argument("features must be a 1D numpy array");
    return copyColumn<unsigned long long>(features);
}

arma::Mat<unsigned long long> toClassificationTargets(const ForcedArray<unsigned long long>& y,
                                                      arma::uword nSamples) {
    return toTargets<unsigned long long>(y, nSamples);
}

arma::Mat<float> toRegressionTargets(const ForcedArray<float>& y, arma::uword nSamples) {
    return toTargets<float>(y, nSamples);
}

// The bool test must come before the Integral test, because Python registers bool as Integral. A
// scalar is repeated nOutputs times, so num_classes=4 with 3 outputs gives {4, 4, 4}. Anything
// else is iterated, and each item goes through cast<uint64_t>. The length is compared with
// nOutputs only after the whole iterable has been consumed.
std::vector<std::uint64_t> toNumClassesVector(const py::handle& numClasses,
                                              arma::uword nOutputs) {
    const py::module_ numbers = py::module_::import("numbers");
    if (PyBool_Check(numClasses.ptr())) throw std::invalid_argument("numClasses cannot be bool");
    if (py::isinstance(numClasses, numbers.attr("Integral"))) {
        return std::vector<std::uint64_t>(nOutputs, numClasses.cast<std::uint64_t>());
    }
    // PyObject_GetIter returns a new reference, or null with a TypeError set; clearing that error
    // leaves the C++ exception as the only one that reaches Python.
    PyObject* iterator = PyObject_GetIter(numClasses.ptr());
    if (iterator == nullptr) {
        PyErr_Clear();
        throw std::invalid_argument("numClasses must be an int or a sequence of ints");
    }
    std::vector<std::uint64_t> counts;
    // reinterpret_steal adopts the new reference, so the iterator is released when the loop ends
    // or when an item cast throws.
    for (const py::handle item : py::reinterpret_steal<py::iterator>(iterator)) {
        counts.push_back(item.cast<std::uint64_t>());
    }
    if (counts.size() != nOutputs) {
        throw std::invalid_argument(
            "numClasses sequence length must match the number of outputs (y.shape[1])");
    }
    return counts;
}

arma::Row<float> toSampleWeightRow(const py::handle& sampleWeight, arma::uword nSamples) {
    if (sampleWeight.is_none()) return arma::Row<float>(nSamples, arma::fill::ones);
    // NumPy's own error when it cannot make float32 numbers of the object.
    const ForcedArray<float> array(py::reinterpret_borrow<py::object>(sampleWeight));
    if (array.ndim() != 1) throw std::invalid_argument("sample_weights must be a 1D numpy array");
    arma::Row<float> weights = copyRow<float>(array);
    // The length is checked against the sample count taken from X.
    if (weights.n_elem != nSamples) {
        throw std::invalid_argument("sample_weights length must match X.shape[0]");
    }
    return weights;
}

// Example: an X of shape (100, 5) gives a 5 x 100 samples matrix, so y must have 100 samples. A
// (100, 3) y gives 3 label rows, so numClasses must give three counts.
ClassificationInputs toClassificationInputs(const ForcedArray<float>& X,
                                            const ForcedArray<unsigned long long>& features,
                                            const ForcedArray<unsigned long long>& y,
                                            const py::handle& numClasses,
                                            const py::handle& sampleWeight) {
    ClassificationInputs inputs;
    inputs.samples = toSampleMatrix(X);
    inputs.features = toFeatureColumn(features);
    inputs.labels = toClassificationTargets(y, inputs.samples.n_cols);
    inputs.classCounts = toNumClassesVector(numClasses, inputs.labels.n_rows);
    inputs.weights = toSampleWeightRow(sampleWeight, inputs.samples.n_cols);
    return inputs;
}

RegressionInputs toRegressionInputs(const ForcedArray<float>& X,
                                    const ForcedArray<unsigned long long>& features,
                                    const ForcedArray<float>& y, const py::handle& sampleWeight) {
    RegressionInputs inputs;
    inputs.samples = toSampleMatrix(X);
    inputs.features = toFeatureColumn(features);
    inputs.targets = toRegressionTargets(y, inputs.samples.n_cols);
    inputs.weights = toSampleWeightRow(sampleWeight, inputs.samples.n_cols);
    return inputs;
}

py::array_t<std::uint64_t> indexColumnToArray(const arma::Row<unsigned long long>& values) {
    return toIndexArray(values);
}

// Each inner vector becomes its own array, in bin order; an empty bin yields an empty array.
py::list indexListsToPyList(std::vector<std::vector<std::uint64_t>> lists) {
    py::list result;
    for (const auto& samples : lists) result.append(toIndexArray(samples));
    return result;
}

// Each weight becomes a separate Python float, in bin order.
py::list weightsToPyList(std::vector<double> weights) {
    py::list result;
    for (const double weight : weights) result.append(py::float_(weight));
    return result;
}

py::array binLabelsToArray(std::vector<std::vector<unsigned long long>> bins) {
    return binsToArray(bins);
}

py::array binValuesToArray(std::vector<std::vector<float>> bins) { return binsToArray(bins); }

}  // namespace mrv::bindings
