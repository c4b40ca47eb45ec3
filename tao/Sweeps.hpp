// Tree alternating optimization: bottom-up sweeps that re-choose one internal node's router at a
// time while everything below it stays fixed, until a sweep changes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/ShapeFunctionNode.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::tao {

// Routes every column of X from the root, breadth-first; entry n lists the samples reaching node
// n in routing order.
NodeSampleLists computeNodeSamples(const std::vector<ShapeFunctionNode>& nodes,
                                   const std::vector<std::vector<std::uint64_t>>& childIndices,
                                   std::uint64_t root, const arma::Mat<float>& X);

// At most nRuns post-order sweeps; the tree is refined in place and keeps every accepted change,
// also when an exception ends the refinement. The interrupt check runs before each node is
// optimised.
void runSweeps(TaoAdapter& adapter, std::uint64_t nRuns, double lambda, double pairScale);

}  // namespace mrv::tao
