// One node of a univariate discretizer's interval tree: a contiguous range [start, end] of the
// samples sorted by one feature, together with the best threshold split found for it.
#pragma once

#include <cstdint>
#include <type_traits>

namespace mrv {

// A flat record of nineteen eight-byte fields; the growth loop copies it by value.
struct UnivariateSplitCandidate {
    std::uint64_t depth = 0;  // 0 for the root
    std::uint64_t start = 0;  // first sorted position
    std::uint64_t end = 0;    // last sorted position, inclusive
    std::uint64_t count = 0;  // end − start + 1
    double weight = 0.0;
    double impurity = 0.0;
    double gain = 0.0;       // of the best split; 0 until one is found
    double threshold = 0.0;  // of the best split; 0 until one is found
    // Upper edge on the feature axis: +infinity for the root, the parent's threshold for a left
    // child and the parent's upper bound for a right child.
    double upperBound = 0.0;
    std::uint64_t leftStart = 0;
    std::uint64_t leftEnd = 0;
    std::uint64_t rightStart = 0;
    std::uint64_t rightEnd = 0;
    std::uint64_t leftCount = 0;
    std::uint64_t rightCount = 0;
    double leftWeight = 0.0;   // summed over the left side's samples in sorted order
    double rightWeight = 0.0;  // the difference of prefix sums the sweep scored with
    double leftImpurity = 0.0;
    double rightImpurity = 0.0;
};

static_assert(sizeof(UnivariateSplitCandidate) == 19 * 8);
static_assert(std::is_standard_layout_v<UnivariateSplitCandidate>);
static_assert(std::is_trivially_copyable_v<UnivariateSplitCandidate>);

}  // namespace mrv
