// The impurity formulas, inline so that the hot loops (the threshold sweep and the coordinate
// descent) evaluate them without a call per step. Scores from different parts of the library
// are compared under 2^-52 with ties broken by order, so every caller, Impurity.cpp included,
// goes through these same operations in this same order. The per-output steps take any range
// of doubles, so that a sweep can keep a histogram in a fixed-size array.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/maths/DoublePair.hpp"

namespace mrv::inlined {

// acc plus one output's term of giniOfClassCounts.
template <typename Counts>
inline double addGini(double acc, const Counts& counts) {
    if (counts.empty()) return acc;
    double sum = 0.0;
    for (double c : counts) sum += c;
    if (!(sum > 0.0)) return acc;
    double t = 0.0;
    for (double c : counts) t += (c / sum) * (c / sum);
    acc += 1.0 - t;
    return acc;
}

// acc less one output's terms of entropyOfClassCounts.
template <typename Counts>
inline double addEntropy(double acc, const Counts& counts) {
    if (counts.empty()) return acc;
    double sum = 0.0;
    for (double c : counts) sum += c;
    if (!(sum > 0.0)) return acc;
    for (double c : counts) {
        if (c > 0.0) {
            const double p = c / sum;
            acc -= std::log2(p) * p;
        }
    }
    return acc;
}

// giniOfClassCounts of every output.
inline double gini(const std::vector<std::vector<double>>& classCounts) {
    double acc = 0.0;
    for (const auto& counts : classCounts) acc = addGini(acc, counts);
    return acc;
}

// entropyOfClassCounts of every output.
inline double entropy(const std::vector<std::vector<double>>& classCounts) {
    double acc = 0.0;
    for (const auto& counts : classCounts) acc = addEntropy(acc, counts);
    return acc;
}

// acc plus one output's term of varianceFromSums, for a positive total weight.
template <typename Sums>
inline double addVariance(double acc, const Sums& entry, double totalWeight) {
    if (entry.size() < 2) return acc;
    const double s1 = entry[0];
    const double s2 = entry[1];
    const double m = s1 / totalWeight;
    acc += ((s2 - (m + m) * s1) + (m * totalWeight) * m) / totalWeight;
    return acc;
}

// varianceFromSums of every output.
inline double variance(const std::vector<std::vector<double>>& sums, double totalWeight) {
    if (totalWeight <= 0.0) return 0.0;
    double acc = 0.0;
    for (const auto& entry : sums) acc = addVariance(acc, entry, totalWeight);
    return acc;
}

// addGini(0.0, ·) of two histograms at once: counts[c] holds class c of the histogram of each
// lane.
template <std::size_t K>
inline DoublePair giniPair(const DoublePair (&counts)[K]) {
    const DoublePair zero = {0.0, 0.0};
    const DoublePair one = {1.0, 1.0};
    DoublePair sum = zero;
    for (std::size_t c = 0; c < K; ++c) sum += counts[c];
    DoublePair t = zero;
    for (std::size_t c = 0; c < K; ++c) {
        const DoublePair share = counts[c] / sum;
        t += share * share;
    }
    const DoublePair gini = zero + (one - t);
    return sum > zero ? gini : zero;
}

// The one-output variance of two intervals at once (lane by lane: their sums Σw·y and Σw·y² and
// their weights), 0 where the weight is not positive, as a sweep over one output computes it.
inline DoublePair variancePair(DoublePair s1, DoublePair s2, DoublePair weight) {
    const DoublePair zero = {0.0, 0.0};
    const DoublePair m = s1 / weight;
    const DoublePair variance = zero + ((s2 - (m + m) * s1) + (m * weight) * m) / weight;
    return weight <= zero ? zero : variance;
}

}  // namespace mrv::inlined
