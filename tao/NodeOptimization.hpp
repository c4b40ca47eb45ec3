// Re-choosing one internal node's router while the rest of the tree stays fixed.
#pragma once

#include <cstdint>

#include "tao/NodeScratch.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::tao {

// Scores the node's present router, the constant router, one univariate router per row of X and
// one pair router per stored pair candidate, and installs the winner. True when a router was
// installed at v (the constant router is re-installed even over an identical one). On any
// exception the node keeps its previous router, map and per-bin statistics. A caller that
// optimises many nodes passes one scratch for all of them.
bool optimizeNode(TaoAdapter& adapter, const NodeSampleLists& samples, std::uint64_t v,
                  double lambda, double pairScale, NodeScratch* scratch = nullptr);

}  // namespace mrv::tao
