/*
 * Each processor passes a partition's summed statistics to its criterion's impurity function;
 * Entropy and Gini ignore the weight, SquaredError passes it on with the sums.
 */
#include "core/branching/LeafAggregateProcessors.hpp"

#include "core/maths/Impurity.hpp"

namespace mrv::leaf_aggregate {

double EntropyProcessor::impurity(const std::vector<std::vector<double>>& stats, double /*weight*/) const {
    return entropyOfClassCounts(stats);
}

double GiniProcessor::impurity(const std::vector<std::vector<double>>& stats, double /*weight*/) const {
    return giniOfClassCounts(stats);
}

double SquaredErrorProcessor::impurity(const std::vector<std::vector<double>>& stats, double weight) const {
    return varianceFromSums(stats, weight);
}

}  // namespace mrv::leaf_aggregate
