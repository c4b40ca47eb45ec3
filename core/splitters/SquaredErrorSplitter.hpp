// Weighted variance from the running sums {Σw·y, Σw·y²} of each output.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/Splitter.hpp"

namespace mrv {

class SquaredErrorSplitter : public RegressionSplitterBase {
public:
    // targets: one row per output, one column per sorted position; numOutputs = its row count.
    SquaredErrorSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                         const arma::Mat<float>& targets);

    UnivariateSplitCandidate makeRoot() override;
    // Weighted mean per output; throws std::runtime_error for an interval of weight ≤ 0.
    std::vector<float> predict(const UnivariateSplitCandidate& candidate) const override;
    double partitionImpurity(const UnivariateSplitCandidate& candidate) const override;
    double impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const override;
    Statistics emptyStats() const override;
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const override;

    const arma::Mat<float>& targets;
};

}  // namespace mrv
