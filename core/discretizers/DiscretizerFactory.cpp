/*
 * Builds untrained classification and regression discretizers. A categorical request goes to the
 * categorical class, which receives the criterion unchecked. A numeric request goes to a
 * univariate class templated on the splitter that matches the criterion, and any other input kind
 * or criterion throws std::invalid_argument. The per-feature entry points take the input kind from
 * the feature's type, then switch off per-bin predictions on a univariate result.
 */
#include "core/discretizers/DiscretizerFactory.hpp"

#include <stdexcept>

#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"
#include "core/discretizers/UnivariateClassificationDiscretizer.hpp"
#include "core/discretizers/UnivariateRegressionDiscretizer.hpp"
#include "core/splitters/AbsoluteErrorSplitter.hpp"
#include "core/splitters/EntropySplitter.hpp"
#include "core/splitters/GiniSplitter.hpp"
#include "core/splitters/SquaredErrorSplitter.hpp"

namespace mrv {

namespace {

// Only Categorical maps to the categorical kind; Continuous and any other stored value give
// Numeric, so such a feature gets a univariate discretizer.
DiscretizerInputKind inputKindOf(const FeatureInfo& feature) {
    return feature.type == FeatureType::Categorical ? DiscretizerInputKind::Categorical
                                                    : DiscretizerInputKind::Numeric;
}

// Only a router whose dynamic type derives from one of the two univariate bases tested here has
// keepsBinPredictions cleared. Any other router, such as a categorical one, is returned untouched,
// and ownership passes straight through.
template <typename Discretizer>
std::unique_ptr<Discretizer> withoutBinPredictions(std::unique_ptr<Discretizer> router) {
    if (auto* u = dynamic_cast<UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>*>(router.get())) {
        u->keepsBinPredictions = false;
    }
    // The second univariate base differs only in its prediction type (float). Both casts are
    // tried, and at most one can succeed for a given router.
    if (auto* u = dynamic_cast<UnivariateDiscretizer<std::vector<double>, std::vector<float>>*>(router.get())) {
        u->keepsBinPredictions = false;
    }
    return router;
}

}  // namespace

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizer(LearningCriterion criterion,
                                                                         DiscretizerInputKind inputKind) {
    // The input kind is tested first, so a categorical request is refused only for its criterion
    // (by the constructor).
    if (inputKind == DiscretizerInputKind::Categorical) {
        return std::make_unique<CategoricalClassificationDiscretizer>(criterion);
    }
    // Reached only by an enum value made from an integer other than 0 or 1.
    if (inputKind != DiscretizerInputKind::Numeric) {
        throw std::invalid_argument("makeClassificationDiscretizer: unsupported DiscretizerInputKind");
    }
    if (criterion == LearningCriterion::Gini) {
        return std::make_unique<UnivariateClassificationDiscretizer<GiniSplitter>>();
    }
    // Gini is tested before Entropy; any other criterion, such as a regression one, throws here
    // rather than building a splitter.
    if (criterion != LearningCriterion::Entropy) {
        throw std::invalid_argument("makeClassificationDiscretizer: numeric input requires Entropy or Gini");
    }
    return std::make_unique<UnivariateClassificationDiscretizer<EntropySplitter>>();
}

std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizer(LearningCriterion criterion,
                                                                 DiscretizerInputKind inputKind) {
    if (inputKind == DiscretizerInputKind::Categorical) {
        // The criterion is passed on unchecked; the categorical regression constructor decides
        // which criteria it accepts.
        return std::make_unique<CategoricalRegressionDiscretizer>(criterion);
    }
    if (inputKind != DiscretizerInputKind::Numeric) {
        throw std::invalid_argument("makeRegressionDiscretizer: unsupported DiscretizerInputKind");
    }
    if (criterion == LearningCriterion::SquaredError) {
        return std::make_unique<UnivariateRegressionDiscretizer<SquaredErrorSplitter>>();
    }
    // SquaredError is tested before AbsoluteError; any other criterion, such as Gini, throws.
    if (criterion != LearningCriterion::AbsoluteError) {
        throw std::invalid_argument(
            "makeRegressionDiscretizer: numeric input requires SquaredError or AbsoluteError");
    }
    return std::make_unique<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>();
}

std::unique_ptr<ClassificationDiscretizer> makeClassificationDiscretizerForFeature(LearningCriterion criterion,
                                                                                   const FeatureInfo& feature) {
    // The discretizer is built through the general factory first, so a criterion the factory
    // refuses throws before any bin-prediction setting is touched.
    return withoutBinPredictions(makeClassificationDiscretizer(criterion, inputKindOf(feature)));
}

std::unique_ptr<RegressionDiscretizer> makeRegressionDiscretizerForFeature(LearningCriterion criterion,
                                                                           const FeatureInfo& feature) {
    return withoutBinPredictions(makeRegressionDiscretizer(criterion, inputKindOf(feature)));
}

}  // namespace mrv
