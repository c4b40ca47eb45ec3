// Groups the bins of a node's trained discretizer into branches: for every number of branches
// from 2 up, seed a bin-to-branch map, improve it by coordinate descent on the weighted impurity
// of the branches, and keep the best penalised score.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/Arma.hpp"
#include "core/branching/GrowthParams.hpp"
#include "core/discretizers/InnerDiscretizer.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/maths/MersenneTwister64.hpp"

namespace mrv {

struct ShapeBranchAssignmentSearchResult {
    // Best penalised objective accepted; +infinity until a branching is accepted.
    double score = std::numeric_limits<double>::infinity();
    std::uint64_t numPartitions = 0;
    // One branch per bin (missing-value bin included for single-feature routers).
    std::vector<std::uint64_t> binToPartition;
    std::vector<std::uint64_t> branchSampleCounts;
    // Per branch, per output: summed class-weight histogram (Entropy, Gini).
    std::vector<std::vector<std::vector<double>>> branchClassCounts;
    // Per branch, per output: {Σw·y, Σw·y²} (SquaredError).
    std::vector<std::vector<std::vector<double>>> branchRegressionStats;
    // Per branch weight (Entropy, Gini, SquaredError).
    std::vector<double> branchWeights;
    // Parent impurity minus the accepted objective, without the penalty.
    double gain = 0.0;
    bool found = false;
};

// The discretizer is only read. ysub (outputs by node samples) and wsub (node sample weights)
// are required under AbsoluteError and ignored otherwise; xsubCols is the node's sample count
// and is read only under AbsoluteError. Draws from rng in call order: k-means reseeds and one
// shuffle per coordinate-descent pass.
// Throws std::runtime_error for an untrained discretizer or a bin sample index of xsubCols or
// more, std::invalid_argument for AbsoluteError without ysub or wsub; errors of the branch
// assignments pass through.
ShapeBranchAssignmentSearchResult searchShapeBranchAssignmentFromDiscretizer(
    const InnerDiscretizer<std::vector<double>>& discretizer, LearningCriterion criterion, double parentImpurity,
    std::uint64_t maxBranches, const TreeGrowthParams& outerParams, const CoordinateDescentParams& cdParams,
    double epsilon, Mt19937_64& rng, bool allowSmartInit, const std::vector<std::uint64_t>& classesPerOutput,
    std::uint64_t numOutputs, const arma::Mat<float>* ysub, const arma::Row<float>* wsub, std::uint64_t xsubCols,
    bool lastBinIsMissing);

}  // namespace mrv
