// A pair of logical features kept by a node's pairwise search.
#pragma once

#include <array>
#include <cstdint>

#include "core/discretizers/FeatureInfo.hpp"

namespace mrv {

struct PairSpec {
    std::uint64_t featureA = 0;  // the smaller logical feature id
    std::uint64_t featureB = 0;  // the larger
    std::array<FeatureInfo, 2> infos;  // copies, featureA's then featureB's
};

}  // namespace mrv
