#include "core/trees/ShapeFunctionNode.hpp"

#include <cstddef>
#include <type_traits>

#include "core/trees/LayoutOrder.hpp"

namespace mrv {

namespace {

// Assigning a fresh value frees the buffer; clear() would keep it.
template <typename T>
void release(T& value) {
    value = T();
}

}  // namespace

void ShapeFunctionNode::resetToLeaf() {
    isLeaf = true;
    gain = 0.0;
    splitFeature = 0;
    release(logicalFeatures);
    release(pairCandidates);
    release(sampleBins);
    release(splitLeafStats);
    release(splitClassCounts);
    release(splitBinWeights);
    release(splitBinSampleCounts);
    innerDiscretizer.reset();
}

static_assert(std::is_nothrow_move_constructible_v<ShapeFunctionNode>);

// offsetof on a class that is not standard-layout is conditionally supported; g++ supports it
// for classes without virtual bases, which is all that is needed to pin the order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetsAscending({
    offsetof(ShapeFunctionNode, depth),           offsetof(ShapeFunctionNode, impurity),
    offsetof(ShapeFunctionNode, gain),            offsetof(ShapeFunctionNode, id),
    offsetof(ShapeFunctionNode, isLeaf),          offsetof(ShapeFunctionNode, numChildren),
    offsetof(ShapeFunctionNode, splitFeature),    offsetof(ShapeFunctionNode, logicalFeatures),
    offsetof(ShapeFunctionNode, pairCandidates),  offsetof(ShapeFunctionNode, routingFeatures),
    offsetof(ShapeFunctionNode, binToPartition),  offsetof(ShapeFunctionNode, innerDiscretizer),
    offsetof(ShapeFunctionNode, samples),         offsetof(ShapeFunctionNode, sampleBins),
    offsetof(ShapeFunctionNode, splitLeafStats),  offsetof(ShapeFunctionNode, splitClassCounts),
    offsetof(ShapeFunctionNode, splitBinWeights), offsetof(ShapeFunctionNode, splitBinSampleCounts),
}));
static_assert(offsetsAscending({offsetof(PairSpec, featureA), offsetof(PairSpec, featureB),
                                offsetof(PairSpec, infos)}));
#pragma GCC diagnostic pop

}  // namespace mrv
