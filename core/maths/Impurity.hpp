// Node impurities from per-output statistics. Scores from different parts of the library are
// compared under 2^-52, so each formula keeps one fixed order of floating-point operations.
#pragma once

#include <vector>

namespace mrv {

// One entry per output: a class-weight histogram (classification) or {s1 = Σw·y, s2 = Σw·y²}.
using OutputStats = std::vector<std::vector<double>>;

// Entropy in bits, summed over outputs; outputs whose counts do not sum above 0 add nothing.
double entropyOfClassCounts(const OutputStats& classCounts);

// Gini impurity summed over outputs; outputs whose counts do not sum above 0 add nothing.
double giniOfClassCounts(const OutputStats& classCounts);

// Weighted variance summed over outputs from the sums {s1, s2} and the total weight; 0 when the
// total weight is not positive. Entries with fewer than two sums are skipped.
double varianceFromSums(const OutputStats& sums, double totalWeight);

}  // namespace mrv
