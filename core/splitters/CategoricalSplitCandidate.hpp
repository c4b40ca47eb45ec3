// One node of a categorical discretizer's chain: a list of samples, the category columns still
// open at it, and the best one-category-versus-rest split found for it.
#pragma once

#include <cstdint>
#include <vector>

namespace mrv {

// Field order is shared with other extension modules built from these headers.
struct CategoricalSplitCandidate {
    std::uint64_t depth = 0;   // 0 for the root
    std::uint64_t nodeId = 0;  // index into the discretizer's node table, set by its growth
    std::vector<std::uint64_t> samples;           // in the order inherited from the parent
    std::vector<std::uint64_t> remainingColumns;  // rows of X still open, in category order
    std::uint64_t count = 0;
    double weight = 0.0;
    double impurity = 0.0;
    double gain = 0.0;  // of the best split; 0 until one is found
    std::uint64_t splitColumn = 0;
    std::vector<std::uint64_t> yesSamples;  // best split, samples with the category
    std::vector<std::uint64_t> noSamples;   // best split, the others
    bool done = false;                      // a yes child: final, never split
};

}  // namespace mrv
