#include "tao/TaoAdapter.hpp"

#include <cmath>
#include <stdexcept>

#include "core/trees/Routing.hpp"

namespace mrv::tao {

MorvaneTaoAdapter::MorvaneTaoAdapter(MorvaneTree& tree, const arma::Mat<float>& X,
                                     const arma::Row<float>& weights)
    : baseTree(&tree), featureMatrix(&X), weightRow(&weights) {}

std::uint64_t routeAtNode(const ShapeFunctionNode& node, const arma::Mat<float>& X, std::uint64_t s,
                          std::vector<float>& values) {
    gatherRoutingFeatureValues(node, X, s, values);
    return node.routeToPartition(values);
}

std::uint64_t walkToLeaf(TaoAdapter& adapter, std::uint64_t start, std::uint64_t s) {
    const std::vector<ShapeFunctionNode>& nodes = adapter.nodes();
    const std::vector<std::vector<std::uint64_t>>& children = adapter.children();
    const arma::Mat<float>& X = adapter.features();
    std::vector<float> values;
    std::uint64_t current = start;
    // Node ids come from the child table; a table that names a missing node is refused by at()
    // rather than read past the end.
    while (!nodes.at(current).isLeaf) {
        const std::uint64_t p = routeAtNode(nodes[current], X, s, values);
        const std::vector<std::uint64_t>& list = children.at(current);
        if (p >= list.size()) {
            throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
        }
        current = list[p];
    }
    return current;
}

TaoReducedProblem MorvaneTaoAdapter::reduceNode(const std::vector<std::uint64_t>& nodeSamples,
                                                const std::vector<std::uint64_t>& nodeChildren,
                                                const RewardFn& reward, bool admitTiesWithBest) {
    const std::size_t k = nodeChildren.size();
    TaoReducedProblem problem;
    std::vector<std::vector<std::uint64_t>> admissible;
    std::vector<std::uint64_t> leaves(k);
    std::vector<double> rewards(k);
    std::uint64_t rows = 0;

    for (const std::uint64_t s : nodeSamples) {
        for (std::size_t c = 0; c < k; ++c) leaves[c] = walkToLeaf(*this, nodeChildren[c], s);
        reward(s, leaves, rewards);
        if (k == 0) continue;
        double hi = rewards[0];
        double lo = rewards[0];
        for (std::size_t c = 1; c < k; ++c) {
            if (rewards[c] > hi) hi = rewards[c];
            if (rewards[c] < lo) lo = rewards[c];
        }
        const double tol = (std::fabs(hi) + 1.0) * 1e-9;
        if (tol >= hi - lo) continue;

        std::vector<std::uint64_t> chosen;
        for (std::size_t c = 0; c < k; ++c) {
            const bool admit = admitTiesWithBest ? hi - rewards[c] <= tol : rewards[c] - lo > tol;
            if (admit) chosen.push_back(c);
        }
        problem.samples.push_back(s);
        problem.rewards.push_back(rewards);
        problem.weights.push_back(static_cast<double>((*weightRow)(s)));
        rows += chosen.size();
        admissible.push_back(std::move(chosen));
    }

    const arma::Mat<float>& X = *featureMatrix;
    problem.rowFeatures.set_size(X.n_rows, rows);
    problem.rowLabels.set_size(rows);
    problem.rowWeights.set_size(rows);
    std::vector<double> childWeight(k, 0.0);
    arma::uword row = 0;
    for (std::size_t i = 0; i < problem.samples.size(); ++i) {
        const std::uint64_t s = problem.samples[i];
        const float w = (*weightRow)(s);
        for (const std::uint64_t c : admissible[i]) {
            problem.rowFeatures.col(row) = X.col(s);
            problem.rowLabels(row) = c;
            problem.rowWeights(row) = w;
            childWeight[c] += static_cast<double>(w);
            ++row;
        }
    }
    for (std::size_t c = 1; c < k; ++c) {
        if (childWeight[c] > childWeight[problem.bestConstantChild]) problem.bestConstantChild = c;
    }
    return problem;
}

}  // namespace mrv::tao
