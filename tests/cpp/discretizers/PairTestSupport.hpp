// Helpers shared by the pair discretizer tests: axes, node-table literals and message checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/discretizers/PairRegressionDiscretizer.hpp"

namespace mrv {

// gtest finds this PrintTo by argument-dependent lookup in namespace mrv, so a failing comparison
// of nodes or Nodes prints each node readably instead of as raw bytes.
inline void PrintTo(const PairTreeNode& n, std::ostream* os) {
    // A leaf prints only its bin; the split fields it also holds are left out of the message.
    if (n.isLeaf) {
        *os << "leaf(bin " << n.bin << ")";
        return;
    }
    *os << "split(axis " << n.axis << ", column " << n.column << ", kind " << n.kind << ", threshold "
        << n.threshold << " -> " << n.left << "/" << n.right << "/" << n.missing << ")";
}

}  // namespace mrv

namespace mrv::pairtest {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
// The exact text tests compare against when outputs of an untrained discretizer are used.
inline const char* const kUntrained = "Cannot use discretizer outputs without first training it";

using Cols = arma::Col<unsigned long long>;
using Lists = std::vector<std::vector<std::uint64_t>>;
using Stats = std::vector<std::vector<std::vector<double>>>;
using Nodes = std::vector<PairTreeNode>;

// A continuous axis reads the single X row given as a one-element column of row indices.
inline FeatureInfo continuousAxis(unsigned long long row) { return FeatureInfo{FeatureType::Continuous, Cols{row}}; }
// A categorical axis takes several row indices at once, in the order given.
inline FeatureInfo oneHotAxis(const std::vector<unsigned long long>& rows) {
    return FeatureInfo{FeatureType::Categorical, Cols(rows)};
}

// Leaves carry only isLeaf and bin; every split field is zero.
inline PairTreeNode leaf(std::uint64_t bin) { return PairTreeNode{true, 0, 0, 0, 0.0, 0, 0, 0, bin}; }
inline PairTreeNode thresholdSplit(std::uint64_t axis, std::uint64_t column, double threshold, std::uint64_t left,
                                   std::uint64_t right, std::uint64_t missing) {
    // Kind 0 marks a threshold split; the helper takes axis before column, while the braces list
    // column before axis.
    return PairTreeNode{false, column, axis, 0, threshold, left, right, missing, 0};
}
inline PairTreeNode categorySplit(std::uint64_t axis, std::uint64_t column, std::uint64_t left, std::uint64_t right,
                                  std::uint64_t missing) {
    // Category splits are built as kind 1 with a fixed threshold of 0.5; the caller gives no
    // threshold.
    return PairTreeNode{false, column, axis, 1, 0.5, left, right, missing, 0};
}

// Rows of X from literal rows.
inline arma::Mat<float> rows(const std::vector<std::vector<float>>& values) {
    // The column count comes from the first literal row, so every row should be as long as the
    // first; an empty list gives a 0x0 matrix.
    arma::Mat<float> X(values.size(), values.empty() ? 0 : values[0].size());
    for (std::size_t r = 0; r < values.size(); ++r) {
        for (std::size_t c = 0; c < values[r].size(); ++c) X(r, c) = values[r][c];
    }
    return X;
}

// Growth limits passed straight through to Train, in the order Train takes them; unset fields keep
// these defaults.
struct Growth {
    std::uint64_t minLeafSize = 1;
    double minGainSplit = 0.0;
    std::uint64_t maxDepth = 0;
    std::uint64_t maxLeafNodes = 0;
};

inline void train(PairClassificationDiscretizer& d, const arma::Mat<float>& X, const arma::Mat<unsigned long long>& y,
                  const std::vector<std::uint64_t>& classes, const Growth& g, const arma::Row<float>& w = {}) {
    // The discretizer's own routingColumns are passed as the routing argument, so they must be set
    // before this is called.
    d.Train(X, d.routingColumns, y, classes, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, w);
}

inline void train(PairRegressionDiscretizer& d, const arma::Mat<float>& X, const arma::Mat<float>& y,
                  const Growth& g, const arma::Row<float>& w = {}) {
    d.Train(X, d.routingColumns, y, g.minLeafSize, g.minGainSplit, g.maxDepth, g.maxLeafNodes, w);
}

// Fails unless call throws an Exception whose message is exactly `message`.
template <typename Exception, typename F>
void expectThrowWith(F&& call, const std::string& message) {
    // Exception is caught before std::exception, so a matching type is checked on its message and
    // any other standard exception fails the test; a throw not derived from std::exception leaves
    // this function.
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception type: " << e.what();
    }
}

// The bins of every column of X.
inline std::vector<unsigned long long> transformed(const InnerDiscretizerBase& d, const arma::Mat<float>& X) {
    // transform fills out with one bin per column of X; the copy turns it into a vector that
    // EXPECT_EQ can print.
    arma::Row<unsigned long long> out;
    d.transform(X, out);
    return std::vector<unsigned long long>(out.begin(), out.end());
}

}  // namespace mrv::pairtest
