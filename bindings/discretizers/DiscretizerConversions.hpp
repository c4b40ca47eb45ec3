// The Python arguments of the discretizers' Train and transform turned into the native forms the
// discretizers take, and their results turned back into new NumPy arrays and Python lists. Every
// rejected argument is a std::invalid_argument (ValueError in Python); a value the binding layer
// cannot convert to a native number is its cast error; Python errors met while probing a value
// propagate as they are. Every function here needs the GIL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/discretizers/ArrayCopy.hpp"
#include "core/Arma.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv::bindings {

// Gini for "gini", Entropy for "entropy" / "log_loss", after normalizeToken; otherwise
// std::invalid_argument quoting the normalised string.
LearningCriterion toClassificationCriterion(std::string criterion);
// SquaredError for "squared_error" / "mse", AbsoluteError for "absolute_error" / "mae".
LearningCriterion toRegressionCriterion(std::string criterion);

// X of shape (n_samples, n_features) -> an n_features x n_samples copy.
arma::Mat<float> toSampleMatrix(const ForcedArray<float>& X);
// A 1-D array of row numbers of the native X, in the given order, duplicates kept.
arma::Col<unsigned long long> toFeatureColumn(const ForcedArray<unsigned long long>& features);
// y of shape (n_samples,) or (n_samples, n_outputs) -> an n_outputs x n_samples copy.
arma::Mat<unsigned long long> toClassificationTargets(const ForcedArray<unsigned long long>& y,
                                                      arma::uword nSamples);
arma::Mat<float> toRegressionTargets(const ForcedArray<float>& y, arma::uword nSamples);
// An int (repeated for every output) or an iterable of one int per output. Bool is refused, as
// it would otherwise pass for a class count of 0 or 1.
std::vector<std::uint64_t> toNumClassesVector(const pybind11::handle& numClasses,
                                              arma::uword nOutputs);
// None -> n ones; otherwise anything NumPy makes a 1-D float32 array of n entries -> a copy.
arma::Row<float> toSampleWeightRow(const pybind11::handle& sampleWeight, arma::uword nSamples);

// Everything Train hands to a discretizer, converted in the order the checks are reported.
struct ClassificationInputs {
    arma::Mat<float> samples;
    arma::Col<unsigned long long> features;
    arma::Mat<unsigned long long> labels;
    std::vector<std::uint64_t> classCounts;
    arma::Row<float> weights;
};
struct RegressionInputs {
    arma::Mat<float> samples;
    arma::Col<unsigned long long> features;
    arma::Mat<float> targets;
    arma::Row<float> weights;
};

ClassificationInputs toClassificationInputs(const ForcedArray<float>& X,
                                            const ForcedArray<unsigned long long>& features,
                                            const ForcedArray<unsigned long long>& y,
                                            const pybind11::handle& numClasses,
                                            const pybind11::handle& sampleWeight);
RegressionInputs toRegressionInputs(const ForcedArray<float>& X,
                                    const ForcedArray<unsigned long long>& features,
                                    const ForcedArray<float>& y,
                                    const pybind11::handle& sampleWeight);

// Results. The per-bin inputs are taken by value: building the Python objects may run arbitrary
// Python code (a garbage collection), which must not find them half-read.

// A new 1-D uint64 array with the entries in order.
pybind11::array_t<std::uint64_t> indexColumnToArray(const arma::Row<unsigned long long>& values);
// Per bin, a new 1-D uint64 array of its sample indices.
pybind11::list indexListsToPyList(std::vector<std::vector<std::uint64_t>> lists);
// Per bin, a Python float.
pybind11::list weightsToPyList(std::vector<double> weights);
// Per-bin predictions: a (bins, w) array padded with 0 when some bin has w >= 2 values, else a
// 1-D array of each bin's first value (0 for an empty bin).
pybind11::array binLabelsToArray(std::vector<std::vector<unsigned long long>> bins);
pybind11::array binValuesToArray(std::vector<std::vector<float>> bins);

}  // namespace mrv::bindings
