// The weighted mean a regression leaf keeps. Under non-negative weights a weighted mean lies
// within the range of the targets it summarises; the quotient of two rounded sums can still land
// an ulp outside it (a pure leaf of uneven weights), so the quotient is held to that range.
#pragma once

#include <limits>

namespace mrv {

// The range of the targets of positive weight seen so far, and whether any weight was negative
// (then a "mean" need not lie within the range and is left as it is). NaN targets and weights
// are not in the range; they make the sums NaN anyway.
struct TargetRange {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool negativeWeight = false;

    void include(double target, double weight) {
        if (weight < 0.0) negativeWeight = true;
        if (!(weight > 0.0)) return;
        if (target < lo) lo = target;
        if (target > hi) hi = target;
    }
};

// s1 / weight, 0 when the weight is not positive, held within the range of positive weight.
inline double weightedMeanWithin(double s1, double weight, const TargetRange& range) {
    if (!(weight > 0.0)) return 0.0;
    const double mean = s1 / weight;
    if (range.negativeWeight) return mean;
    if (mean < range.lo) return range.lo;
    if (mean > range.hi) return range.hi;
    return mean;
}

}  // namespace mrv
