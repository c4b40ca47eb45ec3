// What a node's routers are trained on. A router numbers the samples by their position among the
// node's samples, so it is trained on the node's columns of X. A continuous feature reads one row
// only: it is trained on a one-row copy of that row, and the router is then told which row of X it
// routes by; the node's full matrix (all rows, a copy of X's size at the root) is made only for a
// feature that reads more rows, or for the node's pair routers.
#pragma once

#include <cstdint>
#include <optional>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizerBase.hpp"

namespace mrv {

class NodeTrainingRows {
public:
    // X and samples must outlive this object.
    NodeTrainingRows(const arma::Mat<float>& X, const arma::uvec& samples) : X(X), samples(samples) {}

    // Trains the router on feature `info` through train(X, info) (the router's TrainOnFeature with
    // the node's other inputs bound), with X and info either the one-row copy and a feature on row
    // 0, or the node's full matrix and info itself.
    template <typename Router, typename Train>
    void train(Router& router, const FeatureInfo& info, Train trainOnFeature) {
        if (readsOneRow(router, info)) {
            const std::uint64_t row = info.indices(0);
            const arma::Mat<float> values = oneRow(row);
            trainOnFeature(values, rowZero);
            setTrainedRow(router, row);
        } else {
            trainOnFeature(fullMatrix(), info);
        }
    }

    // The node's columns of X, every row (made once, on the first call).
    const arma::Mat<float>& fullMatrix();

private:
    bool readsOneRow(const InnerDiscretizerBase& router, const FeatureInfo& info) const;
    arma::Mat<float> oneRow(std::uint64_t row) const;
    static void setTrainedRow(InnerDiscretizerBase& router, std::uint64_t row);

    const arma::Mat<float>& X;
    const arma::uvec& samples;
    std::optional<arma::Mat<float>> full;
    const FeatureInfo rowZero{FeatureType::Continuous, arma::Col<unsigned long long>{0}};
};

}  // namespace mrv
