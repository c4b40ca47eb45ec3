#include "core/splitters/EntropySplitter.hpp"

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
    return sweepClassCounts(node, minLeafSize,
                            [](double acc, const auto& counts) { return inlined::addEntropy(acc, counts); });
}

}  // namespace mrv
