#include "core/splitters/GiniSplitter.hpp"

#include "core/maths/Impurity.hpp"
#include "core/splitters/SweepImpurity.hpp"

namespace mrv {

double GiniSplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double GiniSplitter::impurity(const Statistics& stats, std::uint64_t /*start*/, std::uint64_t /*end*/) const {
    return giniOfClassCounts(stats);
}

bool GiniSplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    return sweepBestSplit(
        node, minLeafSize, partitionStats(node), noSamples,
        [this](Statistics& from, Statistics& to, std::uint64_t i) { moveClassSample(from, to, i); },
        [](const Statistics& stats, std::uint64_t, std::uint64_t) { return sweep::gini(stats); });
}

}  // namespace mrv
