/*
 * Gives the regression discretizers shared defaults. TrainOnFeature forwards a logical feature's
 * rows to the virtual Train. TrainPresorted throws, so only subclasses that override it accept a
 * presorted order.
 */
#include "core/discretizers/RegressionDiscretizer.hpp"

#include <stdexcept>

namespace mrv {

void RegressionDiscretizer::TrainOnFeature(const FeatureInfo& feature, const arma::Mat<float>& X,
                                           const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                           double minGainSplit, std::uint64_t maxDepth,
                                           std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    // The indices already are the column type Train takes: no copy needed.
    Train(X, feature.indices, y, minLeafSize, minGainSplit, maxDepth, maxLeafNodes, sample_weights);
}

// The parameters are unnamed because none is read; the throw comes before any state changes.
void RegressionDiscretizer::TrainPresorted(const PresortedFeature&, const arma::Mat<float>&, std::uint64_t, double,
                                           std::uint64_t, std::uint64_t, const arma::Row<float>&) {
    throw std::logic_error("this discretizer does not train from a presorted order");
}

}  // namespace mrv
