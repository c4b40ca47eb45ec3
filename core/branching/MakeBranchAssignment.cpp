/*
 * Chooses and builds the BranchAssignment for a learning criterion. The absolute-error overload
 * checks that the per-leaf targets and weights are given, asks absoluteErrorBackendFromEnvironment
 * which implementation to use, and hands everything to makeAbsoluteErrorBranchAssignment. The
 * other overload pairs each of Entropy, Gini and SquaredError with its own assignment class and
 * leaf_aggregate processor. Each overload rejects the criteria the other handles with
 * std::invalid_argument, so a caller must pick the overload that fits the criterion.
 */
#include "core/branching/MakeBranchAssignment.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/branching/AbsoluteErrorBranchAssignment.hpp"
#include "core/branching/AbsoluteErrorBranchAssignmentBst.hpp"
#include "core/branching/AbsoluteErrorBranchAssignmentSort.hpp"
#include "core/branching/LeafAggregationBranchAssignment.hpp"

namespace mrv {

namespace {

// Every backend receives the same six arguments in the same order, so switching backends changes
// only the class that is built.
std::unique_ptr<BranchAssignment> makeAbsoluteErrorBranchAssignment(
    AbsoluteErrorBackend backend, std::vector<std::uint64_t>& assignments, std::uint64_t numPartitions,
    const std::vector<std::vector<std::vector<float>>>& leafYs, const std::vector<std::vector<float>>& leafWs,
    const std::vector<double>& leafWeights, const std::vector<std::uint64_t>& leafSampleCounts) {
    // Sort and Bst each get their own class. Default breaks out to the shared fallback below, and
    // any value outside the three enumerators reaches that fallback too.
    switch (backend) {
        case AbsoluteErrorBackend::Sort:
            return std::make_unique<AbsoluteErrorBranchAssignmentSort>(assignments, numPartitions, leafYs, leafWs,
                                                                       leafWeights, leafSampleCounts);
        case AbsoluteErrorBackend::Bst:
            return std::make_unique<AbsoluteErrorBranchAssignmentBst>(assignments, numPartitions, leafYs, leafWs,
                                                                      leafWeights, leafSampleCounts);
        case AbsoluteErrorBackend::Default:
            break;
    }
    return std::make_unique<AbsoluteErrorBranchAssignment>(assignments, numPartitions, leafYs, leafWs, leafWeights,
                                                           leafSampleCounts);
}

}  // namespace

AbsoluteErrorBackend absoluteErrorBackendFromEnvironment() {
    const char* value = std::getenv("QUENTARO_MAE_BACKEND");
    if (value == nullptr) return AbsoluteErrorBackend::Default;
    // Matching is exact beyond these two spellings: "SORT", " sort" or "sort " all fall through to
    // Default.
    if (std::strcmp(value, "sort") == 0 || std::strcmp(value, "Sort") == 0) return AbsoluteErrorBackend::Sort;
    if (std::strcmp(value, "bst") == 0 || std::strcmp(value, "Bst") == 0) return AbsoluteErrorBackend::Bst;
    return AbsoluteErrorBackend::Default;
}

// leafStats is left unnamed because this overload builds only absolute-error assignments, which
// work from the per-sample targets in maeLeafYs and maeLeafWs instead.
std::unique_ptr<BranchAssignment> makeBranchAssignment(LearningCriterion criterion,
                                                       std::vector<std::uint64_t>& assignments,
                                                       std::uint64_t numPartitions,
                                                       const std::vector<std::vector<double>>& /*leafStats*/,
                                                       const std::vector<double>& leafWeights,
                                                       const std::vector<std::uint64_t>& leafSampleCounts,
                                                       const std::vector<std::vector<std::vector<float>>>* maeLeafYs,
                                                       const std::vector<std::vector<float>>* maeLeafWs) {
    switch (criterion) {
        case LearningCriterion::Entropy:
        case LearningCriterion::Gini:
        case LearningCriterion::SquaredError:
            // These are valid criteria, but this overload does not build them; the overload taking
            // BinStatsView does.
            throw std::invalid_argument(
                "makeBranchAssignment: SquaredError/Entropy/Gini require nested leaf stats (use the nested-stats "
                "overload)");
        case LearningCriterion::AbsoluteError:
            // Both pointers are dereferenced below, so a missing one is rejected before the
            // environment is read or anything is built.
            if (maeLeafYs == nullptr || maeLeafWs == nullptr) {
                throw std::invalid_argument("makeBranchAssignment(AbsoluteError): maeLeafYs and maeLeafWs required");
            }
            return makeAbsoluteErrorBranchAssignment(absoluteErrorBackendFromEnvironment(), assignments,
                                                     numPartitions, *maeLeafYs, *maeLeafWs, leafWeights,
                                                     leafSampleCounts);
    }
    // Reached only when criterion holds a value matching none of the four enumerators, since every
    // case above returns or throws.
    throw std::invalid_argument("makeBranchAssignment: unsupported learning criterion");
}

std::unique_ptr<BranchAssignment> makeBranchAssignment(LearningCriterion criterion,
                                                       std::vector<std::uint64_t>& assignments,
                                                       std::uint64_t numPartitions,
                                                       BinStatsView leafStats,
                                                       const std::vector<double>& leafWeights,
                                                       const std::vector<std::uint64_t>& leafSampleCounts,
                                                       const std::vector<std::uint64_t>& classesPerOutput,
                                                       std::uint64_t numOutputs) {
    switch (criterion) {
        case LearningCriterion::Entropy:
            if (classesPerOutput.empty()) {
                throw std::invalid_argument("makeBranchAssignment(Entropy): classesPerOutput must be non-empty");
            }
            // Only the number of outputs, classesPerOutput.size(), is passed; numOutputs is not
            // read here and the per-output class counts are not passed on. With classesPerOutput
            // {3, 5}, two outputs are aggregated.
            return std::make_unique<EntropyBranchAssignment>(assignments, numPartitions, leafStats, leafWeights,
                                                             leafSampleCounts, classesPerOutput.size(),
                                                             std::make_unique<leaf_aggregate::EntropyProcessor>());
        case LearningCriterion::Gini:
            if (classesPerOutput.empty()) {
                throw std::invalid_argument("makeBranchAssignment(Gini): classesPerOutput must be non-empty");
            }
            return std::make_unique<GiniBranchAssignment>(assignments, numPartitions, leafStats, leafWeights,
                                                          leafSampleCounts, classesPerOutput.size(),
                                                          std::make_unique<leaf_aggregate::GiniProcessor>());
        // The output count comes from numOutputs rather than classesPerOutput, and there is no
        // non-empty check, so numOutputs 0 is passed on unchanged.
        case LearningCriterion::SquaredError:
            return std::make_unique<SquaredErrorBranchAssignment>(
                assignments, numPartitions, leafStats, leafWeights, leafSampleCounts, numOutputs,
                std::make_unique<leaf_aggregate::SquaredErrorProcessor>());
        case LearningCriterion::AbsoluteError:
            break;
    }
    // Reached for AbsoluteError, whose break sends it here, and for any criterion value outside
    // the four enumerators.
    throw std::invalid_argument("makeBranchAssignment: nested leaf stats overload supports SquaredError/Entropy/Gini only");
}

}  // namespace mrv
