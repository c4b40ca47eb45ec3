// Settings blocks of tree growth and of the branch-assignment search. They live with the
// search, which reads them, so that the trees above can hold them.
#pragma once

#include <cstdint>

namespace mrv {

struct TreeGrowthParams {
    std::uint64_t minLeafSize = 1;
    double minGainSplit = 1e-7;
    std::uint64_t maxDepth = 0;      // 0 = unlimited
    std::uint64_t maxLeafNodes = 0;  // 0 = unlimited (depth-first growth)
    double partitionPenalty = 0.0;   // added once per branch beyond the first
};

struct CoordinateDescentParams {
    std::uint64_t maxIters = 10;
    std::uint64_t patience = 5;
    bool smartInit = true;
};

}  // namespace mrv
