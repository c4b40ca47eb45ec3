// Builds the branch assignment for a criterion. Two overloads, because absolute error needs the
// raw target values of each leaf while the other criteria need only its summed statistics.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/branching/BranchAssignment.hpp"
#include "core/discretizers/BinStatsView.hpp"
#include "core/maths/Impurity.hpp"
#include "core/maths/LearningCriterion.hpp"

namespace mrv {

// Absolute-error back end chosen by QUENTARO_MAE_BACKEND.
enum class AbsoluteErrorBackend {
    Default,  // merged sorted arrays
    Bst,      // one weighted MAE search tree per partition and output
    Sort,     // recomputed from scratch on every change
};

// Reads QUENTARO_MAE_BACKEND now and compares it byte for byte: "sort"/"Sort" and "bst"/"Bst";
// anything else, unset or empty gives Default.
AbsoluteErrorBackend absoluteErrorBackendFromEnvironment();

// Absolute-error entry. leafStats is not read. maeLeafYs holds per leaf, per output the targets of
// the leaf's samples, maeLeafWs per leaf their weights in the same order; both are required.
// Throws std::invalid_argument for any criterion but AbsoluteError. Reads QUENTARO_MAE_BACKEND
// at every call.
std::unique_ptr<BranchAssignment> makeBranchAssignment(LearningCriterion criterion,
                                                       std::vector<std::uint64_t>& assignments,
                                                       std::uint64_t numPartitions,
                                                       const std::vector<std::vector<double>>& leafStats,
                                                       const std::vector<double>& leafWeights,
                                                       const std::vector<std::uint64_t>& leafSampleCounts,
                                                       const std::vector<std::vector<std::vector<float>>>* maeLeafYs,
                                                       const std::vector<std::vector<float>>* maeLeafWs);

// Entropy, Gini (aggregating classesPerOutput.size() outputs, which must be non-zero) and
// SquaredError (aggregating numOutputs outputs). Throws std::invalid_argument for any other
// criterion; the assignment's own construction errors pass through.
std::unique_ptr<BranchAssignment> makeBranchAssignment(LearningCriterion criterion,
                                                       std::vector<std::uint64_t>& assignments,
                                                       std::uint64_t numPartitions,
                                                       BinStatsView leafStats,
                                                       const std::vector<double>& leafWeights,
                                                       const std::vector<std::uint64_t>& leafSampleCounts,
                                                       const std::vector<std::uint64_t>& classesPerOutput,
                                                       std::uint64_t numOutputs);

}  // namespace mrv
