// The pair discretizer for class labels: criterion Entropy or Gini.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/ClassificationDiscretizer.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/PairDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

class PairClassificationDiscretizer : public PairDiscretizer, public ClassificationDiscretizer {
public:
    // Untrained. The criterion is not looked at here: Train refuses one other than Entropy or
    // Gini.
    PairClassificationDiscretizer(LearningCriterion criterion, const FeatureInfo& a, const FeatureInfo& b);
    ~PairClassificationDiscretizer() override = default;

    // Reads the rows `routingColumns` of X; of features only the length is used, which must match
    // them. std::invalid_argument, in this order: "invalid pair CART training shapes", "pair CART
    // sample weight length mismatch", "pair CART feature out of range", "label >= numClasses",
    // "pair CART requires a classification criterion". A failed run leaves the previous training
    // as it was.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
               const arma::Mat<unsigned long long>& y, const std::vector<std::uint64_t>& nClassesPerOutput,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;
};

}  // namespace mrv
