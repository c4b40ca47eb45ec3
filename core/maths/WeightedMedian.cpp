/*
 * Computes the weighted median of float values and the weighted mean absolute deviation about it.
 * weightedMedian sorts indices with NaN last, gathers sorted copies and hands them to
 * weightedMedianSorted. weightedMedianSorted sums the weights and the value·weight products in
 * double, walks forward until the running weight passes half the total, and takes the deviation
 * from those prefix sums without a second pass.
 */
#include "core/maths/WeightedMedian.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

WeightedMedianResult weightedMedianSorted(std::span<const float> v, std::span<const float> w) {
    const std::size_t n = v.size();
    if (n == 0 || w.size() != n) return {0.0, 0.0, 0.0};

    double total_weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (w[i] < 0.0f) return {0.0, 0.0, 0.0};
        total_weight += static_cast<double>(w[i]);
    }
    if (total_weight <= 0.0) return {0.0, 0.0, total_weight};

    const double half = total_weight * 0.5;
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += static_cast<double>(v[i]) * static_cast<double>(w[i]);

    // a: weight before element k; b: Σ v·w before element k.
    double a = 0.0;
    double b = 0.0;
    std::size_t k = n;
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = static_cast<double>(w[i]);
        if (a + wi > half) {
            k = i;
            break;
        }
        a += wi;
        b += static_cast<double>(v[i]) * wi;
    }
    if (k == n) {  // only when the total weight is not finite
        k = n - 1;
        a = total_weight - static_cast<double>(w[k]);
        b = total - static_cast<double>(v[k]) * static_cast<double>(w[k]);
    }

    double d = static_cast<double>(v[k]);
    if (k > 0 && std::fabs(a - half) <= 1e-12) d = (static_cast<double>(v[k - 1]) + d) * 0.5;

    // In sorted order, elements from k on are at least d and earlier ones at most d, so upper is Σ
    // w·(v − d) over the tail and lower is Σ w·(d − v) over the head; their sum is Σ w·|v − d|.
    const double upper = (total - b) - (total_weight - a) * d;
    const double lower = d * a - b;
    return {d, (upper + lower) / total_weight, total_weight};
}

WeightedMedianResult weightedMedian(std::span<const float> v, std::span<const float> w) {
    const std::size_t n = v.size();
    if (n == 0 || w.size() != n) return {0.0, 0.0, 0.0};

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return NanLastLess{}(v[i], v[j]); });

    std::vector<float> sortedValues(n);
    std::vector<float> sortedWeights(n);
    for (std::size_t i = 0; i < n; ++i) {
        sortedValues[i] = v[order[i]];
        sortedWeights[i] = w[order[i]];
    }
    return weightedMedianSorted(sortedValues, sortedWeights);
}

}  // namespace mrv
