// Categorical split search over weighted class histograms, scored by Entropy or Gini.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/splitters/CategoricalSplitter.hpp"

namespace mrv {

class CategoricalClassificationSplitter
    : public CategoricalSplitter<std::vector<double>, std::vector<unsigned long long>> {
public:
    // X, sampleWeights, categoryColumns and y are borrowed. std::invalid_argument for a criterion
    // other than Entropy or Gini, then for a nClassesPerOutput not of y.n_rows entries.
    CategoricalClassificationSplitter(const arma::Mat<float>& X, const arma::Row<float>& sampleWeights,
                                      const std::vector<std::uint64_t>& categoryColumns,
                                      const arma::Mat<unsigned long long>& y,
                                      const std::vector<std::uint64_t>& nClassesPerOutput,
                                      LearningCriterion criterion);

    // Per output the first class of largest weight; 0 for an all-zero histogram.
    std::vector<unsigned long long> predict(const SampleList& samples) const override;
    // 0 for a list whose weight is not positive.
    double impurity(const SampleList& samples) const override;
    // The weighted class histograms.
    std::vector<std::vector<double>> stats(const SampleList& samples) const override;

    // One histogram per output, nClassesPerOutput[o] entries. std::invalid_argument
    // "label >= numClasses" rather than writing outside a histogram.
    std::vector<std::vector<double>> classCounts(const SampleList& samples) const;

    const arma::Mat<unsigned long long>& y;
    std::vector<std::uint64_t> nClassesPerOutput;
    std::uint64_t nOutputs;
    LearningCriterion criterion;
};

}  // namespace mrv
