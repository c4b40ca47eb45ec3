/*
 * Converts the outer tree settings into a growth-loop configuration, substitutes a
 * select-every-feature function when no bagging function is given, and refuses a pairwise penalty
 * that is NaN, infinite or negative. Each helper stands alone, and none keeps state between calls.
 */
#include "core/trees/TreeConstruction.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace mrv {

GrowthConfig growthConfigFromOuterParams(const TreeGrowthParams& outerParams) {
    GrowthConfig config;
    config.minLeafSize = outerParams.minLeafSize;
    config.minGainSplit = outerParams.minGainSplit;
    config.maxDepth = outerParams.maxDepth;
    config.maxLeafNodes = outerParams.maxLeafNodes;
    config.epsilon = 0x1p-52;
    return config;
}

FeatureBaggingFn featureBaggingOrSelectAll(FeatureBaggingFn featureBagging) {
    if (!featureBagging) {
        return FeatureBaggingFn(&selectAllFeatures);
    }
    return featureBagging;
}

void checkPairwisePenalty(double pairwisePenalty) {
    if (!std::isfinite(pairwisePenalty) || pairwisePenalty < 0.0) {
        throw std::invalid_argument("pairwise_penalty must be finite and non-negative");
    }
}

}  // namespace mrv
