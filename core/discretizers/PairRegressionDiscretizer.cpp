/*
 * Trains the regression pair discretizer. The constructor lets the base check the axes first, then
 * refuses criteria other than squared or absolute error. Train checks shapes, weights and routing
 * rows, grows a CART over target statistics and installs it with commit. The statistics and the
 * grower refer to y, w and X on Train's frame, and a throw before commit leaves the previous tree
 * in place.
 */
#include "core/discretizers/PairRegressionDiscretizer.hpp"

#include <stdexcept>

#include "core/discretizers/PairCartTraining.hpp"

namespace mrv {

PairRegressionDiscretizer::PairRegressionDiscretizer(LearningCriterion criterion, const FeatureInfo& a,
                                                     const FeatureInfo& b)
    : PairDiscretizer(criterion, a, b) {
    if (criterion != LearningCriterion::SquaredError && criterion != LearningCriterion::AbsoluteError) {
        throw std::invalid_argument("pair CART requires a regression criterion");
    }
}

void PairRegressionDiscretizer::Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
                                      const arma::Mat<float>& y, std::uint64_t minLeafSize, double minGainSplit,
                                      std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                      const arma::Row<float>& sample_weights) {
    // y is outputs by samples, so only its column count must match X; any number of outputs passes
    // this check.
    if (features.n_elem != routingColumns.n_elem || y.n_cols != X.n_cols) {
        throw std::invalid_argument("invalid pair CART training shapes");
    }
    const arma::Row<float> w = pairCartWeights(X, sample_weights);
    requirePairRowsInRange(*this, X);
    const PairTargetStatistics statistics(y, w, criterion);
    PairCartGrower<PairTargetStatistics> grower(*this, X, statistics,
                                                PairCartGrowth{minLeafSize, minGainSplit, maxDepth, maxLeafNodes});
    PairCartOutputs outputs = grower.grow();
    commit(outputs);
}

}  // namespace mrv
