/*
 * Trains a categorical discretizer on real targets. The constructor accepts only SquaredError or
 * AbsoluteError. Train checks shapes and feature rows, resolves the weights and builds a
 * CategoricalRegressionSplitter inside fitAndCommit, which puts the previous training back if the
 * run throws.
 */
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"

#include <stdexcept>

#include "core/splitters/CategoricalRegressionSplitter.hpp"

namespace mrv {

CategoricalRegressionDiscretizer::CategoricalRegressionDiscretizer(LearningCriterion criterion)
    : criterion(criterion) {
    if (criterion != LearningCriterion::SquaredError && criterion != LearningCriterion::AbsoluteError) {
        throw std::invalid_argument("CategoricalRegressionDiscretizer requires SquaredError or AbsoluteError");
    }
}

void CategoricalRegressionDiscretizer::Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
                                             const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                             double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                             const arma::Row<float>& sample_weights) {
    if (y.n_cols != X.n_cols) {
        throw std::invalid_argument("y columns must equal X.n_cols");
    }
    // Unlike the classification Train, there are no label checks; the targets are passed on as
    // they are.
    for (const unsigned long long f : features) {
        if (f >= X.n_rows) {
            throw std::invalid_argument("feature index out of range for X");
        }
    }
    const arma::Row<float> weights = makeSampleWeights(X, sample_weights);
    fitAndCommit(
        features,
        [&](const std::vector<std::uint64_t>& categoryColumns) {
            // Built from the featureIndices that fitAndCommit has just installed; weights is a
            // local that outlives the call.
            return CategoricalRegressionSplitter(X, weights, categoryColumns, y, criterion);
        },
        X, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
}

}  // namespace mrv
