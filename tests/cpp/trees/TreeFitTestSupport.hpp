// Builders shared by the tree fit and prediction tests.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"

namespace mrv::test {

// Builds a continuous feature whose indices are the given rows of X, copied through a vector into
// an Armadillo column.
inline FeatureInfo continuousFeature(std::initializer_list<unsigned long long> rows) {
    FeatureInfo info;
    info.type = FeatureType::Continuous;
    info.indices = arma::Col<unsigned long long>(std::vector<unsigned long long>(rows));
    return info;
}

// One continuous logical feature per row of X.
inline std::vector<FeatureInfo> featuresPerRow(arma::uword rows) {
    std::vector<FeatureInfo> features;
    for (arma::uword r = 0; r < rows; ++r) features.push_back(continuousFeature({r}));
    return features;
}

inline arma::Mat<float> rowMatrix(std::initializer_list<float> values) {
    // The vector becomes an n×1 column and the transpose makes it 1×n, one sample per column: {1,
    // 2, 3} gives a 1×3 matrix.
    return arma::Mat<float>(std::vector<float>(values)).t();
}

inline arma::Mat<unsigned long long> labelRow(std::initializer_list<unsigned long long> values) {
    // Same shaping as rowMatrix, for label rows.
    return arma::Mat<unsigned long long>(std::vector<unsigned long long>(values)).t();
}

// The elements of a matrix in column-major order.
template <typename Elem>
std::vector<Elem> flat(const arma::Mat<Elem>& m) {
    // Armadillo iterates column-major, so a 2×2 matrix with rows {1, 2} and {3, 4} flattens to 1,
    // 3, 2, 4.
    return std::vector<Elem>(m.begin(), m.end());
}

// One weight of 1 per sample column.
inline arma::Row<float> unitWeights(arma::uword n) { return arma::Row<float>(n, arma::fill::ones); }

// Defaults shared by both builders; tests override single fields before building.
struct TreeOptions {
    LearningCriterion criterion = LearningCriterion::Gini;
    std::vector<std::uint64_t> numClasses{2};
    std::uint64_t numPartitions = 2;
    TreeGrowthParams outer{1, 0.0, 0, 0, 0.0};
    TreeGrowthParams inner{1, 1e-7, 0, 0, 0.0};
    CoordinateDescentParams cd{10, 5, true};
    std::uint64_t randomState = 42;
    // Default-constructed: no bagging function is supplied unless a test sets one.
    FeatureBaggingFn bagging;
    std::uint64_t pairwiseCandidates = 0;
    double pairwisePenalty = 0.0;
};

inline ClassificationMorvaneTree makeClassifier(const TreeOptions& o) {
    return ClassificationMorvaneTree(o.criterion, o.numClasses, o.numPartitions, o.outer, o.inner, o.cd,
                                     o.randomState, o.bagging, o.pairwiseCandidates, o.pairwisePenalty);
}

inline RegressionMorvaneTree makeRegressor(const TreeOptions& o) {
    // numClasses is not passed, so it has no effect on regressors.
    return RegressionMorvaneTree(o.criterion, o.numPartitions, o.outer, o.inner, o.cd, o.randomState,
                                 o.bagging, o.pairwiseCandidates, o.pairwisePenalty);
}

// All candidates in order, counting the calls: a call is one tried node.
inline FeatureBaggingFn countingBagging(std::shared_ptr<int> calls) {
    // The shared_ptr is captured by value, so the caller's counter outlives the tree's copies of
    // the function; the random engine is unused.
    return [calls](std::span<const std::uint64_t> candidates, mrv::Mt19937_64&) {
        ++*calls;
        return std::vector<std::uint64_t>(candidates.begin(), candidates.end());
    };
}

}  // namespace mrv::test
