// Coordinate descent over a bin-to-branch map: bins are visited in a freshly shuffled order each
// pass and each moves to the branch that lowers the assignment's objective the most.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/branching/BranchAssignment.hpp"
#include "core/branching/GrowthParams.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/maths/MersenneTwister64.hpp"

namespace mrv {

// Rebuilds an assignment over the (restored) map with the arguments it was first built with.
using BranchAssignmentBuilder = std::function<std::unique_ptr<BranchAssignment>()>;

// Every pass draws one forward Fisher-Yates shuffle of the movable bins (nothing when at most
// one bin is movable), also in passes that move nothing. With lastBinIsMissing the last bin is
// held out of the passes and placed afterwards, even when maxIters is 0.
void runCoordinateDescent(std::uint64_t k, BranchAssignment& assignment, Mt19937_64& rng,
                          std::uint64_t maxIters, std::uint64_t patience, bool lastBinIsMissing);

// Descends from the seeded map (Entropy, Gini, SquaredError; a no-op under AbsoluteError and
// when k equals the bin count) and keeps the result only when its objective is finite and at
// most 1e-10 above the seeded one; otherwise `map` is restored and `assignment` rebuilt with
// `rebuild`. `map` is the vector the assignment was built over.
void refineAssignment(LearningCriterion criterion, std::uint64_t k, std::vector<std::uint64_t>& map,
                      std::unique_ptr<BranchAssignment>& assignment, const BranchAssignmentBuilder& rebuild,
                      Mt19937_64& rng, const CoordinateDescentParams& cdParams, bool lastBinIsMissing);

// The same for AbsoluteError, which descends only when QUENTARO_MAE_CD is "1", "true", "TRUE"
// or "yes" (read at every call that gets past k equal to the bin count).
void refineAbsoluteErrorAssignment(std::uint64_t k, std::vector<std::uint64_t>& map,
                                   std::unique_ptr<BranchAssignment>& assignment,
                                   const BranchAssignmentBuilder& rebuild, Mt19937_64& rng,
                                   const CoordinateDescentParams& cdParams, bool lastBinIsMissing);

// Whether QUENTARO_MAE_CD currently enables coordinate descent for AbsoluteError.
bool absoluteErrorDescentEnabled();

}  // namespace mrv
