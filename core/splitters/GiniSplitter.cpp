/*
 * Scores classification splits by Gini impurity of the class counts; partitionImpurity throws, via
 * partitionStats, for an uncached interval.
 */
#include "core/splitters/GiniSplitter.hpp"

#include "core/maths/Impurity.hpp"
#include "core/maths/ImpurityKernels.hpp"

namespace mrv {

double GiniSplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double GiniSplitter::impurity(const Statistics& stats, std::uint64_t /*start*/, std::uint64_t /*end*/) const {
    return giniOfClassCounts(stats);
}

bool GiniSplitter::findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) {
    // Unlike the entropy sweep, this passes true and scores both sides' lanes in one giniPair
    // call.
    return sweepClassCounts<true>(
        node, minLeafSize, [](double acc, const auto& counts) { return inlined::addGini(acc, counts); },
        [](const auto& lanes) { return inlined::giniPair(lanes); });
}

}  // namespace mrv
