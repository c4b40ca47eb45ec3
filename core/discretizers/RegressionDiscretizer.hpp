// The training interface of the regression discretizers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/discretizers/PresortedFeature.hpp"

namespace mrv {

class RegressionDiscretizer : public virtual InnerDiscretizer<std::vector<double>> {
public:
    // X: features by samples; features: the rows of X the discretizer reads; y: targets,
    // outputs by samples; maxDepth and maxLeafNodes: 0 = unlimited; empty sample_weights = every
    // weight 1.
    virtual void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
                       const arma::Mat<float>& y, std::uint64_t minLeafSize, double minGainSplit,
                       std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                       const arma::Row<float>& sample_weights) = 0;

    // Train on a feature whose order the caller already has; y and sample_weights are the node's,
    // indexed by position. Only the univariate discretizers train this way; the others throw
    // std::logic_error.
    virtual void TrainPresorted(const PresortedFeature& feature, const arma::Mat<float>& y,
                                std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                                std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights);

    // Train on the rows that make up one logical feature.
    void TrainOnFeature(const FeatureInfo& feature, const arma::Mat<float>& X, const arma::Mat<float>& y,
                        std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth,
                        std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights);
};

}  // namespace mrv
