// Registers one Python discretizer class: the constructor and its five methods and one property,
// in registration order. A wrapper type provides
//   Wrapper(std::string criterion)            untrained, or std::invalid_argument;
//   training()                                 its ClassificationDiscretizer / RegressionDiscretizer;
//   outputs()                                  its per-bin outputs and leaf count;
//   binPredictions()                           the per-leaf predictions, once trained.
// Every callable names its own wrapper type, so a method of one class refuses an instance of
// another. A wrapper derives from RequiresConstruction, so an instance whose __init__ never ran is
// refused too. Nothing here releases the GIL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/ConstructedInstance.hpp"
#include "bindings/discretizers/ArrayCopy.hpp"
#include "bindings/discretizers/DiscretizerConversions.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"

namespace mrv::bindings {

using DiscretizerOutputs = InnerDiscretizer<std::vector<double>>;

// Before training the discretizer's own transform refuses, after the X checks.
inline pybind11::array_t<std::uint64_t> transformSamples(const DiscretizerOutputs& discretizer,
                                                         const ForcedArray<float>& X) {
    const arma::Mat<float> samples = toSampleMatrix(X);
    arma::Row<unsigned long long> bins;
    discretizer.transform(samples, bins);
    return indexColumnToArray(bins);
}

template <typename Wrapper>
pybind11::class_<Wrapper> startDiscretizerClass(pybind11::module_& module, const char* name,
                                              const char* defaultCriterion) {
    namespace py = pybind11;
    py::class_<Wrapper> cls(module, name);
    cls.def(py::init([](std::string criterion) {
                return std::make_unique<Wrapper>(std::move(criterion));
            }),
            py::arg("criterion") = std::string(defaultCriterion));
    return cls;
}

// getLeafNodeWeights, transform, getInSampleDiscretizations, getBinPredictions and numLeaves.
template <typename Wrapper, typename ToArray>
void registerCommonOutputs(pybind11::class_<Wrapper>& cls, ToArray predictionsToArray) {
    namespace py = pybind11;
    cls.def("getLeafNodeWeights",
            [](Wrapper& self) { return weightsToPyList(self.outputs().getLeafNodeWeights()); })
        .def(
            "transform",
            [](Wrapper& self, const ForcedArray<float>& X) {
                return transformSamples(self.outputs(), X);
            },
            py::arg("X"))
        .def("getInSampleDiscretizations",
             [](Wrapper& self) {
                 return indexListsToPyList(self.outputs().getInSampleDiscretizations());
             })
        .def("getBinPredictions",
             [predictionsToArray](Wrapper& self) -> py::array {
                 return predictionsToArray(self.binPredictions());
             })
        // The count alone: bins, routing and training state stay as they are.
        .def_property(
            "numLeaves", [](Wrapper& self) -> std::uint64_t { return self.outputs().numLeaves(); },
            [](Wrapper& self, std::uint64_t value) { self.outputs().leafCount = value; });
}

template <typename Wrapper>
void registerClassificationDiscretizer(pybind11::module_& module, const char* name) {
    namespace py = pybind11;
    auto cls = startDiscretizerClass<Wrapper>(module, name, "gini");
    cls.def(
        "Train",
        [](Wrapper& self, const ForcedArray<float>& X,
           const ForcedArray<unsigned long long>& features,
           const ForcedArray<unsigned long long>& y, const py::object& numClasses,
           std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
           std::uint64_t maxLeafNodes, const py::object& sample_weight) {
            // Converted whole before the discretizer is touched: a rejected argument leaves the
            // previous training as it was.
            const ClassificationInputs in =
                toClassificationInputs(X, features, y, numClasses, sample_weight);
            self.training().Train(in.samples, in.features, in.labels, in.classCounts, minLeafSize,
                                  minGainSplit, maxDepth, maxLeafNodes, in.weights);
        },
        py::arg("X"), py::arg("features"), py::arg("y"), py::arg("numClasses"),
        py::arg("minLeafSize") = 1, py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0,
        py::arg("maxLeafNodes") = 0, py::arg("sample_weight") = py::none());
    registerCommonOutputs(cls, [](const std::vector<std::vector<unsigned long long>>& bins) {
        return binLabelsToArray(bins);
    });
}

template <typename Wrapper>
void registerRegressionDiscretizer(pybind11::module_& module, const char* name) {
    namespace py = pybind11;
    auto cls = startDiscretizerClass<Wrapper>(module, name, "squared_error");
    cls.def(
        "Train",
        [](Wrapper& self, const ForcedArray<float>& X,
           const ForcedArray<unsigned long long>& features, const ForcedArray<float>& y,
           std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
           std::uint64_t maxLeafNodes, const py::object& sample_weight) {
            const RegressionInputs in = toRegressionInputs(X, features, y, sample_weight);
            self.training().Train(in.samples, in.features, in.targets, minLeafSize, minGainSplit,
                                  maxDepth, maxLeafNodes, in.weights);
        },
        py::arg("X"), py::arg("features"), py::arg("y"), py::arg("minLeafSize") = 1,
        py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = 0, py::arg("maxLeafNodes") = 0,
        py::arg("sample_weight") = py::none());
    registerCommonOutputs(cls, [](const std::vector<std::vector<float>>& bins) {
        return binValuesToArray(bins);
    });
}

// The prediction vector, read directly, so the training check is made here.
template <typename Discretizer>
const auto& trainedBinPredictions(const Discretizer& discretizer) {
    if (discretizer.trained != 1) throwDiscretizerNotTrained();
    return discretizer.binPredictions;
}

}  // namespace mrv::bindings
