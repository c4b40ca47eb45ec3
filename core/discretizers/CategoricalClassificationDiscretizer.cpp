/*
 * Trains a categorical discretizer on class labels. The constructor accepts only Entropy or Gini.
 * Train checks shapes, class counts, feature rows and every label, then builds a
 * CategoricalClassificationSplitter inside fitAndCommit, which grows the chain and fills the bins,
 * or puts the previous training back if the run throws.
 */
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"

#include <stdexcept>

#include "core/splitters/CategoricalClassificationSplitter.hpp"

namespace mrv {

CategoricalClassificationDiscretizer::CategoricalClassificationDiscretizer(LearningCriterion criterion)
    : criterion(criterion) {
    // Any other criterion is refused here, so a constructed object always holds one of the two
    // classification criteria.
    if (criterion != LearningCriterion::Entropy && criterion != LearningCriterion::Gini) {
        throw std::invalid_argument("CategoricalClassificationDiscretizer requires Gini or Entropy");
    }
}

void CategoricalClassificationDiscretizer::Train(const arma::Mat<float>& X,
                                                 const arma::Col<unsigned long long>& features,
                                                 const arma::Mat<unsigned long long>& y,
                                                 const std::vector<std::uint64_t>& nClassesPerOutput,
                                                 std::uint64_t minLeafSize, double minGainSplit,
                                                 std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                                 const arma::Row<float>& sample_weights) {
    // Every check before fitAndCommit runs while the previous training is untouched, so a throw
    // here changes nothing.
    if (y.n_cols != X.n_cols) {
        throw std::invalid_argument("y columns must equal X.n_cols");
    }
    if (nClassesPerOutput.size() != y.n_rows) {
        throw std::invalid_argument("nClassesPerOutput length must equal y.n_rows");
    }
    for (const std::uint64_t classes : nClassesPerOutput) {
        if (classes < 2) {
            throw std::invalid_argument("numClasses must be >= 2");
        }
    }
    for (const unsigned long long f : features) {
        if (f >= X.n_rows) {
            throw std::invalid_argument("feature index out of range for X");
        }
    }
    // Every histogram write indexes by label: refuse out-of-range labels before anything changes.
    for (arma::uword i = 0; i < y.n_cols; ++i) {
        // Not colptr, which binds a reference into a y without rows.
        const unsigned long long* labels = y.memptr() + i * y.n_rows;
        for (arma::uword o = 0; o < y.n_rows; ++o) {
            if (labels[o] >= nClassesPerOutput[o]) {
                throw std::invalid_argument("label >= numClasses");
            }
        }
    }
    // Resolved before the splitter exists; a wrong length throws here, still before any state is
    // swapped.
    const arma::Row<float> weights = makeSampleWeights(X, sample_weights);
    fitAndCommit(
        features,
        [&](const std::vector<std::uint64_t>& categoryColumns) {
            // The columns passed in are the featureIndices that fitAndCommit has just installed,
            // as the header requires. weights is a local of Train and outlives this call.
            return CategoricalClassificationSplitter(X, weights, categoryColumns, y, nClassesPerOutput, criterion);
        },
        X, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
}

}  // namespace mrv
