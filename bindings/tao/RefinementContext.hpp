// Everything one refinement call converts and owns: X, the weights, y and the adapter that points
// into them. The adapter keeps pointers to the context's own members, so a context never moves:
// it is built in place and handed out as a prvalue.
#pragma once

#include <memory>
#include <optional>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/ArrayConversion.hpp"
#include "bindings/trees/ModelUse.hpp"
#include "core/Arma.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::bindings {

struct RefinementContext {
    // Moves the inputs in, then makes the adapter for the tree's class over them.
    RefinementContext(ClassificationMorvaneTree& tree, ArrayMatrixHolder&& X,
                      arma::Row<float>&& weights, arma::Mat<unsigned long long>&& labels);
    RefinementContext(RegressionMorvaneTree& tree, ArrayMatrixHolder&& X,
                      arma::Row<float>&& weights, ArrayMatrixHolder&& targets);
    RefinementContext(const RefinementContext&) = delete;
    RefinementContext(RefinementContext&&) = delete;
    RefinementContext& operator=(const RefinementContext&) = delete;
    RefinementContext& operator=(RefinementContext&&) = delete;
    // Members go in reverse order: the adapter, the targets (view, then array), the labels, the
    // weights, X. Needs the GIL.
    ~RefinementContext() = default;

    bool fitted;
    ArrayMatrixHolder features;
    arma::Row<float> sampleWeights;
    arma::Mat<unsigned long long> classLabels;  // classification trees only
    std::optional<ArrayMatrixHolder> regressionTargets;  // regression trees only
    std::unique_ptr<tao::TaoAdapter> adapter;
};

// The same conversion as loadFeatureMatrix: a float32 view of X, n_features x n_samples.
ArrayMatrixHolder loadFeatureMatrixView(const pybind11::handle& X);

// Converts and checks the call's inputs and recognises the tree's class through the shared type
// registry. `use` receives the model's exclusive use, taken before the tree is first read.
RefinementContext makeRefinementContext(const pybind11::object& tree, const pybind11::array& X,
                                        const pybind11::array& y,
                                        const pybind11::object& sampleWeight,
                                        std::optional<ExclusiveModelUse>& use);
RefinementContext makeRegressionRefinementContext(ArrayMatrixHolder&& X, arma::Row<float>&& weights,
                                                  ArrayMatrixHolder&& targets,
                                                  RegressionMorvaneTree& tree);

}  // namespace mrv::bindings
