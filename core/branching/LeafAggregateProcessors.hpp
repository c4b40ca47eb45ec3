// Impurity of one partition from its summed per-output statistics, one processor per criterion.
#pragma once

#include <vector>

namespace mrv::leaf_aggregate {

template <typename StatsT>
class ILeafAggregateProcessor {
public:
    virtual ~ILeafAggregateProcessor() = default;
    virtual double impurity(const std::vector<StatsT>& stats, double weight) const = 0;
};

// Entropy of the per-output class-weight histograms; the weight is implied by the histograms.
class EntropyProcessor final : public ILeafAggregateProcessor<std::vector<double>> {
public:
    double impurity(const std::vector<std::vector<double>>& stats, double weight) const override;
};

// Gini impurity of the per-output class-weight histograms; the weight is not used.
class GiniProcessor final : public ILeafAggregateProcessor<std::vector<double>> {
public:
    double impurity(const std::vector<std::vector<double>>& stats, double weight) const override;
};

// Weighted variance from the per-output sums {Σw·y, Σw·y²} and the partition weight.
class SquaredErrorProcessor final : public ILeafAggregateProcessor<std::vector<double>> {
public:
    double impurity(const std::vector<std::vector<double>>& stats, double weight) const override;
};

}  // namespace mrv::leaf_aggregate
