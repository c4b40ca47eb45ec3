// Shared pieces of the splitter tests: a criterion tag, a data set in sorted order, and a factory
// that builds the matching splitter over it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/Impurity.hpp"
#include "core/splitters/AbsoluteErrorSplitter.hpp"
#include "core/splitters/EntropySplitter.hpp"
#include "core/splitters/GiniSplitter.hpp"
#include "core/splitters/SquaredErrorSplitter.hpp"
#include "core/splitters/UnivariateSplitCandidate.hpp"

namespace mrv::testing {

enum class Criterion { Gini, Entropy, SquaredError, AbsoluteError };

inline bool isClassification(Criterion c) { return c == Criterion::Gini || c == Criterion::Entropy; }

inline std::string criterionName(Criterion c) {
    switch (c) {
        case Criterion::Gini: return "Gini";
        case Criterion::Entropy: return "Entropy";
        case Criterion::SquaredError: return "SquaredError";
        case Criterion::AbsoluteError: return "AbsoluteError";
    }
    return "?";
}

// Everything indexed by sorted position. Labels are used by the classification criteria,
// targets by the regression ones; both hold `outputs` rows.
struct SortedData {
    arma::Row<float> x;
    arma::Row<float> w;
    arma::Mat<unsigned long long> labels;
    std::vector<std::uint64_t> classes;
    arma::Mat<float> targets;
    std::uint64_t outputs = 1;
};

inline std::unique_ptr<ClassificationSplitterBase> makeClassificationSplitter(Criterion c, const SortedData& d) {
    if (c == Criterion::Gini) return std::make_unique<GiniSplitter>(d.x, d.w, d.outputs, d.labels, d.classes);
    return std::make_unique<EntropySplitter>(d.x, d.w, d.outputs, d.labels, d.classes);
}

inline std::unique_ptr<RegressionSplitterBase> makeRegressionSplitter(Criterion c, const SortedData& d) {
    if (c == Criterion::SquaredError) return std::make_unique<SquaredErrorSplitter>(d.x, d.w, d.targets);
    return std::make_unique<AbsoluteErrorSplitter>(d.x, d.w, d.targets);
}

// A one-output data set from values, weights and per-sample labels (classification: two or more
// classes, the count taken from the largest label) or targets.
inline SortedData oneOutput(std::vector<float> x, std::vector<float> w, std::vector<float> ys) {
    SortedData d;
    d.x = arma::Row<float>(x);
    d.w = arma::Row<float>(w);
    d.labels.set_size(1, ys.size());
    d.targets.set_size(1, ys.size());
    unsigned long long maxLabel = 1;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        d.labels(0, i) = static_cast<unsigned long long>(ys[i]);
        d.targets(0, i) = ys[i];
        if (d.labels(0, i) > maxLabel) maxLabel = d.labels(0, i);
    }
    d.classes = {maxLabel + 1};
    d.outputs = 1;
    return d;
}

inline bool sameBits(const UnivariateSplitCandidate& a, const UnivariateSplitCandidate& b) {
    return std::memcmp(&a, &b, sizeof(UnivariateSplitCandidate)) == 0;
}

}  // namespace mrv::testing
