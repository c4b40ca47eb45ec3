// What a node's routers are trained on. A router numbers the samples by their position among the
// node's samples, so it is trained on the node's columns of X. A continuous feature reads one row
// only: it is trained on a one-row copy of that row, and the router is then told which row of X it
// routes by; the node's full matrix (all rows, a copy of X's size at the root) is made only for a
// feature that reads more rows, or for the node's pair routers. When the fit has the feature's row
// presorted, the router trains from the node's part of that order instead, with no copy or sort.
#pragma once

#include <cstdint>
#include <optional>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizerBase.hpp"
#include "core/discretizers/PresortedFeature.hpp"
#include "core/trees/PresortedOrders.hpp"

namespace mrv {

class NodeTrainingRows {
public:
    // X, samples and presorted (null: none, else entered at this node) must outlive this object.
    NodeTrainingRows(const arma::Mat<float>& X, const arma::uvec& samples, const PresortedOrders* presorted = nullptr)
        : X(X), samples(samples), presorted(presorted) {}

    // Trains the router on feature `info` through trainPresorted(feature) (the router's
    // TrainPresorted with the node's other inputs bound) when the row is presorted, else through
    // trainOnFeature(X, info) (its TrainOnFeature), with X and info either the one-row copy and a
    // feature on row 0, or the node's full matrix and info itself.
    template <typename Router, typename TrainPresorted, typename Train>
    void train(Router& router, const FeatureInfo& info, TrainPresorted trainPresorted, Train trainOnFeature) {
        if (!readsOneRow(router, info)) {
            trainOnFeature(fullMatrix(), info);
            return;
        }
        const std::uint64_t row = info.indices(0);
        if (presorted != nullptr && presorted->entered() && presorted->covers(row)) {
            std::uint64_t finiteCount = 0;
            presorted->feature(row, order, finiteCount, finiteValues);
            trainPresorted(PresortedFeature{row, order, finiteCount, finiteValues});
        } else {
            const arma::Mat<float> values = oneRow(row);
            trainOnFeature(values, rowZero);
            setTrainedRow(router, row);
        }
    }

    // The weights a presorted router trains on: none when every weight is 1, which a router
    // reads as the same weights without gathering them for every feature.
    static const arma::Row<float>& presortedWeights(const arma::Row<float>& weights);

    // The node's columns of X, every row (made once, on the first call).
    const arma::Mat<float>& fullMatrix();

private:
    bool readsOneRow(const InnerDiscretizerBase& router, const FeatureInfo& info) const;
    arma::Mat<float> oneRow(std::uint64_t row) const;
    static void setTrainedRow(InnerDiscretizerBase& router, std::uint64_t row);

    const arma::Mat<float>& X;
    const arma::uvec& samples;
    const PresortedOrders* presorted;
    std::optional<arma::Mat<float>> full;
    // Reused across the node's features: a router only reads them while it trains.
    arma::Col<unsigned long long> order;
    arma::Row<float> finiteValues;
    const FeatureInfo rowZero{FeatureType::Continuous, arma::Col<unsigned long long>{0}};
};

}  // namespace mrv
