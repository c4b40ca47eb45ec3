// The trees' settings blocks. They are defined with the branch search that reads them (which sits
// below the trees); this header pins their member order, which the refinement module shares.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/branching/GrowthParams.hpp"
#include "core/trees/LayoutOrder.hpp"

namespace mrv {

static_assert(std::is_standard_layout_v<TreeGrowthParams>);
static_assert(offsetsAscending({offsetof(TreeGrowthParams, minLeafSize),
                                offsetof(TreeGrowthParams, minGainSplit),
                                offsetof(TreeGrowthParams, maxDepth),
                                offsetof(TreeGrowthParams, maxLeafNodes),
                                offsetof(TreeGrowthParams, partitionPenalty)}));

static_assert(std::is_standard_layout_v<CoordinateDescentParams>);
static_assert(offsetsAscending({offsetof(CoordinateDescentParams, maxIters),
                                offsetof(CoordinateDescentParams, patience),
                                offsetof(CoordinateDescentParams, smartInit)}));

}  // namespace mrv
