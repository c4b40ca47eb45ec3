// Seeding of a bin-to-branch map by weighted k-means over the bins' normalised statistics, so
// that coordinate descent starts from bins grouped by the shape of their class histograms.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace mrv {

// Per bin, its per-output statistics vectors concatenated in output order, every row padded with
// zeros to the longest (the width). The rows lie one after another in one array: a grown-out
// router has about a bin per sample.
struct FlattenedBinRows {
    std::vector<double> values;  // rowCount rows of width values
    std::uint64_t width = 0;
    std::uint64_t rowCount = 0;

    const double* row(std::uint64_t b) const { return values.data() + b * width; }
};

FlattenedBinRows flattenBinStatistics(const std::vector<std::vector<std::vector<double>>>& binStats);

// Writes one group index per point into `map` (resized to the number of points). Every point
// must have the same number of columns. Draws boundedDraw(n) once per reseeded empty group.
void weightedKMeans(const std::vector<std::vector<double>>& points, const std::vector<double>& weights,
                    std::uint64_t k, std::mt19937_64& rng, std::vector<std::uint64_t>& map);

// The same over n points of `width` columns stored one after another.
void weightedKMeans(const double* points, std::uint64_t n, std::uint64_t width, const std::vector<double>& weights,
                    std::uint64_t k, std::mt19937_64& rng, std::vector<std::uint64_t>& map);

// Points are the first n rows divided by their sums (a row summing to 0 or less becomes uniform
// 1/width); weights are max(weight, 1) with NaN taken as 1, and bins beyond the end of
// `binWeights` use their sample count. std::out_of_range when n exceeds the rows.
void seedAssignmentByKMeans(std::uint64_t k, std::uint64_t n, const FlattenedBinRows& rows,
                            const std::vector<std::uint64_t>& binSampleCounts,
                            const std::vector<double>& binWeights, std::mt19937_64& rng,
                            std::vector<std::uint64_t>& map);

}  // namespace mrv
