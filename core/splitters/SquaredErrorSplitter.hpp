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
    void checkPredictable(const UnivariateSplitCandidate& candidate) const override;
    double partitionImpurity(const UnivariateSplitCandidate& candidate) const override;
    // Final, like moveSample: findBestSplit evaluates both inline.
    double impurity(const Statistics& stats, std::uint64_t start, std::uint64_t end) const final;
    Statistics emptyStats() const override;
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const final { moveTargetSample(from, to, i); }
    // The shared sweep with the variance and the move inlined.
    bool findBestSplit(UnivariateSplitCandidate& node, std::uint64_t minLeafSize) override;

    const arma::Mat<float>& targets;
    // Off only to compare with the sweep that scores every position: the results are the same.
    bool pruneSweeps = true;

protected:
    // Σw·y and Σw·y² per output as makeRoot sums them, the weight, and the variance of the two.
    void refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) override;

private:
    void moveTargetSample(Statistics& from, Statistics& to, std::uint64_t i) const {
        const double w = static_cast<double>(sampleWeights(i));
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const double y = static_cast<double>(targets(j, i));
            const double e = y * w;
            from[j][0] -= e;
            to[j][0] += e;
            from[j][1] -= e * y;
            to[j][1] += e * y;
        }
    }

    // The sweep of a single output over fixed arrays.
    bool sweepOneOutput(UnivariateSplitCandidate& node, std::uint64_t minLeafSize, const double* partition);

    Statistics noSamples;  // emptyStats(), built once for the sweeps
    signed char finiteWeights_ = -1;  // whether every weight is finite and >= 0, found on first use
    // The first sorted position whose feature value is not finite (n if none), found on first use.
    std::uint64_t finiteEnd_ = ~std::uint64_t{0};
};

}  // namespace mrv
