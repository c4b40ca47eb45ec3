#include "core/splitters/ClassificationSplitter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace mrv {

ClassificationSplitter::ClassificationSplitter(const arma::Row<float>& featureValues_,
                                               const arma::Row<float>& sampleWeights_, std::uint64_t numOutputs_,
                                               const arma::Mat<unsigned long long>& labels_,
                                               const std::vector<std::uint64_t>& classesPerOutput_, LabelsInRange)
    : ClassificationSplitterBase(featureValues_, sampleWeights_, numOutputs_),
      labels(labels_),
      classesPerOutput(classesPerOutput_) {
    if (classesPerOutput.size() != numOutputs)
        throw std::invalid_argument("nClassesPerOutput length must equal y.n_rows");
    noSamples = emptyStats();
}

ClassificationSplitter::ClassificationSplitter(const arma::Row<float>& featureValues_,
                                               const arma::Row<float>& sampleWeights_, std::uint64_t numOutputs_,
                                               const arma::Mat<unsigned long long>& labels_,
                                               const std::vector<std::uint64_t>& classesPerOutput_)
    : ClassificationSplitter(featureValues_, sampleWeights_, numOutputs_, labels_, classesPerOutput_,
                             LabelsInRange{}) {
    if (numOutputs <= labels.n_rows) {
        // Every label is in range: one unchecked, branch-free pass instead of a checked read each.
        const unsigned long long* labelsOf = labels.memptr();
        const arma::uword stride = labels.n_rows;
        bool outOfRange = false;
        for (arma::uword i = 0; i < labels.n_cols; ++i)
            for (std::uint64_t j = 0; j < numOutputs; ++j) outOfRange |= labelsOf[i * stride + j] >= classesPerOutput[j];
        if (outOfRange) throw std::invalid_argument("label >= numClasses");
    } else {
        // Fails on the first read past the rows, as it always has.
        for (arma::uword i = 0; i < labels.n_cols; ++i)
            for (std::uint64_t j = 0; j < numOutputs; ++j)
                if (labels(j, i) >= classesPerOutput[j]) throw std::invalid_argument("label >= numClasses");
    }
}

UnivariateSplitCandidate ClassificationSplitter::makeRoot() {
    Statistics stats = emptyStats();
    const std::uint64_t n = labels.n_cols;
    if (n > sampleWeights.n_elem || (n > 0 && numOutputs > labels.n_rows))
        throw std::out_of_range("Mat::operator(): index out of bounds");
    const float* weights = sampleWeights.memptr();
    const unsigned long long* labelsOf = labels.memptr();
    const arma::uword stride = labels.n_rows;
    if (unitWeights && numOutputs == 1) {
        // Ones summed one by one make the counts: counted as integers, in four interleaved
        // histograms so that runs of one class do not wait on one another.
        const std::uint64_t classes = classesPerOutput[0];
        std::vector<std::uint64_t> counts(4 * classes, 0);
        std::uint64_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++counts[labelsOf[i * stride]];
            ++counts[classes + labelsOf[(i + 1) * stride]];
            ++counts[2 * classes + labelsOf[(i + 2) * stride]];
            ++counts[3 * classes + labelsOf[(i + 3) * stride]];
        }
        for (; i < n; ++i) ++counts[labelsOf[i * stride]];
        for (std::uint64_t c = 0; c < classes; ++c)
            stats[0][c] = static_cast<double>(counts[c] + counts[classes + c] + counts[2 * classes + c] +
                                              counts[3 * classes + c]);
        return cacheRoot(std::move(stats), n);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const double w = static_cast<double>(weights[i]);
        for (std::uint64_t j = 0; j < numOutputs; ++j) stats[j][labelsOf[i * stride + j]] += w;
    }

    return cacheRoot(std::move(stats), n);
}

