/*
 * Implements the feature-bagging policies: selectAllFeatures, the shared sampler, and four
 * factories whose closures derive a subset size from the candidate count and delegate to
 * sampleFeatureSubset. Each closure returns an empty list for no candidates before computing a
 * size, so the engine is untouched then.
 */
#include "core/trees/FeatureBagging.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/maths/RandomDraw.hpp"

namespace mrv {

std::vector<std::uint64_t> selectAllFeatures(std::span<const std::uint64_t> candidates,
                                             Mt19937_64& /*engine*/) {
    return {candidates.begin(), candidates.end()};
}

std::vector<std::uint64_t> sampleFeatureSubset(std::span<const std::uint64_t> candidates,
                                               Mt19937_64& engine, std::uint64_t k) {
    const std::uint64_t n = candidates.size();
    if (n == 0) {
        return {};
    }
    // Example: k 0 becomes 1, and k 12 with 5 candidates becomes 5.
    k = std::max<std::uint64_t>(std::min(k, n), 1);
    std::vector<std::uint64_t> subset(candidates.begin(), candidates.end());
    // A full subset is returned as a copy without shuffling, so no draws are made.
    if (k == n) {
        return subset;
    }
    // The whole list is shuffled before truncation to k.
    forwardFisherYatesShuffle(subset, engine);
    subset.resize(k);
    return subset;
}

FeatureBaggingFn makeFeatureBaggingFraction(double fraction) {
    return [fraction](std::span<const std::uint64_t> candidates, Mt19937_64& engine) {
        if (candidates.empty()) {
            return std::vector<std::uint64_t>{};
        }
        // The negated test also rejects a NaN fraction.
        if (!(fraction > 0.0 && fraction <= 1.0)) {
            throw std::invalid_argument("feature bagging fraction must satisfy 0 < c <= 1");
        }
        const std::uint64_t n = candidates.size();
        // Example: 10 candidates at 0.35 gives floor(3.5) = 3, and at 0.05 gives 0, which is
        // raised to 1.
        auto k = static_cast<std::uint64_t>(std::floor(static_cast<double>(n) * fraction));
        k = std::max<std::uint64_t>(std::min(k, n), 1);
        return sampleFeatureSubset(candidates, engine, k);
    };
}

FeatureBaggingFn makeFeatureBaggingLog2() {
    return [](std::span<const std::uint64_t> candidates, Mt19937_64& engine) {
        if (candidates.empty()) {
            return std::vector<std::uint64_t>{};
        }
        const double n = static_cast<double>(candidates.size());
        // Example: 10 candidates give floor(3.32) = 3; a single candidate gives log2(1) = 0,
        // raised to 1, which equals n, so no draws are made.
        auto k = static_cast<std::uint64_t>(std::floor(std::log2(n)));
        k = std::max<std::uint64_t>(k, 1);
        return sampleFeatureSubset(candidates, engine, k);
    };
}

FeatureBaggingFn makeFeatureBaggingSqrt() {
    return [](std::span<const std::uint64_t> candidates, Mt19937_64& engine) {
        if (candidates.empty()) {
            return std::vector<std::uint64_t>{};
        }
        const double n = static_cast<double>(candidates.size());
        // Example: 10 candidates give floor(3.16) = 3, and 16 give 4.
        auto k = static_cast<std::uint64_t>(std::floor(std::sqrt(n)));
        k = std::max<std::uint64_t>(k, 1);
        return sampleFeatureSubset(candidates, engine, k);
    };
}

FeatureBaggingFn makeFeatureBaggingCap(std::uint64_t cap) {
    return [cap](std::span<const std::uint64_t> candidates, Mt19937_64& engine) {
        if (candidates.empty()) {
            return std::vector<std::uint64_t>{};
        }
        const std::uint64_t n = candidates.size();
        // A cap of 0 still selects one feature, and a cap of at least n returns every candidate
        // without drawing.
        const std::uint64_t k = std::max<std::uint64_t>(std::min(n, cap), 1);
        return sampleFeatureSubset(candidates, engine, k);
    };
}

}  // namespace mrv
