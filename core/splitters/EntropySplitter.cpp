#include "core/splitters/EntropySplitter.hpp"

#include "core/maths/Impurity.hpp"
#include "core/splitters/SweepImpurity.hpp"

namespace mrv {

double EntropySplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double EntropySplitter::impurity(const Statistics& stats, std::uint64_t /*start*/, std::uint64_t /*end*/) const {
    return entropyOfClassCounts(stats);
}

bool EntropySplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    return sweepBestSplit(
        node, minLeafSize, partitionStats(node), noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveClassSample(from, to, i); },
        [](const Statistics& stats, std::uint64_t, std::uint64_t) { return sweep::entropy(stats); });
}

}  // namespace mrv
