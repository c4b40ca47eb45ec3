#include "core/discretizers/RegressionDiscretizer.hpp"

namespace mrv {

void RegressionDiscretizer::TrainOnFeature(const FeatureInfo& feature, const arma::Mat<float>& X,
                                           const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                           double minGainSplit, std::uint64_t maxDepth,
                                           std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    // The indices already are the column type Train takes: no copy needed.
    Train(X, feature.indices, y, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, sample_weights);
}

}  // namespace mrv
