/*
 * Checks the pair scale, builds the refinement context while holding exclusive use of the model,
 * and then runs the TAO sweeps over it with the GIL released.
 */
#include "bindings/tao/Refinement.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "bindings/tao/RefinementContext.hpp"
#include "bindings/trees/ModelUse.hpp"
#include "tao/Sweeps.hpp"

namespace py = pybind11;

namespace mrv::bindings {

void refineTree(const py::object& tree, const py::array& X, const py::array& y,
                const py::object& sampleWeight, std::uint64_t nRuns, double lambda,
                double taoPairScale) {
    // NaN and infinities fail isfinite; zero is allowed.
    if (!std::isfinite(taoPairScale) || taoPairScale < 0.0) {
        throw std::invalid_argument("tao_pair_scale must be finite and non-negative");
    }
    // Declared before the context, so the model stays taken until the context is gone.
    std::optional<ExclusiveModelUse> use;
    RefinementContext context = makeRefinementContext(tree, X, y, sampleWeight, use);
    // The flag was copied while the context was built, after the model's use had been taken.
    if (!context.fitted) throw std::logic_error("Velorin: model is not fitted");
    // Declared after the context, so it is destroyed first: the GIL is taken back before the
    // context, whose destructor needs it, goes away.
    const py::gil_scoped_release release;
    tao::runSweeps(*context.adapter, nRuns, lambda, taoPairScale);
}

void registerVelorin(py::module_& module) {
    module.def("Velorin", &refineTree,
               "Refine a fitted ClassificationMorvaneTree or RegressionMorvaneTree in place. X is "
               "(n_samples, n_features) float32; y is 1-D class labels (uint) or float targets "
               "matching the tree type. Runs up to n_runs bottom-up sweeps. In weighted reward "
               "units, lambda_ penalizes single-feature routers by lambda_ * nodeSampleCount and "
               "pair routers by tao_pair_scale * lambda_ * nodeSampleCount; dummy routers are "
               "unpenalized.",
               py::arg("tree"), py::arg("X"), py::arg("y"), py::arg("sample_weight") = py::none(),
               py::arg("n_runs") = std::uint64_t{10}, py::arg("lambda_") = 0.0,
               py::arg("tao_pair_scale") = 1.1);
}

}  // namespace mrv::bindings
