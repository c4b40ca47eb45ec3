// The pair discretizer for float targets: criterion SquaredError or AbsoluteError.
#pragma once

#include <cstdint>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/PairDiscretizer.hpp"
#include "core/discretizers/RegressionDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

class PairRegressionDiscretizer : public PairDiscretizer, public RegressionDiscretizer {
public:
    // Untrained. After the axis checks, std::invalid_argument "pair CART requires a regression
    // criterion" for a criterion other than SquaredError or AbsoluteError.
    PairRegressionDiscretizer(LearningCriterion criterion, const FeatureInfo& a, const FeatureInfo& b);
    ~PairRegressionDiscretizer() override = default;

    // Reads the rows `routingColumns` of X; of features only the length is used, which must match
    // them. std::invalid_argument, in this order: "invalid pair CART training shapes", "pair CART
    // sample weight length mismatch", "pair CART feature out of range". A failed run leaves the
    // previous training as it was. Absolute-error bins get an empty statistics entry.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features, const arma::Mat<float>& y,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;
};

}  // namespace mrv
