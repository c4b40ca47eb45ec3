/*
 * Exposes the classification Morvane tree to Python as ClassificationMorvaneTree. The constructor
 * parses the options into a native tree owned by the wrapper. fit, predict and predict_proba
 * convert their NumPy inputs while holding the GIL, then call the tree with the GIL released: fit
 * under exclusive use of the model, the predictions under shared use. The properties read the tree
 * under shared use without releasing the GIL, and results become NumPy objects only after the GIL
 * is held again.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/ArrayConversion.hpp"
#include "bindings/common/OptionParsing.hpp"
#include "bindings/trees/ModelUse.hpp"
#include "bindings/trees/Registration.hpp"
#include "bindings/trees/TreeExport.hpp"
#include "bindings/trees/TreeProperties.hpp"
#include "bindings/trees/TreeWrappers.hpp"

namespace py = pybind11;

namespace mrv::bindings {

// The raw criterion string is stored, then parsed. The parses run in the order criterion,
// max_features, num_classes, so the first bad argument is the one reported, and the tree is built
// only after all three succeed.
ClassificationMorvaneTreePy::ClassificationMorvaneTreePy(std::string criterion,
                                                         py::object numClasses,
                                                         py::object maxFeatures,
                                                         const TreeOptions& options)
    : criterionName(std::move(criterion)) {
    const LearningCriterion code = parseClassificationCriterion(criterionName);
    const FeatureBaggingFn bagging = parseMaxFeatures(maxFeatures);
    std::vector<std::uint64_t> classCounts = parseNumClasses(numClasses);
    tree = std::make_unique<ClassificationMorvaneTree>(
        code, std::move(classCounts), options.numPartitions, options.outerParams,
        options.innerParams, options.cdParams, options.randomState, bagging,
        options.pairwiseCandidates, options.pairwisePenalty);
}

namespace {

// Everything Python is converted before the GIL is released, and every result array is built
// after it is taken back; the tree call in between touches no Python object.
void fit(ClassificationMorvaneTreePy& self, const py::array& X, const py::array& y,
         const py::object& sampleWeight, const py::object& features) {
    const ArrayMatrixHolder samples = loadFeatureMatrix(X);
    const arma::Mat<unsigned long long> labels = loadClassLabels(y);
    // Both sides count samples: the columns of the transposed X, and the columns of the labels
    // whether y was 1-D or 2-D.
    if (labels.n_cols != samples.matrix.n_cols) {
        throw std::invalid_argument("y.shape[0] must equal X.shape[0] (number of samples)");
    }
    const arma::Row<float> weights = loadSampleWeights(sampleWeight, samples.matrix.n_cols);
    const std::vector<FeatureInfo> infos = parseFeatureInfos(features);

    // Taken only after every conversion has succeeded, so a rejected argument never waits for the
    // model. It is declared before the release, so the GIL is retaken before the exclusive use
    // ends.
    const ExclusiveModelUse use(self.use);
    const py::gil_scoped_release release;
    self.tree->fit(samples.matrix, labels, weights, infos);
}

py::array_t<std::uint64_t> predict(ClassificationMorvaneTreePy& self, const py::array& X) {
    const ArrayMatrixHolder samples = loadFeatureMatrix(X);
    arma::Mat<unsigned long long> labels;
    {
        const SharedModelUse use(self.use);
        const py::gil_scoped_release release;
        labels = self.tree->predict(samples.matrix);
    }
    return matrixToArray(labels, /*flat=*/labels.n_rows == 1);
}

py::object predictProba(ClassificationMorvaneTreePy& self, const py::array& X) {
    const ArrayMatrixHolder samples = loadFeatureMatrix(X);
    std::vector<arma::Mat<float>> probabilities;
    {
        const SharedModelUse use(self.use);
        const py::gil_scoped_release release;
        probabilities = self.tree->predictProba(samples.matrix);
    }
    // A single output is returned as its array rather than a one-element list; two outputs give a
    // list of two arrays in output order.
    if (probabilities.size() == 1) return toProbabilityArray(probabilities.front());
    py::list perOutput;
    for (const auto& matrix : probabilities) perOutput.append(toProbabilityArray(matrix));
    return perOutput;
}

// A property getter that reads the tree under shared use.
template <typename Read>
auto sharedRead(Read read) {
    // Captures read by value and holds the shared use for the whole read, including any Python
    // objects read builds with the GIL held. The const cast limits read to the tree's const
    // members.
    return [read](ClassificationMorvaneTreePy& self) {
        const SharedModelUse use(self.use);
        return read(static_cast<const ClassificationMorvaneTree&>(*self.tree));
    };
}

}  // namespace

