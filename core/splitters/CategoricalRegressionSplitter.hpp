// Categorical split search over float targets, scored by SquaredError or AbsoluteError.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/splitters/CategoricalSplitter.hpp"

namespace mrv {

class CategoricalRegressionSplitter : public CategoricalSplitter<std::vector<double>, std::vector<float>> {
public:
    // X, sampleWeights, categoryColumns and y are borrowed. std::invalid_argument for a criterion
    // other than SquaredError or AbsoluteError.
    CategoricalRegressionSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                                  const std::vector<std::uint64_t>& categoryColumns, const arma::Mat<float>& y,
                                  LearningCriterion criterion);

    // Per output the weighted mean (SquaredError; 0 without positive weight) or the weighted
    // median (AbsoluteError).
    std::vector<float> predict(const SampleList& samples) const override;
    // Weighted variance or mean absolute deviation from the median, summed over outputs; 0 for a
    // list whose weight is not positive.
    double impurity(const SampleList& samples) const override;
    // SquaredError: {Σw·y, Σw·y²} per output; AbsoluteError: an empty entry per output.
    std::vector<std::vector<double>> stats(const SampleList& samples) const override;

    std::vector<float> gatherWeights(const SampleList& samples) const;
    std::vector<float> gatherTargets(std::uint64_t output, const SampleList& samples) const;

    const arma::Mat<float>& y;
    std::uint64_t nOutputs;
    LearningCriterion criterion;
};

}  // namespace mrv
