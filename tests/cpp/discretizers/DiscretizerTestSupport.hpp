// Small helpers shared by the discretizer tests: one-feature data sets and a uniform way to train
// any of the four univariate discretizers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/UnivariateClassificationDiscretizer.hpp"
#include "core/discretizers/UnivariateRegressionDiscretizer.hpp"

namespace mrv::testing {

// NaN and infinity constants, so tests can mark missing values and threshold ends.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr double kInfD = std::numeric_limits<double>::infinity();

using GiniDiscretizer = UnivariateClassificationDiscretizer<GiniSplitter>;
using EntropyDiscretizer = UnivariateClassificationDiscretizer<EntropySplitter>;
using SquaredErrorDiscretizer = UnivariateRegressionDiscretizer<SquaredErrorSplitter>;
using AbsoluteErrorDiscretizer = UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>;

// The four growth settings of a Train call.
struct Growth {
    // Defaults match the plain values the factory tests pass directly: minLeafSize 1 and zero for
    // the rest.
    std::uint64_t minLeafSize = 1;
    double minGainSplit = 0.0;
    std::uint64_t maxDepth = 0;
    std::uint64_t maxLeafNodes = 0;
};

// Builds a 1×n matrix, so each sample is one column of a single feature row.
inline arma::Mat<float> featureRow(const std::vector<float>& values) {
    arma::Mat<float> X(1, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) X(0, i) = values[i];
    return X;
}

// Static, so the returned reference stays valid after the call; it selects feature row 0 for every
// Train.
inline const arma::Col<unsigned long long>& firstRow() {
    static const arma::Col<unsigned long long> features{0};
    return features;
}

// Classification training: the class count list comes before the growth settings, and empty
// weights are the default.
inline void train(ClassificationDiscretizer& d, const arma::Mat<float>& X, const arma::Mat<unsigned long long>& y,
                  const std::vector<std::uint64_t>& classes, const Growth& g = {},
                  const arma::Row<float>& weights = {}) {
    d.Train(X, firstRow(), y, classes, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, weights);
}

// Regression training takes float targets and no class counts; otherwise it matches the
// classification overload.
inline void train(RegressionDiscretizer& d, const arma::Mat<float>& X, const arma::Mat<float>& y,
                  const Growth& g = {}, const arma::Row<float>& weights = {}) {
    d.Train(X, firstRow(), y, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, weights);
}

}  // namespace mrv::testing
