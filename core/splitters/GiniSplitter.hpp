// Gini impurity of the class histograms, summed over outputs.
#pragma once

#include <cstdint>

#include "core/splitters/ClassificationSplitter.hpp"

namespace mrv {

class GiniSplitter : public ClassificationSplitter {
public:
    using ClassificationSplitter::ClassificationSplitter;

    double partitionImpurity(const UnivariateSplitCandidate& candidate) const override;
    // The interval bounds are not needed: the histograms say everything.
    // Final: findBestSplit evaluates the same formula inline.
    double impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const final;
    // The shared sweep with this criterion's impurity and move inlined.
    bool findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) override;
};

}  // namespace mrv
