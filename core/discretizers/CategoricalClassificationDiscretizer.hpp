// Categorical discretizer for class labels; Entropy or Gini decides the chain's splits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/CategoricalDiscretizer.hpp"
#include "core/discretizers/ClassificationDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

class CategoricalClassificationDiscretizer
    : public CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>,
      public ClassificationDiscretizer {
public:
    // Untrained. std::invalid_argument "CategoricalClassificationDiscretizer requires Gini or
    // Entropy" for any other criterion.
    explicit CategoricalClassificationDiscretizer(LearningCriterion criterion);
    ~CategoricalClassificationDiscretizer() override = default;

    // features: the group's one-hot rows of X, all of them one group, duplicates kept. Throws
    // std::invalid_argument for mismatched shapes, a class count below 2, a row outside X, a
    // label at or above its output's class count and a sample_weights of the wrong length,
    // leaving the discretizer unchanged; a later failure also leaves the previous training.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
               const arma::Mat<unsigned long long>& y, const std::vector<std::uint64_t>& nClassesPerOutput,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;

    LearningCriterion criterion;
};

}  // namespace mrv
