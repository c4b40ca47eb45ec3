// Factories that choose the concrete discretizer from a criterion and an input kind.
#pragma once

#include <cstdint>
#include <memory>

#include "core/discretizers/ClassificationDiscretizer.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/RegressionDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

// Any value other than these two is refused by the factories.
enum class DiscretizerInputKind : std::int32_t {
    Numeric = 0,      // a univariate discretizer
    Categorical = 1,  // a categorical discretizer over one-hot rows
};

// Untrained discretizers. std::invalid_argument for a criterion or input kind they cannot serve.
std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         DiscretizerInputKind inputKind);
std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 DiscretizerInputKind inputKind);

// The routers a tree node trains: categorical input exactly when the feature's type is
// Categorical; a univariate one keeps no per-bin predictions, which no tree reads.
std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizerForFeature(LearningCriterion criterion,
                                                                                   const FeatureInfo& feature);
std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizerForFeature(LearningCriterion criterion,
                                                                           const FeatureInfo& feature);

}  // namespace mrv
