/*
 * Out-of-line entry points that forward to the inline kernels, so callers share their exact
 * floating-point operation order.
 */
#include "core/maths/Impurity.hpp"

#include "core/maths/ImpurityKernels.hpp"

namespace mrv {

double entropyOfClassCounts(const OutputStats& classCounts) { return inlined::entropy(classCounts); }

double giniOfClassCounts(const OutputStats& classCounts) { return inlined::gini(classCounts); }

double varianceFromSums(const OutputStats& sums, double totalWeight) { return inlined::variance(sums, totalWeight); }

}  // namespace mrv