void ClassificationSplitter::refreshChild(UnivariateSplitCandidate& child, std::uint64_t entry, bool summed) {
    const std::uint64_t start = child.start;
    const std::uint64_t end = child.end;
    // With whole weights every class count and weight sum is an exact integer, so the counts the
    // sweep left by subtraction and the weight the prefix sums gave are the very numbers a new
    // pass would sum: the pass is skipped.
    const bool outside = end >= start && (end >= labels.n_cols || end >= sampleWeights.n_elem);
    if (summed || (!outside && wholeWeights())) {
        child.impurity = impurity(entryStatistics(entry), start, end);
        return;
    }
    if (outside) throw std::out_of_range("Mat::operator(): index out of bounds");
    const float* weights = sampleWeights.memptr();
    const unsigned long long* labelsOf = labels.memptr();
    const arma::uword stride = labels.n_rows;
    double* values = entryValues(entry);
    std::fill(values, values + entryWidth(), 0.0);
    // One pass in sorted order, each sum as makeRoot and ownWeight form it. Every label is below
    // its output's class count (checked by the constructor).
    double weight = 0.0;
    for (std::uint64_t i = start; i <= end; ++i) {
        const double w = static_cast<double>(weights[i]);
        weight = w + weight;
        for (std::uint64_t j = 0; j < numOutputs; ++j) values[outputStart[j] + labelsOf[i * stride + j]] += w;
    }
    child.weight = weight;
    child.impurity = impurity(entryStatistics(entry), start, end);
}

std::vector<unsigned long long> ClassificationSplitter::predict(const UnivariateSplitCandidate& candidate) const {
    const Statistics& stats = partitionStats(candidate);
    std::vector<unsigned long long> prediction(numOutputs, 0);
    for (std::uint64_t j = 0; j < numOutputs && j < stats.size(); ++j) {
        const std::vector<double>& histogram = stats[j];
        std::size_t bestClass = 0;
        for (std::size_t c = 1; c < histogram.size(); ++c)
            if (histogram[c] > histogram[bestClass]) bestClass = c;
        prediction[j] = bestClass;
    }
    return prediction;
}

const std::uint32_t* ClassificationSplitter::classCheckpoints() {
    const std::uint64_t n = labels.n_cols;
    const std::size_t classes = classesPerOutput[0];
    if (n >= (std::uint64_t{1} << 32)) return nullptr;
    if (checkpoints_.empty()) {
        const unsigned long long* labelsOf = labels.memptr();
        checkpoints_.assign((n / kCheckpointStride + 1) * classes, 0);
        // Four histograms, one per lane of four samples, added up at each checkpoint: in one,
        // a run of equal labels makes each increment wait for the one before.
        std::vector<std::uint32_t> counts(4 * classes, 0);
        std::uint32_t* const lanes[4] = {counts.data(), counts.data() + classes, counts.data() + 2 * classes,
                                         counts.data() + 3 * classes};
        for (std::uint64_t block = 1; block <= n / kCheckpointStride; ++block) {
            const std::uint64_t last = block * kCheckpointStride;
            std::uint64_t i = (block - 1) * kCheckpointStride;
            for (; i + 4 <= last; i += 4) {
                ++lanes[0][labelsOf[i]];
                ++lanes[1][labelsOf[i + 1]];
                ++lanes[2][labelsOf[i + 2]];
                ++lanes[3][labelsOf[i + 3]];
            }
            for (; i < last; ++i) ++lanes[0][labelsOf[i]];
            std::uint32_t* const checkpoint = checkpoints_.data() + block * classes;
            for (std::size_t c = 0; c < classes; ++c)
                checkpoint[c] = lanes[0][c] + lanes[1][c] + lanes[2][c] + lanes[3][c];
        }
    }
    return checkpoints_.data();
}

bool ClassificationSplitter::finiteValues() {
    if (finiteValues_ < 0) {
        const float* values = featureValues.memptr();
        // |v| <= the largest float is isfinite(v); or-ed into one flag, so that whole vectors of
        // values are tested at once.
        unsigned notFinite = 0;
        for (arma::uword i = 0; i < featureValues.n_elem; ++i)
            notFinite |= static_cast<unsigned>(!(std::fabs(values[i]) <= std::numeric_limits<float>::max()));
        finiteValues_ = notFinite == 0 ? 1 : 0;
    }
    return finiteValues_ > 0;
}

auto ClassificationSplitter::emptyStats() const -> Statistics {
    Statistics stats(numOutputs);
    for (std::uint64_t j = 0; j < numOutputs; ++j) stats[j].assign(classesPerOutput[j], 0.0);
    return stats;
}

}  // namespace mrv
