#include "core/branching/KMeansSeeding.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "core/maths/RandomDraw.hpp"

namespace mrv {

namespace {

constexpr int kMaxRounds = 50;
constexpr double kEmptyGroupWeight = 1e-12;

}  // namespace

FlattenedBinRows flattenBinStatistics(const std::vector<std::vector<std::vector<double>>>& binStats) {
    FlattenedBinRows flat;
    flat.rows.resize(binStats.size());
    for (std::size_t b = 0; b < binStats.size(); ++b) {
        std::vector<double>& row = flat.rows[b];
        for (const std::vector<double>& output : binStats[b]) {
            row.insert(row.end(), output.begin(), output.end());
        }
        flat.width = std::max<std::uint64_t>(flat.width, row.size());
    }
    for (std::vector<double>& row : flat.rows) {
        row.resize(static_cast<std::size_t>(flat.width), 0.0);
    }
    return flat;
}

void weightedKMeans(const std::vector<std::vector<double>>& points, const std::vector<double>& weights,
                    std::uint64_t k, std::mt19937_64& rng, std::vector<std::uint64_t>& map) {
    const std::size_t n = points.size();
    map.assign(n, 0);
    if (n == 0 || k == 0) return;
    if (n < k) {
        for (std::size_t b = 0; b < n; ++b) map[b] = b;
        return;
    }
    const std::size_t groups = static_cast<std::size_t>(k);
    const std::size_t width = points[0].size();
    for (const std::vector<double>& point : points) {
        if (point.size() != width) {
            throw std::invalid_argument("weightedKMeans: points must all have the same number of columns");
        }
    }
    if (weights.size() < n) throw std::invalid_argument("weightedKMeans: one weight per point required");

    std::vector<std::vector<double>> centroids(groups);
    for (std::size_t c = 0; c < groups; ++c) {
        // c * n can exceed 64 bits for huge n; the quotient is below n.
        const auto start = static_cast<std::size_t>(static_cast<unsigned __int128>(c) * n / groups);
        centroids[c] = points[start];
    }
    std::vector<double> groupWeights(groups, 0.0);

    for (int round = 0; round < kMaxRounds; ++round) {
        bool changed = false;
        for (std::size_t b = 0; b < n; ++b) {
            const std::vector<double>& point = points[b];
            double bestDistance = std::numeric_limits<double>::infinity();
            std::uint64_t bestGroup = 0;
            for (std::size_t c = 0; c < groups; ++c) {
                const std::vector<double>& centroid = centroids[c];
                double distance = 0.0;
                for (std::size_t j = 0; j < width; ++j) {
                    const double diff = point[j] - centroid[j];
                    distance += diff * diff;
                }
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

        for (std::size_t c = 0; c < groups; ++c) {
            centroids[c].assign(width, 0.0);
            groupWeights[c] = 0.0;
        }
        for (std::size_t b = 0; b < n; ++b) {
            const std::size_t g = static_cast<std::size_t>(map[b]);
            const double w = weights[b];
            for (std::size_t j = 0; j < width; ++j) centroids[g][j] += points[b][j] * w;
            groupWeights[g] += w;
        }
        for (std::size_t c = 0; c < groups; ++c) {
            if (groupWeights[c] > kEmptyGroupWeight) {
                for (std::size_t j = 0; j < width; ++j) centroids[c][j] /= groupWeights[c];
            } else {
                centroids[c] = points[static_cast<std::size_t>(boundedDraw(rng, n))];
            }
        }

        if (!changed && round > 0) break;
    }
}

void seedAssignmentByKMeans(std::uint64_t k, std::uint64_t n, std::uint64_t width,
                            const std::vector<std::vector<double>>& rows,
                            const std::vector<std::uint64_t>& binSampleCounts,
                            const std::vector<double>& binWeights, std::mt19937_64& rng,
                            std::vector<std::uint64_t>& map) {
    const std::size_t numPoints = static_cast<std::size_t>(n);
    const std::size_t columns = static_cast<std::size_t>(width);
    std::vector<std::vector<double>> points(numPoints);
    std::vector<double> weights(numPoints);
    for (std::size_t b = 0; b < numPoints; ++b) {
        const std::vector<double>& row = rows.at(b);
        std::vector<double>& point = points[b];
        point.resize(columns);
        double sum = 0.0;
        for (std::size_t j = 0; j < columns; ++j) sum += row.at(j);
        // Written as "<= 0" so that a NaN sum divides through and poisons the point, while an
        // empty or all-zero row sits at the centre of the simplex.
        if (sum <= 0.0) {
            const double uniform = 1.0 / static_cast<double>(width);
            std::fill(point.begin(), point.end(), uniform);
        } else {
            for (std::size_t j = 0; j < columns; ++j) point[j] = row[j] / sum;
        }

        const double w = b < binWeights.size() ? binWeights[b] : static_cast<double>(binSampleCounts.at(b));
        weights[b] = std::isnan(w) ? 1.0 : std::max(w, 1.0);
    }
    weightedKMeans(points, weights, k, rng, map);
}

}  // namespace mrv
