/*
 * Classification splitter over lists of samples. For each output it builds a weighted class
 * histogram, predicts the heaviest class and scores impurity by entropy or Gini of those
 * histograms. The constructor accepts only those two criteria and needs one class count per row of
 * y.
 */
#include "core/splitters/CategoricalClassificationSplitter.hpp"

#include <stdexcept>

#include "core/maths/Impurity.hpp"

namespace mrv {

namespace {

bool isClassificationCriterion(LearningCriterion c) {
    return c == LearningCriterion::Entropy || c == LearningCriterion::Gini;
}

[[noreturn]] void throwCriterion() {
    throw std::invalid_argument("CategoricalClassificationSplitter requires Gini or Entropy");
}

}  // namespace

CategoricalClassificationSplitter::CategoricalClassificationSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& sampleWeights, const std::vector<std::uint64_t>& categoryColumns,
    const arma::Mat<unsigned long long>& y, const std::vector<std::uint64_t>& nClassesPerOutput,
    LearningCriterion criterion)
    : CategoricalSplitter(X, sampleWeights, categoryColumns),
      y(y),
      nClassesPerOutput(nClassesPerOutput),
      nOutputs(y.n_rows),
      criterion(criterion) {
    if (!isClassificationCriterion(criterion)) {
        throwCriterion();
    }
    if (this->nClassesPerOutput.size() != nOutputs) {
        throw std::invalid_argument("nClassesPerOutput length must equal y.n_rows");
    }
}

// Each output's histogram has nClassesPerOutput[o] bins. Every sample adds its weight to its
// label's bin in every output. A label at or above the bin count throws, and the partly filled
// histograms are discarded.
std::vector<std::vector<double>> CategoricalClassificationSplitter::classCounts(const SampleList& samples) const {
    std::vector<std::vector<double>> histograms(nOutputs);
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        histograms[o].assign(nClassesPerOutput[o], 0.0);
    }
    for (const std::uint64_t s : samples) {
        const double w = static_cast<double>(sampleWeights(s));
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            const unsigned long long label = y(o, s);
            if (label >= histograms[o].size()) {
                throw std::invalid_argument("label >= numClasses");
            }
            histograms[o][label] += w;
        }
    }
    return histograms;
}

std::vector<std::vector<double>> CategoricalClassificationSplitter::stats(const SampleList& samples) const {
    return classCounts(samples);
}

std::vector<unsigned long long> CategoricalClassificationSplitter::predict(const SampleList& samples) const {
    const std::vector<std::vector<double>> histograms = classCounts(samples);
    std::vector<unsigned long long> classes(nOutputs, 0);
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        const std::vector<double>& h = histograms[o];
        // An output with zero classes leaves h empty, so its predicted class is 0.
        std::size_t best = 0;
        for (std::size_t k = 1; k < h.size(); ++k) {
            // Strictly larger: ties keep the lower class.
            if (h[k] > h[best]) {
                best = k;
            }
        }
        classes[o] = best;
    }
    return classes;
}

double CategoricalClassificationSplitter::impurity(const SampleList& samples) const {
    if (samples.empty()) {
        return 0.0;
    }
    // An empty or weightless list returns 0 before any histogram is built, so out-of-range labels
    // in such a list raise no error here.
    const double W = weightSum(samples);
    if (W <= 0.0) {
        return 0.0;
    }
    const std::vector<std::vector<double>> histograms = classCounts(samples);
    switch (criterion) {
        case LearningCriterion::Entropy: return entropyOfClassCounts(histograms);
        case LearningCriterion::Gini: return giniOfClassCounts(histograms);
        // throwCriterion never returns, so the function needs no return statement after the
        // switch.
        default: throwCriterion();
    }
}

}  // namespace mrv
