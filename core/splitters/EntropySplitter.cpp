/*
 * Scores classification splits by the entropy of class counts, ignoring interval bounds.
 * partitionImpurity reads cached statistics through partitionStats, which throws for an uncached
 * interval. findBestSplit gives sweepClassCounts an inline entropy accumulator and a two-lane
 * callback.
 */
#include "core/splitters/EntropySplitter.hpp"

#include <array>
#include <cstddef>
#include <type_traits>

#include "core/maths/Impurity.hpp"
#include "core/maths/ImpurityKernels.hpp"

namespace mrv {

double EntropySplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double EntropySplitter::impurity(const Statistics& stats, std::uint64_t /*start*/, std::uint64_t /*end*/) const {
    return entropyOfClassCounts(stats);
}

bool EntropySplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    // The logarithm has no two-lane form that rounds like the scalar one: one side at a time.
    return sweepClassCounts(
        node, minLeafSize, [](double acc, const auto& counts) { return inlined::addEntropy(acc, counts); },
        [](const auto& lanes) {
            // K, the lanes array's extent, sizes both per-side arrays at compile time.
            constexpr std::size_t K = std::extent_v<std::remove_reference_t<decltype(lanes)>>;
            std::array<double, K> left;
            std::array<double, K> right;
            for (std::size_t c = 0; c < K; ++c) {
                left[c] = lanes[c][0];
                right[c] = lanes[c][1];
            }
            // Each side's entropy is summed from 0.0, one side after the other.
            return DoublePair{inlined::addEntropy(0.0, left), inlined::addEntropy(0.0, right)};
        });
}

}  // namespace mrv
