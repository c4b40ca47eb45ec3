// Categorical discretizer for real targets; SquaredError or AbsoluteError decides the chain's
// splits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/CategoricalDiscretizer.hpp"
#include "core/discretizers/RegressionDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

class CategoricalRegressionDiscretizer : public CategoricalDiscretizer<std::vector<double>, std::vector<float>>,
                                         public RegressionDiscretizer {
public:
    // Untrained. std::invalid_argument "CategoricalRegressionDiscretizer requires SquaredError or
    // AbsoluteError" for any other criterion.
    explicit CategoricalRegressionDiscretizer(LearningCriterion criterion);
    ~CategoricalRegressionDiscretizer() override = default;

    // features: the group's one-hot rows of X, all of them one group, duplicates kept. Throws
    // std::invalid_argument for mismatched shapes, a row outside X and a sample_weights of the
    // wrong length, leaving the discretizer unchanged; a later failure also leaves the previous
    // training. Targets are not checked; NaN targets are ordered last in the medians.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features, const arma::Mat<float>& y,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;

    LearningCriterion criterion;
};

}  // namespace mrv
