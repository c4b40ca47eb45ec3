#include "core/branching/CoordinateDescent.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "core/maths/RandomDraw.hpp"

namespace mrv {

namespace {

constexpr double kAcceptTolerance = 1e-10;

// Keeps the descended map, or puts the seeded one back with a fresh assignment over it.
void descendAndKeepIfNoWorse(std::uint64_t k, std::vector<std::uint64_t>& map,
                             std::unique_ptr<BranchAssignment>& assignment, const BranchAssignmentBuilder& rebuild,
                             std::mt19937_64& rng, const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    const std::vector<std::uint64_t> snapshot = map;
    const double before = assignment->objective();
    runCoordinateDescent(k, *assignment, rng, cdParams.maxIters, cdParams.patience, lastBinIsMissing);
    const double after = assignment->objective();
    if (std::isfinite(after) && after <= before + kAcceptTolerance) return;
    map = snapshot;  // in place: the rebuilt assignment refers to the same vector
    assignment = rebuild();
}

}  // namespace

void runCoordinateDescent(std::uint64_t k, BranchAssignment& assignment, std::mt19937_64& rng,
                          std::uint64_t maxIters, std::uint64_t patience, bool lastBinIsMissing) {
    if (k != assignment.numPartitions) {
        throw std::invalid_argument("runCoordinateDescent: k must equal the assignment's number of partitions");
    }
    std::vector<std::uint64_t>& map = assignment.assignments;
    const std::size_t n = map.size();
    if (n <= 1) return;

    const std::size_t missingBin = n - 1;
    if (lastBinIsMissing) assignment.removeLeaf(missingBin);
    const std::size_t movable = lastBinIsMissing ? n - 1 : n;

    std::vector<std::uint64_t> order(movable);
    std::uint64_t stall = 0;
    std::uint64_t passes = 0;
    while (maxIters > 0) {
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        forwardFisherYatesShuffle(order, rng);

        bool moved = false;
        for (const std::uint64_t b : order) {
            double ref = assignment.objective();
            const std::uint64_t cur = map[b];
            std::uint64_t best = cur;
            assignment.removeLeaf(b);
            for (std::uint64_t p = 0; p < k; ++p) {
                if (p == cur) continue;
                assignment.assign(b, p);
                const double c = assignment.objective();
                assignment.removeLeaf(b);
                if (ref > c) {
                    ref = c;
                    best = p;
                    moved = true;
                }
            }
            assignment.assign(b, best);
        }

        stall = moved ? 0 : stall + 1;
        if (stall >= patience) break;
        ++passes;
        if (passes >= maxIters) break;
    }

    if (lastBinIsMissing) {
        // Start from the largest branch so that a missing bin that changes nothing joins the
        // branch most samples take.
        const auto& counts = assignment.partitionSampleCounts;
        auto best = static_cast<std::uint64_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
        assignment.assign(missingBin, best);
        double ref = assignment.objective();
        assignment.removeLeaf(missingBin);
        for (std::uint64_t p = 0; p < k; ++p) {
            assignment.assign(missingBin, p);
            const double c = assignment.objective();
            assignment.removeLeaf(missingBin);
            if (ref > c) {
                ref = c;
                best = p;
            }
        }
        assignment.assign(missingBin, best);
    }
}

bool absoluteErrorDescentEnabled() {
    const char* value = std::getenv("QUENTARO_MAE_CD");
    if (value == nullptr) return false;
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0 || std::strcmp(value, "TRUE") == 0 ||
           std::strcmp(value, "yes") == 0;
}

void refineAssignment(LearningCriterion criterion, std::uint64_t k, std::vector<std::uint64_t>& map,
                      std::unique_ptr<BranchAssignment>& assignment, const BranchAssignmentBuilder& rebuild,
                      std::mt19937_64& rng, const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    if (k == map.size() || criterion == LearningCriterion::AbsoluteError) return;
    descendAndKeepIfNoWorse(k, map, assignment, rebuild, rng, cdParams, lastBinIsMissing);
}

void refineAbsoluteErrorAssignment(std::uint64_t k, std::vector<std::uint64_t>& map,
                                   std::unique_ptr<BranchAssignment>& assignment,
                                   const BranchAssignmentBuilder& rebuild, std::mt19937_64& rng,
                                   const CoordinateDescentParams& cdParams, bool lastBinIsMissing) {
    if (k == map.size()) return;
    if (!absoluteErrorDescentEnabled()) return;
    descendAndKeepIfNoWorse(k, map, assignment, rebuild, rng, cdParams, lastBinIsMissing);
}

}  // namespace mrv
