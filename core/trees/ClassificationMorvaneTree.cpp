/*
 * Builds a Morvane classification tree and checks at compile time that its members keep their
 * declared order. The constructor passes criterion, partition count and both growth parameter sets
 * to MorvaneTree and stores the remaining arguments. It replaces an empty bagging function through
 * featureBaggingOrSelectAll, derives growthConfig from the outer parameters, and only then
 * validates. The static assertion requires the offsets of the listed members to rise strictly,
 * starting from the base's totalGain.
 */
#include "core/trees/ClassificationMorvaneTree.hpp"

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "core/trees/LayoutOrder.hpp"
#include "core/trees/TreeConstruction.hpp"

namespace mrv {

ClassificationMorvaneTree::ClassificationMorvaneTree(
    LearningCriterion criterion, std::vector<std::uint64_t> numClasses,
    std::uint64_t numPartitions, const TreeGrowthParams& outerParams,
    const TreeGrowthParams& innerParams, const CoordinateDescentParams& cdParams,
    std::uint64_t randomState, FeatureBaggingFn featureBagging, std::uint64_t pairwiseCandidates,
    double pairwisePenalty)
    : MorvaneTree(criterion, numPartitions, outerParams, innerParams),
      numClasses(std::move(numClasses)),
      cdParams(cdParams),
      randomState(randomState),
      featureBagging(featureBaggingOrSelectAll(std::move(featureBagging))),
      pairwiseCandidates(pairwiseCandidates),
      pairwisePenalty(pairwisePenalty),
      growthConfig(growthConfigFromOuterParams(outerParams)) {
    // Checked only once everything is built, so a failure releases a complete object.
    if (criterion != LearningCriterion::Entropy && criterion != LearningCriterion::Gini) {
        throw std::invalid_argument("ClassificationMorvaneTree: criterion must be Entropy or Gini");
    }
    // The member is tested rather than the parameter, because the parameter was moved into the
    // member.
    if (this->numClasses.empty()) {
        throw std::invalid_argument("ClassificationMorvaneTree: numClasses must be non-empty");
    }
    // Example: {3} passes, while {4, 1} throws on its second entry; the checks run in order, so
    // the first failing check decides the message.
    for (const std::uint64_t classes : this->numClasses) {
        if (classes < 2) {
            throw std::invalid_argument(
                "ClassificationMorvaneTree: each output must have >= 2 classes");
        }
    }
    if (numPartitions < 2) {
        throw std::invalid_argument("ClassificationMorvaneTree: numPartitions must be >= 2");
    }
    // The penalty is checked last, so a bad penalty is reported only after every other argument
    // has passed.
    checkPairwisePenalty(pairwisePenalty);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// offsetof on a class with a base and non-trivial members is only conditionally supported, hence
// the silenced warning. offsetsAscending demands strictly rising offsets, so any reordering of
// these members fails the build.
static_assert(offsetsAscending({
    offsetof(ClassificationMorvaneTree, totalGain),  // last member of the base
    offsetof(ClassificationMorvaneTree, classCounts),
    offsetof(ClassificationMorvaneTree, numClasses),
    offsetof(ClassificationMorvaneTree, classesPerOutput),
    offsetof(ClassificationMorvaneTree, nOutputs),
    offsetof(ClassificationMorvaneTree, cdParams),
    offsetof(ClassificationMorvaneTree, randomState),
    offsetof(ClassificationMorvaneTree, rng),
    offsetof(ClassificationMorvaneTree, featureBagging),
    offsetof(ClassificationMorvaneTree, pairwiseCandidates),
    offsetof(ClassificationMorvaneTree, pairwisePenalty),
    offsetof(ClassificationMorvaneTree, featureInfos),
    offsetof(ClassificationMorvaneTree, growthConfig),
    offsetof(ClassificationMorvaneTree, sampleWeights),
}));
#pragma GCC diagnostic pop

}  // namespace mrv