void registerClassificationMorvaneTree(py::module_& module) {
    using Model = ClassificationMorvaneTreePy;
    using Tree = ClassificationMorvaneTree;
    py::class_<Model>(module, "ClassificationMorvaneTree")
        .def(py::init([](std::string criterion, py::object num_classes,
                         std::uint64_t num_partitions, std::uint64_t outer_min_leaf_size,
                         double outer_min_gain_split, std::uint64_t outer_max_depth,
                         std::uint64_t outer_max_leaf_nodes, std::uint64_t inner_min_leaf_size,
                         double inner_min_gain_split, std::uint64_t inner_max_depth,
                         std::uint64_t inner_max_leaf_nodes,
                         std::uint64_t coordinate_descent_max_iters,
                         std::uint64_t coordinate_descent_patience,
                         bool coordinate_descent_smart_init, std::uint64_t random_state,
                         py::object max_features, std::uint64_t pairwise_candidates,
                         double pairwise_penalty) {
                 // Brace initialisation by position, so the order must follow TreeOptions'
                 // members. The outer and inner parameter groups use the same field order.
                 const TreeOptions options{
                     num_partitions,
                     {outer_min_leaf_size, outer_min_gain_split, outer_max_depth,
                      outer_max_leaf_nodes, 0.0},
                     {inner_min_leaf_size, inner_min_gain_split, inner_max_depth,
                      inner_max_leaf_nodes, 0.0},
                     {coordinate_descent_max_iters, coordinate_descent_patience,
                      coordinate_descent_smart_init},
                     random_state,
                     pairwise_candidates,
                     pairwise_penalty};
                 // Returning a unique_ptr hands ownership of the new wrapper to pybind11. A parse
                 // error in the constructor aborts construction, so no half-built object is
                 // returned.
                 return std::make_unique<Model>(std::move(criterion), std::move(num_classes),
                                                std::move(max_features), options);
             }),
             py::arg("criterion") = "gini", py::arg("num_classes"), py::arg("num_partitions") = 2,
             py::arg("outer_min_leaf_size") = 1, py::arg("outer_min_gain_split") = 1e-7,
             py::arg("outer_max_depth") = 0, py::arg("outer_max_leaf_nodes") = 0,
             py::arg("inner_min_leaf_size") = 1, py::arg("inner_min_gain_split") = 1e-7,
             py::arg("inner_max_depth") = 0, py::arg("inner_max_leaf_nodes") = 0,
             py::arg("coordinate_descent_max_iters") = 10,
             py::arg("coordinate_descent_patience") = 5,
             py::arg("coordinate_descent_smart_init") = true, py::arg("random_state") = 42,
             py::arg("max_features") = py::none(), py::arg("pairwise_candidates") = 0,
             py::arg("pairwise_penalty") = 0.0)
        .def("fit", &fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
             py::arg("features"),
             "Fit the routing tree. X is (n_samples, n_features) float32; y is uint class labels, "
             "1-D (n_samples,) or 2-D (n_samples, n_outputs). Optional sample_weight is 1-D "
             "float32.")
        .def("predict", &predict, py::arg("X"),
             "Predict class labels for X (shape (n_samples, n_features)). Returns (n_samples,) for "
             "a single output or (n_samples, n_outputs) for multi-output.")
        .def("predict_proba", &predictProba, py::arg("X"),
             "Predict class probabilities for X. Single output: a (n_samples, n_classes) array. "
             "Multi-output: a list of such arrays, one per output.")
        .def_property_readonly("num_leaves", sharedRead([](const Tree& tree) -> std::uint64_t {
                                   return countLeaves(tree);
                               }))
        .def_property_readonly("num_nodes", sharedRead([](const Tree& tree) -> std::uint64_t {
                                   return tree.numNodes();
                               }))
        .def_property_readonly("n_outputs", sharedRead([](const Tree& tree) -> std::uint64_t {
                                   return tree.nOutputs;
                               }))
        .def_property_readonly("classes_per_output", sharedRead([](const Tree& tree) {
                                   // The list is built while the shared use is held, and each
                                   // count is copied as a Python int.
                                   py::list counts;
                                   for (const std::uint64_t count : tree.classesPerOutput) {
                                       counts.append(count);
                                   }
                                   return counts;
                               }))
        .def_property_readonly("is_fitted",
                               sharedRead([](const Tree& tree) -> bool { return tree.fitted; }))
        .def_property_readonly("has_pair_nodes",
                               sharedRead([](const Tree& tree) { return hasPairNodes(tree); }))
        .def_property_readonly(
            "feature_importance",
            sharedRead([](const Tree& tree) { return featureImportanceArray(tree); }),
            featureImportanceDoc)
        .def("tree_export", py::overload_cast<Model&>(&exportTree), treeExportDoc);
}

}  // namespace mrv::bindings
