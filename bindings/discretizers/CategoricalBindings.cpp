// CategoricalClassificationDiscretizer and CategoricalRegressionDiscretizer: one discretizer held
// directly, its criterion kept in its own member.
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/discretizers/DiscretizerClass.hpp"
#include "bindings/discretizers/DiscretizerConversions.hpp"
#include "bindings/discretizers/Registration.hpp"
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"

namespace mrv::bindings {
namespace {

// Wraps the two categorical discretizers for Python. Each wrapper holds its discretizer by value
// and exposes it through training(), outputs() and binPredictions(), which the shared registration
// templates call for Train, transform and the other methods. The criterion string becomes a
// criterion value in the constructor, and an unknown string raises there. The registration
// function adds both classes to the module, with 'gini' and 'squared_error' as their default
// criteria.
struct CategoricalClassificationDiscretizerPy : RequiresConstruction {
    explicit CategoricalClassificationDiscretizerPy(std::string criterion)
        : discretizer(toClassificationCriterion(std::move(criterion))) {}

    // The discretizer seen as its classification base, which Train calls.
    ClassificationDiscretizer& training() { return discretizer; }
    // The same object seen as its output interface, used by transform, numLeaves and the other
    // shared methods.
    DiscretizerOutputs& outputs() { return discretizer; }
    // The last entry belongs to the missing bin and is empty.
    const std::vector<std::vector<unsigned long long>>& binPredictions() {
        // Raises through trainedBinPredictions until training has completed.
        return trainedBinPredictions(discretizer);
    }

    CategoricalClassificationDiscretizer discretizer;
};

struct CategoricalRegressionDiscretizerPy : RequiresConstruction {
    explicit CategoricalRegressionDiscretizerPy(std::string criterion)
        : discretizer(toRegressionCriterion(std::move(criterion))) {}

    RegressionDiscretizer& training() { return discretizer; }
    DiscretizerOutputs& outputs() { return discretizer; }
    const std::vector<std::vector<float>>& binPredictions() {
        return trainedBinPredictions(discretizer);
    }

    CategoricalRegressionDiscretizer discretizer;
};

}  // namespace

// Both classes are registered on the module under the names Python sees.
void registerCategoricalDiscretizers(pybind11::module_& module) {
    registerClassificationDiscretizer<CategoricalClassificationDiscretizerPy>(
        module, "CategoricalClassificationDiscretizer");
    registerRegressionDiscretizer<CategoricalRegressionDiscretizerPy>(
        module, "CategoricalRegressionDiscretizer");
}

}  // namespace mrv::bindings
