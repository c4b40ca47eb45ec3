/*
 * Trains a one-feature regression discretizer from samples sorted by that feature. Train sorts the
 * samples by one row of X, and TrainPresorted checks an order it is given; both then call
 * trainSorted. trainSorted sums the missing bin's statistics over the samples after finiteCount
 * and stages them in a TrainingState. With no finite sample it commits that record alone.
 * Otherwise it builds the splitter over the finite samples in sorted order and hands the record to
 * fitAndCommit.
 */
#include "core/discretizers/UnivariateRegressionDiscretizer.hpp"

#include <stdexcept>

#include "core/splitters/SampleOrder.hpp"

namespace mrv {

template <typename SplitterT>
void UnivariateRegressionDiscretizer<SplitterT>::Train(const arma::Mat<float>& X,
                                                      const arma::Col<unsigned long long>& features,
                                                      const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                                      double minGainSplit, std::uint64_t maxDepth,
                                                      std::uint64_t maxLeafNodes,
                                                      const arma::Row<float>& sample_weights) {
    // Shapes are checked before anything is staged, so these throws leave the previous training
    // untouched.
    if (y.n_cols != X.n_cols) {
        throw std::invalid_argument("y columns must equal X.n_cols");
    }
    const std::uint64_t f = features(0);
    if (f >= X.n_rows) {
        throw std::invalid_argument("features(0) must be < X.n_rows");
    }

    const arma::Row<float> values = this->featureRow(X, f);
    // trainSorted reads the first finiteCount entries of the order as the finite samples in
    // ascending order, and the rest as the missing ones.
    const SortedSampleOrder sorted = sortSamplesByFeature(values);
    const arma::Row<float> sortedValues = gatherRow(values, sorted.order, sorted.finiteCount);
    trainSorted(f, sorted.order, sorted.finiteCount, sortedValues, y, minLeafSize, minGainSplit, maxDepth,
                maxLeafNodes, sample_weights);
}

template <typename SplitterT>
void UnivariateRegressionDiscretizer<SplitterT>::TrainPresorted(const PresortedFeature& feature,
                                                               const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                                               double minGainSplit, std::uint64_t maxDepth,
                                                               std::uint64_t maxLeafNodes,
                                                               const arma::Row<float>& sample_weights) {
    // y needs one column per ordered sample, finiteCount may not exceed the order's length, and
    // there must be one finite value per finite sample.
    if (y.n_cols != feature.order.n_elem || feature.finiteCount > feature.order.n_elem ||
        feature.finiteValues.n_elem != feature.finiteCount) {
        throw std::invalid_argument("presorted feature does not match y");
    }
    trainSorted(feature.row, feature.order, feature.finiteCount, feature.finiteValues, y, minLeafSize,
                minGainSplit, maxDepth, maxLeafNodes, sample_weights);
}

template <typename SplitterT>
void UnivariateRegressionDiscretizer<SplitterT>::trainSorted(std::uint64_t f, const arma::Col<unsigned long long>& order,
                                                            std::uint64_t finiteCount,
                                                            const arma::Row<float>& finiteValues,
                                                            const arma::Mat<float>& y, std::uint64_t minLeafSize,
                                                            double minGainSplit, std::uint64_t maxDepth,
                                                            std::uint64_t maxLeafNodes,
                                                            const arma::Row<float>& sample_weights) {
    const arma::uword numOutputs = y.n_rows;
    const std::uint64_t n = order.n_elem;
    const std::uint64_t m = finiteCount;

    TrainingState staged;
    staged.featureIndex = f;
    // Each output starts at {Σw·y, Σw·y²} = {0, 0}; a sample with weight 2 and target 3 adds 6 and
    // 18.
    staged.missingStats.assign(numOutputs, std::vector<double>{0.0, 0.0});
    staged.missingSamples.reserve(n - m);
    for (std::uint64_t k = m; k < n; ++k) {
        const std::uint64_t v = order(k);
        const double w = static_cast<double>(sampleWeight(sample_weights, v));
        // Not colptr, which binds a reference into a y without rows.
        const float* targets = y.memptr() + v * y.n_rows;
        for (arma::uword j = 0; j < numOutputs; ++j) {
            const double target = static_cast<double>(targets[j]);
            staged.missingStats[j][0] += target * w;
            staged.missingStats[j][1] += (target * w) * target;
        }
        staged.missingWeight += w;
        staged.missingSampleCount += 1;
        staged.missingSamples.push_back(v);
    }

    // With no finite value there is no tree to grow: commitUntrained keeps only the missing
    // record.
    if (m == 0) {
        commitUntrained(staged);
        return;
    }

    const arma::Col<unsigned long long> finiteOrder = leadingEntries(order, m);
    // Column k of sortedTargets belongs to the k-th finite sample in sorted order, the same
    // position as in finiteValues and finiteOrder.
    const arma::Mat<float> sortedTargets = gatherColumns(y, order, m);
    const arma::Row<float> sortedWeights = weightsInSampleOrder(finiteOrder, sample_weights);

    // The splitter sees only the finite samples, with values, weights and targets aligned by
    // sorted position.
    SplitterT splitter(finiteValues, sortedWeights, sortedTargets);
    // If growth throws, fitAndCommit restores the previous training before the exception leaves.
    fitAndCommit(staged, splitter, finiteOrder, minLeafSize, minGainSplit, maxDepth, maxLeafNodes);
}

// These explicit instantiations back the extern declarations in the header.
template class UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
template class UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;

}  // namespace mrv
