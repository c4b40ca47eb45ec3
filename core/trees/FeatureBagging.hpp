// Feature bagging: which logical features a node's split search tries, and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/maths/MersenneTwister64.hpp"

namespace mrv {

// (candidate logical feature indices, the tree's engine) -> the indices to try, in trial order.
using FeatureBaggingFn = std::function<std::vector<std::uint64_t>(
    std::span<const std::uint64_t> candidates, Mt19937_64& engine)>;

// Every candidate in the given order; never draws.
std::vector<std::uint64_t> selectAllFeatures(std::span<const std::uint64_t> candidates,
                                             Mt19937_64& engine);

// The first k of a forward Fisher-Yates shuffle of all candidates, k clamped to [1, n]. When k
// equals n the candidates come back in their order and the engine is not touched; otherwise the
// whole list is shuffled, so at least n - 1 outputs are drawn however small k is.
std::vector<std::uint64_t> sampleFeatureSubset(std::span<const std::uint64_t> candidates,
                                               Mt19937_64& engine, std::uint64_t k);

// k = max(1, min(n, floor(n * fraction))). Calling the function throws std::invalid_argument
// when fraction is not in (0, 1] and the candidate list is not empty.
FeatureBaggingFn makeFeatureBaggingFraction(double fraction);

// k = max(1, floor(log2 n)).
FeatureBaggingFn makeFeatureBaggingLog2();

// k = max(1, floor(sqrt n)).
FeatureBaggingFn makeFeatureBaggingSqrt();

// k = max(1, min(n, cap)).
FeatureBaggingFn makeFeatureBaggingCap(std::uint64_t cap);

}  // namespace mrv
