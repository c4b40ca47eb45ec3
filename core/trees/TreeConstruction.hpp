// Construction pieces shared by the classification and the regression tree.
#pragma once

#include "core/frontiers/GrowthLoop.hpp"
#include "core/trees/FeatureBagging.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv {

// The outer block's four stopping settings with the comparison tolerance 2^-52.
GrowthConfig growthConfigFromOuterParams(const TreeGrowthParams& outerParams);

// The given function, or selectAllFeatures when it is empty.
FeatureBaggingFn featureBaggingOrSelectAll(FeatureBaggingFn featureBagging);

// std::invalid_argument unless the penalty is finite and not below 0 (-0.0 passes).
void checkPairwisePenalty(double pairwisePenalty);

}  // namespace mrv
