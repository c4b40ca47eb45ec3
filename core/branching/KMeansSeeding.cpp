/*
 * Turns per-bin statistics into weighted, normalised points and groups them with weighted
 * Lloyd-style k-means to seed a bin-to-branch map. seedPointsFromBinStatistics lays the points out
 * one after another; seedAssignmentByKMeans hands that array to the pointer overload of
 * weightedKMeans, and the vector overload flattens nested points into the same layout first. The
 * starting centroids are picked by index, so rng is read only when a group's weight falls to about
 * zero and its centroid is reseeded.
 */
#include "core/branching/KMeansSeeding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <stdexcept>

#include "core/maths/RandomDraw.hpp"

namespace mrv {

namespace {

// Caps the assignment rounds; whatever map the last round wrote is returned even if points were
// still moving.
constexpr int kMaxRounds = 50;
// A group whose summed weight is at or below this counts as empty; with seed-point weights of at
// least 1, only a group with no points falls below it.
constexpr double kEmptyGroupWeight = 1e-12;

}  // namespace

KMeansSeedPoints seedPointsFromBinStatistics(BinStatsView binStats,
                                             const std::vector<std::uint64_t>& binSampleCounts,
                                             const std::vector<double>& binWeights) {
    KMeansSeedPoints points;
    points.count = binStats.size();
    for (std::size_t b = 0; b < binStats.size(); ++b) {
        std::uint64_t length = 0;
        // The width is the longest concatenation over all bins, so a bin with fewer outputs or
        // classes is padded on the right; for example, two outputs of 3 classes give 6 columns.
        for (std::size_t o = 0; o < binStats.outputCount(b); ++o) length += binStats.entries(b, o).size();
        points.width = std::max<std::uint64_t>(points.width, length);
    }
    const std::size_t columns = static_cast<std::size_t>(points.width);
    points.values.resize(binStats.size() * columns);
    points.weights.resize(binStats.size());
    // One bin's padded row at a time.
    std::vector<double> row(columns);
    for (std::size_t b = 0; b < binStats.size(); ++b) {
        // Clears values a longer previous bin left past this bin's end.
        std::fill(row.begin(), row.end(), 0.0);
        auto next = row.begin();
        for (std::size_t o = 0; o < binStats.outputCount(b); ++o) {
            const std::span<const double> output = binStats.entries(b, o);
            next = std::copy(output.begin(), output.end(), next);
        }
        double* point = points.values.data() + b * columns;
        double sum = 0.0;
        for (std::size_t j = 0; j < columns; ++j) sum += row[j];
        // Written as "<= 0" so that a NaN sum divides through and poisons the point, while an
        // empty or all-zero row sits at the centre of the simplex.
        if (sum <= 0.0) {
            // For example, a width of 4 gives 0.25 in every column; with width 0 the row is empty
            // and nothing is written.
            const double uniform = 1.0 / static_cast<double>(points.width);
            std::fill(point, point + columns, uniform);
        } else {
            // The whole concatenated row is normalised together, not per output: {2, 6, 0} sums to
            // 8 and becomes {0.25, 0.75, 0}.
            for (std::size_t j = 0; j < columns; ++j) point[j] = row[j] / sum;
        }

        // Uses the bin's weight when binWeights covers it, otherwise its sample count, where at()
        // throws for a missing count.
        const double w = b < binWeights.size() ? binWeights[b] : static_cast<double>(binSampleCounts.at(b));
        // The floor of 1 keeps every point pulling on its centroid: 0.3 becomes 1 and 7.5 stays
        // 7.5.
        points.weights[b] = std::isnan(w) ? 1.0 : std::max(w, 1.0);
    }
    return points;
}

void weightedKMeans(const std::vector<std::vector<double>>& points, const std::vector<double>& weights,
                    std::uint64_t k, Mt19937_64& rng, std::vector<std::uint64_t>& map) {
    const std::size_t n = points.size();
    const std::size_t width = n == 0 ? 0 : points[0].size();
    // Columns are compared only when clustering will run; for k of 0 or fewer points than groups
    // the map is written without looking at the points.
    if (n >= k && k != 0) {
        for (const std::vector<double>& point : points) {
            if (point.size() != width) {
                throw std::invalid_argument("weightedKMeans: points must all have the same number of columns");
            }
        }
    }
    std::vector<double> flat;
    flat.reserve(n * width);
    for (const std::vector<double>& point : points) flat.insert(flat.end(), point.begin(), point.end());
    weightedKMeans(flat.data(), n, width, weights, k, rng, map);
}

void weightedKMeans(const double* points, std::uint64_t numPoints, std::uint64_t numColumns,
                    const std::vector<double>& weights, std::uint64_t k, Mt19937_64& rng,
                    std::vector<std::uint64_t>& map) {
    const std::size_t n = static_cast<std::size_t>(numPoints);
    // Every point starts in group 0, so in round 0 a point that stays nearest group 0 does not
    // count as a change.
    map.assign(n, 0);
    if (n == 0 || k == 0) return;
    // With fewer points than groups each point gets its own group and the higher groups stay
    // empty: n = 3, k = 5 gives {0, 1, 2}.
    if (n < k) {
        for (std::size_t b = 0; b < n; ++b) map[b] = b;
        return;
    }
    const std::size_t groups = static_cast<std::size_t>(k);
    const std::size_t width = static_cast<std::size_t>(numColumns);
    // Weights are checked only once clustering will run, after the early returns.
    if (weights.size() < n) throw std::invalid_argument("weightedKMeans: one weight per point required");
    const auto point = [points, width](std::size_t b) { return points + b * width; };

    // Group c's centroid is centroids[c * width .. (c + 1) * width).
    std::vector<double> centroids(groups * width);
    const auto setCentroid = [&](std::size_t c, const double* source) {
        std::copy(source, source + width, centroids.begin() + static_cast<std::ptrdiff_t>(c * width));
    };
    // Starting centroids are points spread evenly by index, c·n/k: n = 10 and k = 3 pick points 0,
    // 3 and 6.
    for (std::size_t c = 0; c < groups; ++c) {
        // c * n can exceed 64 bits for huge n; the quotient is below n.
        const auto start = static_cast<std::size_t>(static_cast<unsigned __int128>(c) * n / groups);
        setCentroid(c, point(start));
    }
    std::vector<double> groupWeights(groups, 0.0);

    for (int round = 0; round < kMaxRounds; ++round) {
        bool changed = false;
        for (std::size_t b = 0; b < n; ++b) {
            const double* p = point(b);
            double bestDistance = std::numeric_limits<double>::infinity();
            std::uint64_t bestGroup = 0;
            for (std::size_t c = 0; c < groups; ++c) {
                const double* centroid = centroids.data() + c * width;
                double distance = 0.0;
                for (std::size_t j = 0; j < width; ++j) {
                    const double diff = p[j] - centroid[j];
                    distance += diff * diff;
                }
                // The strict comparison sends a tie to the lower group index.
                if (distance < bestDistance) {
                    bestDistance = distance;
                    bestGroup = c;
                }
            }
            if (bestGroup != map[b]) {
                map[b] = bestGroup;
                changed = true;
            }
        }

        // Each centroid becomes the weighted mean of the points now in its group.
        std::fill(centroids.begin(), centroids.end(), 0.0);
        std::fill(groupWeights.begin(), groupWeights.end(), 0.0);
        for (std::size_t b = 0; b < n; ++b) {
            const std::size_t g = static_cast<std::size_t>(map[b]);
            const double w = weights[b];
            const double* p = point(b);
            double* centroid = centroids.data() + g * width;
            for (std::size_t j = 0; j < width; ++j) centroid[j] += p[j] * w;
            groupWeights[g] += w;
        }
        for (std::size_t c = 0; c < groups; ++c) {
            if (groupWeights[c] > kEmptyGroupWeight) {
                double* centroid = centroids.data() + c * width;
                for (std::size_t j = 0; j < width; ++j) centroid[j] /= groupWeights[c];
            } else {
                // An empty group restarts from a randomly drawn point, one draw per empty group
                // per round.
                setCentroid(c, point(static_cast<std::size_t>(boundedDraw(rng, n))));
            }
        }

        // Round 0 never stops the loop: if every point stayed nearest group 0, nothing changed,
        // yet the other groups were just reseeded and need a round to collect points.
        if (!changed && round > 0) break;
    }
}

void seedAssignmentByKMeans(std::uint64_t k, const KMeansSeedPoints& points, Mt19937_64& rng,
                            std::vector<std::uint64_t>& map) {
    weightedKMeans(points.values.data(), points.count, points.width, points.weights, k, rng, map);
}

}  // namespace mrv
