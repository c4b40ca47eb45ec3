// Univariate discretizers for class labels; SplitterT (GiniSplitter or EntropySplitter) decides
// the criterion of the interval tree.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/ClassificationDiscretizer.hpp"
#include "core/discretizers/UnivariateDiscretizer.hpp"
#include "core/splitters/EntropySplitter.hpp"
#include "core/splitters/GiniSplitter.hpp"

namespace mrv {

template <typename SplitterT>
class UnivariateClassificationDiscretizer
    : public UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>,
      public ClassificationDiscretizer {
public:
    // Trains on row features(0) of X (further entries are ignored). Throws std::invalid_argument
    // for mismatched shapes and for a label at or above its output's class count, leaving the
    // discretizer unchanged; any later failure also leaves the previous training in place. A
    // feature without a finite value leaves the discretizer untrained.
    void Train(const arma::Mat<float>& X, const arma::Col<unsigned long long>& features,
               const arma::Mat<unsigned long long>& y, const std::vector<std::uint64_t>& nClassesPerOutput,
               std::uint64_t minLeafSize, double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
               const arma::Row<float>& sample_weights) override;
    // What Train on a one-row X gives for the same samples, then routing by feature.row.
    void TrainPresorted(const PresortedFeature& feature, const arma::Mat<unsigned long long>& y,
                        const std::vector<std::uint64_t>& nClassesPerOutput, std::uint64_t minLeafSize,
                        double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                        const arma::Row<float>& sample_weights) override;

private:
    void trainSorted(std::uint64_t f, const arma::Col<unsigned long long>& order, std::uint64_t finiteCount,
                     const arma::Row<float>& finiteValues, const arma::Mat<unsigned long long>& y,
                     const std::vector<std::uint64_t>& nClassesPerOutput, std::uint64_t minLeafSize,
                     double minGainSplit, std::uint64_t maxDepth, std::uint64_t maxLeafNodes,
                     const arma::Row<float>& sample_weights, const std::uint8_t* labelBytes = nullptr);
};

extern template class UnivariateClassificationDiscretizer<GiniSplitter>;
extern template class UnivariateClassificationDiscretizer<EntropySplitter>;

}  // namespace mrv
