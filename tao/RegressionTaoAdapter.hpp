// The refinement's view of a regression tree: rewards are negated errors of the leaf predictions,
// and leaf predictions and statistics are rebuilt from node samples.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::tao {

class RegressionTaoAdapter : public MorvaneTaoAdapter {
public:
    // targets: n_outputs x n_samples. Checks nothing: rows the tree needs but y lacks fail at
    // their first read.
    RegressionTaoAdapter(RegressionMorvaneTree& tree, const arma::Mat<float>& X,
                         const arma::Mat<float>& targets, const arma::Row<float>& weights);
    ~RegressionTaoAdapter() override = default;

    // Routers of regression trees are classification discretizers over child positions.
    LearningCriterion routerCriterion() const override { return LearningCriterion::Gini; }
    TaoReducedProblem buildReducedProblem(const std::vector<std::uint64_t>& nodeSamples,
                                          const std::vector<std::uint64_t>& nodeChildren) override;
    void refreshLeaves(const NodeSampleLists& lists) override;
    void refreshRouterStatistics(ShapeFunctionNode& node,
                                 const std::vector<std::uint64_t>& nodeSamples) override;

private:
    RegressionMorvaneTree* regressionTree;
    const arma::Mat<float>* targets;
    bool squaredError;
};

}  // namespace mrv::tao
