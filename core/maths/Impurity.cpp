#include "core/maths/Impurity.hpp"

#include <cmath>

namespace mrv {

double entropyOfClassCounts(const OutputStats& classCounts) {
    double acc = 0.0;
    for (const auto& counts : classCounts) {
        if (counts.empty()) continue;
        double sum = 0.0;
        for (double c : counts) sum += c;
        if (!(sum > 0.0)) continue;
        for (double c : counts) {
            if (c > 0.0) {
                const double p = c / sum;
                acc -= std::log2(p) * p;
            }
        }
    }
    return acc;
}

double giniOfClassCounts(const OutputStats& classCounts) {
    double acc = 0.0;
    for (const auto& counts : classCounts) {
        if (counts.empty()) continue;
        double sum = 0.0;
        for (double c : counts) sum += c;
        if (!(sum > 0.0)) continue;
        double t = 0.0;
        for (double c : counts) t += (c / sum) * (c / sum);
        acc += 1.0 - t;
    }
    return acc;
}

double varianceFromSums(const OutputStats& sums, double totalWeight) {
    if (totalWeight <= 0.0) return 0.0;
    double acc = 0.0;
    for (const auto& entry : sums) {
        if (entry.size() < 2) continue;
        const double s1 = entry[0];
        const double s2 = entry[1];
        const double m = s1 / totalWeight;
        acc += ((s2 - (m + m) * s1) + (m * totalWeight) * m) / totalWeight;
    }
    return acc;
}

}  // namespace mrv
