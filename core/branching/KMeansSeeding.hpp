// Seeding of a bin-to-branch map by weighted k-means over the bins' normalised statistics, so
// that coordinate descent starts from bins grouped by the shape of their class histograms.
#pragma once

#include <cstdint>
#include <vector>

#include "core/discretizers/BinStatsView.hpp"
#include "core/maths/MersenneTwister64.hpp"

namespace mrv {

// The points k-means seeding groups, one per bin: its per-output statistics concatenated in
// output order, padded with zeros to the longest bin's (the width), and divided by their sum (a
// row summing to 0 or less becomes uniform 1/width); and their weights: max(weight, 1) with NaN
// taken as 1, bins beyond the end of `binWeights` weighing their sample count. The points lie
// one after another in one array: a grown-out router has about a bin per sample.
struct KMeansSeedPoints {
    std::vector<double> values;  // count points of width values
    std::vector<double> weights;
    std::uint64_t width = 0;
    std::uint64_t count = 0;

    const double* point(std::uint64_t b) const { return values.data() + b * width; }
};

// std::out_of_range when a bin beyond the end of binWeights has no sample count.
KMeansSeedPoints seedPointsFromBinStatistics(BinStatsView binStats,
                                             const std::vector<std::uint64_t>& binSampleCounts,
                                             const std::vector<double>& binWeights);

// Writes one group index per point into `map` (resized to the number of points). Every point
// must have the same number of columns. Draws boundedDraw(n) once per reseeded empty group.
void weightedKMeans(const std::vector<std::vector<double>>& points, const std::vector<double>& weights,
                    std::uint64_t k, Mt19937_64& rng, std::vector<std::uint64_t>& map);

// The same over n points of `width` columns stored one after another.
void weightedKMeans(const double* points, std::uint64_t n, std::uint64_t width, const std::vector<double>& weights,
                    std::uint64_t k, Mt19937_64& rng, std::vector<std::uint64_t>& map);

// weightedKMeans over the seed points into k groups.
void seedAssignmentByKMeans(std::uint64_t k, const KMeansSeedPoints& points, Mt19937_64& rng,
                            std::vector<std::uint64_t>& map);

}  // namespace mrv
