/*
 * Trains a one-feature classification discretizer: it checks the inputs, orders the samples by one
 * feature's value, and passes the samples to a splitter that grows an interval tree over them.
 * Train does its own validation and sorting. TrainPresorted takes an order that is already
 * computed and checks only that it fits y. Both lead into trainSorted, which reads the first
 * finiteCount entries of the order as the finite samples, in sorted order, and the remaining
 * entries as the missing ones. trainSorted fills a staged state, and only commitUntrained or
 * fitAndCommit swaps that state into the discretizer.
 */
#include "core/discretizers/UnivariateClassificationDiscretizer.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/splitters/SampleOrder.hpp"

namespace mrv {

template <typename SplitterT>
void UnivariateClassificationDiscretizer<SplitterT>::Train(
    const arma::Mat<float>& X, const arma::Col<unsigned long long>& features, const arma::Mat<unsigned long long>& y,
    const std::vector<std::uint64_t>& nClassesPerOutput, std::uint64_t minLeafSize, double minGainSplit,
    std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    // Each sample is one column of both X and y, so their column counts must agree.
    if (y.n_cols != X.n_cols) {
        throw std::invalid_argument("y columns must equal X.n_cols");
    }
    const std::uint64_t f = features(0);
    if (f >= X.n_rows) {
        throw std::invalid_argument("features(0) must be < X.n_rows");
    }
    const arma::uword numOutputs = y.n_rows;
    if (nClassesPerOutput.size() != numOutputs) {
        throw std::invalid_argument("nClassesPerOutput length must equal y.n_rows");
    }
    // Every histogram write below indexes by label; refuse out-of-range labels up front, the
    // non-finite samples' included.
    for (arma::uword i = 0; i < y.n_cols; ++i) {
        // Not colptr, which binds a reference into a y without rows.
        const unsigned long long* labels = y.memptr() + i * y.n_rows;
        // Every output j has its own class count, so labels are checked per output; with
        // nClassesPerOutput {3, 2}, a label 2 is accepted for output 0 but rejected for output 1.
        for (arma::uword j = 0; j < numOutputs; ++j) {
            if (labels[j] >= nClassesPerOutput[j]) {
                throw std::invalid_argument("label >= numClasses");
            }
        }
    }

    // featureRow may alias a one-row X instead of copying it; gatherRow copies only the finite
    // values, in sorted order.
    const arma::Row<float> values = this->featureRow(X, f);
    const SortedSampleOrder sorted = sortSamplesByFeature(values);
    const arma::Row<float> sortedValues = gatherRow(values, sorted.order, sorted.finiteCount);
    trainSorted(f, sorted.order, sorted.finiteCount, sortedValues, y, nClassesPerOutput, minLeafSize, minGainSplit,
                maxDepth, maxLeafNodes, sample_weights);
}

template <typename SplitterT>
void UnivariateClassificationDiscretizer<SplitterT>::TrainPresorted(
    const PresortedFeature& feature, const arma::Mat<unsigned long long>& y,
    const std::vector<std::uint64_t>& nClassesPerOutput, std::uint64_t minLeafSize, double minGainSplit,
    std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights) {
    // finiteValues must hold exactly finiteCount entries, and finiteCount can be no larger than
    // the number of samples in the order.
    if (y.n_cols != feature.order.n_elem || y.n_rows != nClassesPerOutput.size() ||
        feature.finiteCount > feature.order.n_elem || feature.finiteValues.n_elem != feature.finiteCount) {
        throw std::invalid_argument("presorted feature does not match y");
    }
    // The byte labels hold one label per sample, so they are used only when y has a single output.
    const std::uint8_t* labelBytes = y.n_rows == 1 ? feature.labelBytes : nullptr;
    trainSorted(feature.row, feature.order, feature.finiteCount, feature.finiteValues, y, nClassesPerOutput,
                minLeafSize, minGainSplit, maxDepth, maxLeafNodes, sample_weights, labelBytes);
}

template <typename SplitterT>
void UnivariateClassificationDiscretizer<SplitterT>::trainSorted(
    std::uint64_t f, const arma::Col<unsigned long long>& order, std::uint64_t finiteCount,
    const arma::Row<float>& finiteValues, const arma::Mat<unsigned long long>& y,
    const std::vector<std::uint64_t>& nClassesPerOutput, std::uint64_t minLeafSize, double minGainSplit,
    std::uint64_t maxDepth, std::uint64_t maxLeafNodes, const arma::Row<float>& sample_weights,
    const std::uint8_t* labelBytes) {
    const arma::uword numOutputs = y.n_rows;
    const std::uint64_t n = order.n_elem;
    const std::uint64_t m = finiteCount;

    // Everything here is built off to the side, and the discretizer's current training stays in
    // place until one of the commit calls swaps it out.
    TrainingState staged;
    staged.featureIndex = f;
    staged.missingStats.resize(numOutputs);
    for (arma::uword j = 0; j < numOutputs; ++j) {
        staged.missingStats[j].assign(nClassesPerOutput[j], 0.0);
    }
    staged.missingSamples.reserve(n - m);
    for (std::uint64_t k = m; k < n; ++k) {
        const std::uint64_t v = order(k);
        const float w = sampleWeight(sample_weights, v);
        // Not colptr, which binds a reference into a y without rows.
        const unsigned long long* labels = y.memptr() + v * y.n_rows;
        for (arma::uword j = 0; j < numOutputs; ++j) {
            // Each missing sample adds its weight to its class in every output; a weight of 2 with
            // label 1 adds 2 to missingStats[j][1].
            staged.missingStats[j][labels[j]] += w;
        }
        staged.missingWeight += w;
        staged.missingSampleCount += 1;
        staged.missingSamples.push_back(v);
    }

    // When no value is finite, there are no intervals to grow, so the staged state is committed
    // with the discretizer marked untrained.
    if (m == 0) {
        commitUntrained(staged);
        return;
    }

    // The first m entries are the finite samples, in sorted order.
    const arma::Col<unsigned long long> finiteOrder = leadingEntries(order, m);
    arma::Mat<unsigned long long> sortedLabels;
    bool labelsInRange = false;
    if (labelBytes != nullptr) {
        // The same labels, gathered from a copy small enough to stay in cache; their largest,
        // seen on the way, spares the splitter a pass over them.
        sortedLabels.set_size(1, m);
        unsigned long long* target = sortedLabels.memptr();
        const unsigned long long* entries = order.memptr();
        std::uint8_t largest = 0;
        for (std::uint64_t k = 0; k < m; ++k) {
            const std::uint8_t label = labelBytes[entries[k]];
            target[k] = label;
            largest = std::max(largest, label);
        }
        // With 3 classes and a largest label of 2, this is true and the splitter gets the
        // LabelsInRange tag; the path through gatherColumns always leaves it false.
        labelsInRange = largest < nClassesPerOutput[0];
    } else {
        sortedLabels = gatherColumns(y, order, m);
    }
    // The weights follow the same sorted order as finiteValues and sortedLabels.
    const arma::Row<float> sortedWeights = weightsInSampleOrder(finiteOrder, sample_weights);

    if (labelsInRange) {
        SplitterT splitter(finiteValues, sortedWeights, numOutputs, sortedLabels, nClassesPerOutput,
                           typename SplitterT::LabelsInRange{});
        fitAndCommit(staged, splitter, finiteOrder, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
        return;
    }
    SplitterT splitter(finiteValues, sortedWeights, numOutputs, sortedLabels, nClassesPerOutput);
    fitAndCommit(staged, splitter, finiteOrder, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
}

// These explicit instantiations match the extern template declarations in the header.
template class UnivariateClassificationDiscretizer<GiniSplitter>;
template class UnivariateClassificationDiscretizer<EntropySplitter>;

}  // namespace mrv
