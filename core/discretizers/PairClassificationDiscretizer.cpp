/*
 * Trains the classification pair discretizer. Train checks the shapes, the weights, the routing
 * rows and the labels, builds class-histogram statistics, grows a CART with PairCartGrower and
 * installs it with commit. Everything before commit works on local objects, so a throw from any
 * check or from the growth leaves the installed tree untouched.
 */
#include "core/discretizers/PairClassificationDiscretizer.hpp"

#include <stdexcept>

#include "core/discretizers/PairCartTraining.hpp"

namespace mrv {

PairClassificationDiscretizer::PairClassificationDiscretizer(LearningCriterion criterion, const FeatureInfo& a,
                                                             const FeatureInfo& b)
    : PairDiscretizer(criterion, a, b) {}

void PairClassificationDiscretizer::Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
                                          const arma::Mat<unsigned long long>& y,
                                          const std::vector<std::uint64_t>& nClassesPerOutput,
                                          std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                                          std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    // features is only compared by length, since the rows read are routingColumns. y has one row
    // per output, so nClassesPerOutput needs one class count per row.
    if (features.n_elem != routingColumns.n_elem || y.n_cols != X.n_cols || nClassesPerOutput.size() != y.n_rows) {
        throw std::invalid_argument("invalid pair CART training shapes");
    }
    const arma::Row<float> w = pairCartWeights(X, sample_weights);
    requirePairRowsInRange(*this, X);
    // The histograms index by label.
    for (arma::uword s = 0; s < y.n_cols; ++s) {
        for (arma::uword o = 0; o < y.n_rows; ++o) {
            // Every (output, sample) label is checked before any histogram exists. For example,
            // label 3 with 3 classes throws, because its histogram has bins 0 to 2 only.
            if (y(o, s) >= nClassesPerOutput[o]) {
                throw std::invalid_argument("label >= numClasses");
            }
        }
    }
    // statistics and grower hold references to y, nClassesPerOutput, w and X, so these must stay
    // on this frame until grow returns.
    const PairClassStatistics statistics(y, nClassesPerOutput, w, criterion);
    PairCartGrower<PairClassStatistics> grower(*this, X, statistics,
                                               PairCartGrowth{minLeafSize, minGainSplit, maxDepth, maxLeafNodes});
    PairCartOutputs outputs = grower.grow();
    // The swap puts the old tables into outputs, and they are freed when Train returns.
    commit(outputs);
}

}  // namespace mrv
