// Univariate discretizers for real targets; SplitterT (SquaredErrorSplitter or
// AbsoluteErrorSplitter) decides the criterion of the interval tree.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/RegressionDiscretizer.hpp"
#include "core/discretizers/UnivariateDiscretizer.hpp"
#include "core/splitters/AbsoluteErrorSplitter.hpp"
#include "core/splitters/SquaredErrorSplitter.hpp"

namespace mrv {

template <typename SplitterT>
class UnivariateRegressionDiscretizer : public UnivariateDiscretizer<std::vector<double>, std::vector<float>>,
                                        public RegressionDiscretizer {
public:
    // Trains on row features(0) of X (further entries are ignored). Throws std::invalid_argument
    // for mismatched shapes, leaving the discretizer unchanged; any later failure also leaves the
    // previous training in place. A feature without a finite value leaves the discretizer
    // untrained. The missing bin carries {Σw·y, Σw·y²} per output under both criteria.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features, const arma::Mat<float>& y,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;
    // What Train on a one-row X gives for the same samples, then routing by feature.row.
    void TrainPresorted(const PresortedFeature& feature, const arma::Mat<float>& y, std::uint64_t minLeafSize,
                        double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                        const arma::Row<float>& sample_weights) override;

private:
    void trainSorted(std::uint64_t f, const arma::Col<unsigned long long>& order, std::uint64_t finiteCount,
                     const arma::Row<float>& finiteValues, const arma::Mat<float>& y, std::uint64_t minLeafSize,
                     double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                     const arma::Row<float>& sample_weights);
};

extern template class UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
extern template class UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;

}  // namespace mrv
