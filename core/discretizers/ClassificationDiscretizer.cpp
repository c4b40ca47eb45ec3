/*
 * Adapters that lead other entry points of a classification discretizer to its Train. One passes a
 * feature description's indices, one repeats a single class count for every output, and one
 * refuses a presorted order.
 */
#include "core/discretizers/ClassificationDiscretizer.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace mrv {

void ClassificationDiscretizer::TrainOnFeature(const FeatureInfo& feature, const arma::Mat<float>& X,
                                               const arma::Mat<unsigned long long>& y,
                                               const std::vector<std::uint64_t>& nClassesPerOutput,
                                               std::uint64_t minLeafSize, double minGainSplit,
                                               std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                               const arma::Row<float>& sample_weights) {
    // The indices already are the column type Train takes: no copy needed.
    Train(X, feature.indices, y, nClassesPerOutput, minLeafSize, minGainSplit, maxDepth, maxLeafNodes,
          sample_weights);
}

void ClassificationDiscretizer::TrainPresorted(const PresortedFeature&, const arma::Mat<unsigned long long>&,
                                               const std::vector<std::uint64_t>&, std::uint64_t, double, std::uint64_t,
                                               std::uint64_t, const arma::Row<float>&) {
    // Every argument is ignored; this version always throws std::logic_error.
    throw std::logic_error("this discretizer does not train from a presorted order");
}

void ClassificationDiscretizer::TrainWithClassCount(const arma::Mat<float>& X,
                                                    const arma::Col<unsigned long long>& features,
                                                    const arma::Mat<unsigned long long>& y, std::uint64_t k,
                                                    std::uint64_t minLeafSize, double minGainSplit,
                                                    std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                                                    const arma::Row<float>& sample_weights) {
    // One class count per row of y, all equal to k. With no rows one entry is still made: y with 0
    // rows and k = 3 gives {3}, which the categorical Train rejects because the length must equal
    // y.n_rows.
    const std::vector<std::uint64_t> classes(std::max<arma::uword>(y.n_rows, 1), k);
    Train(X, features, y, classes, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, sample_weights);
}

}  // namespace mrv
