#include "core/trees/RegressionMorvaneTree.hpp"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "core/trees/LayoutOrder.hpp"
#include "core/trees/TreeConstruction.hpp"

namespace mrv {

RegressionMorvaneTree::RegressionMorvaneTree(
    LearningCriterion criterion, std::uint64_t numPartitions, const TreeGrowthParams& outerParams,
    const TreeGrowthParams& innerParams, const CoordinateDescentParams& cdParams,
    std::uint64_t randomState, FeatureBaggingFn featureBagging, std::uint64_t pairwiseCandidates,
    double pairwisePenalty)
    : MorvaneTree(criterion, numPartitions, outerParams, innerParams),
      cdParams(cdParams),
      randomState(randomState),
      featureBagging(featureBaggingOrSelectAll(std::move(featureBagging))),
      pairwiseCandidates(pairwiseCandidates),
      pairwisePenalty(pairwisePenalty),
      growthConfig(growthConfigFromOuterParams(outerParams)) {
    // Checked only once everything is built, so a failure releases a complete object.
    if (criterion != LearningCriterion::SquaredError &&
        criterion != LearningCriterion::AbsoluteError) {
        throw std::invalid_argument(
            "RegressionMorvaneTree: criterion must be SquaredError or AbsoluteError");
    }
    // 0 or 1 partitions are refused, so every split yields at least two children.
    if (numPartitions < 2) {
        throw std::invalid_argument("RegressionMorvaneTree: numPartitions must be >= 2");
    }
    checkPairwisePenalty(pairwisePenalty);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Any reordering of these members in the class breaks the build until this list matches the new
// order.
static_assert(offsetsAscending({
    offsetof(RegressionMorvaneTree, totalGain),  // last member of the base
    offsetof(RegressionMorvaneTree, leafRegressionStats),
    offsetof(RegressionMorvaneTree, leafNumSamples),
    offsetof(RegressionMorvaneTree, cdParams),
    offsetof(RegressionMorvaneTree, randomState),
    offsetof(RegressionMorvaneTree, rng),
    offsetof(RegressionMorvaneTree, featureBagging),
    offsetof(RegressionMorvaneTree, pairwiseCandidates),
    offsetof(RegressionMorvaneTree, pairwisePenalty),
    offsetof(RegressionMorvaneTree, featureInfos),
    offsetof(RegressionMorvaneTree, growthConfig),
    offsetof(RegressionMorvaneTree, nOutputs),
    offsetof(RegressionMorvaneTree, leafPredictions),
    offsetof(RegressionMorvaneTree, sampleWeights),
}));
#pragma GCC diagnostic pop

}  // namespace mrv
