#include "core/splitters/GiniSplitter.hpp"

#include "core/maths/Impurity.hpp"

namespace mrv {

double GiniSplitter::partitionImpurity(const UnivariateSplitCandidate& candidate) const {
    return impurity(partitionStats(candidate), candidate.start, candidate.end);
}

double GiniSplitter::impurity(const Statistics& stats, std::uint64_t /*start*/, std::uint64_t /*end*/) const {
    return giniOfClassCounts(stats);
}

}  // namespace mrv
