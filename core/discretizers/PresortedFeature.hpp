// One feature of a node's samples already in sorted order, for training a univariate router
// without sorting again: a tree sorts each feature once per fit and hands every node its part.
#pragma once

#include <cstdint>

#include "core/Arma.hpp"

namespace mrv {

struct PresortedFeature {
    // The row of X the router routes by.
    std::uint64_t row = 0;
    // Positions among the node's samples: the finite values ascending (equal values by
    // position), then the non-finite ones by position, as sortSamplesByFeature orders them.
    const arma::Col<unsigned long long>& order;
    std::uint64_t finiteCount = 0;
    // The values at order[0 .. finiteCount).
    const arma::Row<float>& finiteValues;
    // A node with one output whose labels all fit in a byte may pass them as bytes, by position:
    // gathered in sorted order, the eight times smaller copy stays in cache where the labels
    // would not.
    const std::uint8_t* labelBytes = nullptr;
};

}  // namespace mrv
