// Class-weight histograms per output; the impurity measure is left to GiniSplitter and
// EntropySplitter.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/splitters/Splitter.hpp"

namespace mrv {

class ClassificationSplitter : public ClassificationSplitterBase {
public:
    // labels: one row per output, one column per sorted position. Throws std::invalid_argument
    // when classesPerOutput does not have numOutputs entries ("nClassesPerOutput length must
    // equal y.n_rows") or a label is not below its output's class count ("label >= numClasses"),
    // so that no histogram write can leave its histogram.
    ClassificationSplitter(const arma::Row<float>& featureValues, const arma::Row<float>& sampleWeights,
                           std::uint64_t numOutputs, const arma::Mat<unsigned long long>& labels,
                           const std::vector<std::uint64_t>& classesPerOutput);

    UnivariateSplitCandidate makeRoot() override;
    // Per output the first class of largest weight (0 for an empty histogram).
    std::vector<unsigned long long> predict(const UnivariateSplitCandidate& candidate) const override;
    Statistics emptyStats() const override;
    // Final: the concrete sweeps call moveClassSample directly.
    void moveSample(Statistics& from, Statistics& to, std::uint64_t i) const final { moveClassSample(from, to, i); }

    const arma::Mat<unsigned long long>& labels;
    std::vector<std::uint64_t> classesPerOutput;

protected:
    // Inline so that the sweep of GiniSplitter and EntropySplitter pays no call per position.
    void moveClassSample(Statistics& from, Statistics& to, std::uint64_t i) const {
        const double w = static_cast<double>(sampleWeights(i));
        for (std::uint64_t j = 0; j < numOutputs; ++j) {
            const unsigned long long c = labels(j, i);
            to[j][c] += w;
            from[j][c] -= w;
        }
    }

    Statistics noSamples;  // emptyStats(), built once for the sweeps
};

}  // namespace mrv
