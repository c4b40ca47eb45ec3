// Weighted median and weighted mean absolute deviation of a list of float values.
#pragma once

#include <span>

namespace mrv {

struct WeightedMedianResult {
    double median;
    double meanAbsoluteDeviation;  // Σ w·|v − median| / Σ w
    double totalWeight;
};

// Sorts a copy of the values (NaN last) and calls weightedMedianSorted. Empty or mismatched
// input gives all zeros.
WeightedMedianResult weightedMedian(std::span<const float> values, std::span<const float> weights);

// For values already in ascending order. When the weight before the median element equals half
// the total within 1e-12, the median is the mean of that element and the previous element of
// the sequence, whatever the previous element's weight. Any negative weight gives all zeros.
WeightedMedianResult weightedMedianSorted(std::span<const float> values, std::span<const float> weights);

}  // namespace mrv
