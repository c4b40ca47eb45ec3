/*
 * Fits regression nodes for a categorical split search, where predict and impurity branch on the
 * criterion. SquaredError works from per-output weighted sums that stats builds in one pass.
 * AbsoluteError copies each output's targets and the weights into parallel float vectors, in
 * sample order, for weightedMedian. The base class's weightSum gives the total that both paths
 * divide by or test.
 */
#include "core/splitters/CategoricalRegressionSplitter.hpp"

#include <stdexcept>

#include "core/maths/Impurity.hpp"
#include "core/maths/WeightedMedian.hpp"

namespace mrv {

namespace {

// The constructor and each criterion branch below all reject with this one message.
[[noreturn]] void throwCriterion() {
    throw std::invalid_argument("CategoricalRegressionSplitter requires SquaredError or AbsoluteError");
}

}  // namespace

CategoricalRegressionSplitter::CategoricalRegressionSplitter(const arma::Mat<float>& X,
                                                             const arma::Row<float>& sampleWeights,
                                                             const std::vector<std::uint64_t>& categoryColumns,
                                                             const arma::Mat<float>& y, LearningCriterion criterion)
    : CategoricalSplitter(X, sampleWeights, categoryColumns), y(y), nOutputs(y.n_rows), criterion(criterion) {
    if (criterion != LearningCriterion::SquaredError && criterion != LearningCriterion::AbsoluteError) {
        throwCriterion();
    }
}

// Index k of these weights pairs with entry k of gatherTargets, as weightedMedian needs.
std::vector<float> CategoricalRegressionSplitter::gatherWeights(const SampleList& samples) const {
    std::vector<float> weights;
    weights.reserve(samples.size());
    for (const std::uint64_t s : samples) {
        weights.push_back(sampleWeights(s));
    }
    return weights;
}

std::vector<float> CategoricalRegressionSplitter::gatherTargets(std::uint64_t output, const SampleList& samples) const {
    std::vector<float> targets;
    targets.reserve(samples.size());
    for (const std::uint64_t s : samples) {
        targets.push_back(y(output, s));
    }
    return targets;
}

std::vector<std::vector<double>> CategoricalRegressionSplitter::stats(const SampleList& samples) const {
    if (criterion == LearningCriterion::AbsoluteError) {
        // AbsoluteError works from the full target lists, so each output's entry stays empty.
        return std::vector<std::vector<double>>(nOutputs);
    }
    if (criterion != LearningCriterion::SquaredError) {
        throwCriterion();
    }
    // Each output gets {Σw·y, Σw·y²}; e.g. targets 1 and 3 with weights 1 and 3 give {10, 28}.
    std::vector<std::vector<double>> sums(nOutputs, std::vector<double>{0.0, 0.0});
    for (const std::uint64_t s : samples) {
        const double w = static_cast<double>(sampleWeights(s));
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            const double v = static_cast<double>(y(o, s));
            sums[o][0] += v * w;
            sums[o][1] += (v * w) * v;
        }
    }
    return sums;
}

std::vector<float> CategoricalRegressionSplitter::predict(const SampleList& samples) const {
    const double W = weightSum(samples);
    std::vector<float> result(nOutputs, 0.0f);
    if (criterion == LearningCriterion::SquaredError) {
        const std::vector<std::vector<double>> sums = stats(samples);
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            // In that example W = 4 gives the mean 10 / 4 = 2.5; a list without positive weight
            // predicts 0 instead of dividing.
            result[o] = W > 0.0 ? static_cast<float>(sums[o][0] / W) : 0.0f;
        }
    } else if (criterion == LearningCriterion::AbsoluteError) {
        // Gathered once and shared by every output; only the targets are gathered per output.
        const std::vector<float> weights = gatherWeights(samples);
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            result[o] = static_cast<float>(weightedMedian(gatherTargets(o, samples), weights).median);
        }
    } else {
        throwCriterion();
    }
    return result;
}

double CategoricalRegressionSplitter::impurity(const SampleList& samples) const {
    const double W = weightSum(samples);
    // Tested before either branch, so neither varianceFromSums nor weightedMedian sees a total
    // that is not positive.
    if (W <= 0.0) {
        return 0.0;
    }
    if (criterion == LearningCriterion::SquaredError) {
        return varianceFromSums(stats(samples), W);
    }
    if (criterion != LearningCriterion::AbsoluteError) {
        throwCriterion();
    }
    const std::vector<float> weights = gatherWeights(samples);
    double acc = 0.0;
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        // Outputs are added unweighted, so each counts equally in the node's impurity.
        acc += weightedMedian(gatherTargets(o, samples), weights).meanAbsoluteDeviation;
    }
    return acc;
}

}  // namespace mrv
