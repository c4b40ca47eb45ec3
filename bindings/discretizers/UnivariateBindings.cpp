// UnivariateClassificationDiscretizer and UnivariateRegressionDiscretizer. The criterion picks
// the alternative of a variant; both alternatives have one layout and one set of virtual
// operations, so every call goes through the discretizer interface.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/discretizers/DiscretizerClass.hpp"
#include "bindings/discretizers/DiscretizerConversions.hpp"
#include "bindings/discretizers/Registration.hpp"
#include "core/discretizers/UnivariateClassificationDiscretizer.hpp"
#include "core/discretizers/UnivariateRegressionDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv::bindings {
namespace {

// The held alternative as one of its bases; std::bad_variant_access for a valueless variant.
template <typename Base, typename Variant>
Base& heldAs(Variant& variant) {
    return std::visit([](auto& alternative) -> Base& { return alternative; }, variant);
}

struct UnivariateClassificationDiscretizerPy : RequiresConstruction {
    using Discretizer = std::variant<UnivariateClassificationDiscretizer<GiniSplitter>,
                                     UnivariateClassificationDiscretizer<EntropySplitter>>;

    explicit UnivariateClassificationDiscretizerPy(std::string criterion) {
        if (toClassificationCriterion(std::move(criterion)) == LearningCriterion::Entropy) {
            discretizer.emplace<1>();
        }
    }

    ClassificationDiscretizer& training() { return heldAs<ClassificationDiscretizer>(discretizer); }
    DiscretizerOutputs& outputs() { return heldAs<DiscretizerOutputs>(discretizer); }
    const std::vector<std::vector<unsigned long long>>& binPredictions() {
        using Base = UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
        return trainedBinPredictions(heldAs<Base>(discretizer));
    }

    Discretizer discretizer;  // Gini until the criterion says otherwise
};

struct UnivariateRegressionDiscretizerPy : RequiresConstruction {
    using Discretizer = std::variant<UnivariateRegressionDiscretizer<SquaredErrorSplitter>,
                                     UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>;

    explicit UnivariateRegressionDiscretizerPy(std::string criterion) {
        if (toRegressionCriterion(std::move(criterion)) == LearningCriterion::AbsoluteError) {
            discretizer.emplace<1>();
        }
    }

    RegressionDiscretizer& training() { return heldAs<RegressionDiscretizer>(discretizer); }
    DiscretizerOutputs& outputs() { return heldAs<DiscretizerOutputs>(discretizer); }
    const std::vector<std::vector<float>>& binPredictions() {
        using Base = UnivariateDiscretizer<std::vector<double>, std::vector<float>>;
        return trainedBinPredictions(heldAs<Base>(discretizer));
    }

    Discretizer discretizer;  // squared error until the criterion says otherwise
};

}  // namespace

void registerUnivariateDiscretizers(pybind11::module_& module) {
    registerClassificationDiscretizer<UnivariateClassificationDiscretizerPy>(
        module, "UnivariateClassificationDiscretizer");
    registerRegressionDiscretizer<UnivariateRegressionDiscretizerPy>(
        module, "UnivariateRegressionDiscretizer");
}

}  // namespace mrv::bindings
