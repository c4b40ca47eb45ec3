/*
 * Builds the converted inputs of one refinement and the TAO adapter for the tree's type.
 * makeRefinementContext loads X and the weights, identifies the tree's class, takes the model's
 * use, loads y, checks its sample count and then constructs the context. The context can be
 * neither copied nor moved, so every factory returns a prvalue that C++17 guaranteed elision
 * constructs directly in the caller's variable.
 */
#include "bindings/tao/RefinementContext.hpp"

#include <stdexcept>
#include <utility>

#include "bindings/trees/TreeWrappers.hpp"
#include "tao/ClassificationTaoAdapter.hpp"
#include "tao/RegressionTaoAdapter.hpp"

namespace py = pybind11;

namespace mrv::bindings {
namespace {

constexpr const char* sampleCountMessage =
    "y.shape[0] must equal X.shape[0] (number of samples)";

}  // namespace

// The adapter has to be initialised last. It receives references to features.matrix, classLabels
// and sampleWeights, and those are already filled only because the header declares adapter after
// them.
RefinementContext::RefinementContext(ClassificationMorvaneTree& tree, ArrayMatrixHolder&& X,
                                     arma::Row<float>&& weights,
                                     arma::Mat<unsigned long long>&& labels)
    : fitted(tree.fitted),
      features(std::move(X)),
      sampleWeights(std::move(weights)),
      classLabels(std::move(labels)),
      adapter(std::make_unique<tao::ClassificationTaoAdapter>(tree, features.matrix, classLabels,
                                                              sampleWeights)) {}

// The move engages regressionTargets before the adapter dereferences it.
RefinementContext::RefinementContext(RegressionMorvaneTree& tree, ArrayMatrixHolder&& X,
                                     arma::Row<float>&& weights, ArrayMatrixHolder&& targets)
    : fitted(tree.fitted),
      features(std::move(X)),
      sampleWeights(std::move(weights)),
      regressionTargets(std::move(targets)),
      adapter(std::make_unique<tao::RegressionTaoAdapter>(tree, features.matrix,
                                                          regressionTargets->matrix,
                                                          sampleWeights)) {}

ArrayMatrixHolder loadFeatureMatrixView(const py::handle& X) { return loadFeatureMatrix(X); }

RefinementContext makeRegressionRefinementContext(ArrayMatrixHolder&& X, arma::Row<float>&& weights,
                                                  ArrayMatrixHolder&& targets,
                                                  RegressionMorvaneTree& tree) {
    return RefinementContext(tree, std::move(X), std::move(weights), std::move(targets));
}

RefinementContext makeRefinementContext(const py::object& tree, const py::array& X,
                                        const py::array& y, const py::object& sampleWeight,
                                        std::optional<ExclusiveModelUse>& use) {
    // X and the weights are converted before the tree type is checked, so a bad X or bad weights
    // are reported even for an unsupported tree.
    ArrayMatrixHolder features = loadFeatureMatrixView(X);
    const arma::uword nSamples = features.matrix.n_cols;
    arma::Row<float> weights = loadSampleWeights(sampleWeight, nSamples);

    // A class that no loaded module has registered matches nothing.
    if (py::isinstance<ClassificationMorvaneTreePy>(tree)) {
        auto& wrapper = py::cast<ClassificationMorvaneTreePy&>(tree);
        // The use is taken before the wrapper's tree is dereferenced or y is loaded. It outlives
        // this function through the caller's optional.
        use.emplace(wrapper.use);
        arma::Mat<unsigned long long> labels = loadClassLabels(y);
        if (labels.n_cols != nSamples) throw std::invalid_argument(sampleCountMessage);
        return RefinementContext(*wrapper.tree, std::move(features), std::move(weights),
                                 std::move(labels));
    }
    if (py::isinstance<RegressionMorvaneTreePy>(tree)) {
        auto& wrapper = py::cast<RegressionMorvaneTreePy&>(tree);
        use.emplace(wrapper.use);
        ArrayMatrixHolder targets = loadRegressionTargets(y);
        if (targets.matrix.n_cols != nSamples) throw std::invalid_argument(sampleCountMessage);
        return makeRegressionRefinementContext(std::move(features), std::move(weights),
                                               std::move(targets), *wrapper.tree);
    }
    // A std::runtime_error rather than invalid_argument, so Python sees a RuntimeError instead of
    // a ValueError.
    throw std::runtime_error(
        "Velorin: tree type is not supported; expected a ClassificationMorvaneTree or "
        "RegressionMorvaneTree from MorvaneTrees");
}

}  // namespace mrv::bindings
