/*
 * Implements what both adapters share: routing one sample at a node, walking it down to a leaf,
 * binning chosen samples, and reducing a node to a weighted classification problem over its child
 * positions. reduceNode walks each node sample down every child's subtree under the current
 * routers and asks the caller's reward function for one reward per child. It drops samples whose
 * rewards agree within a tolerance and emits one training row per admissible (sample, child) pair.
 * Candidate routers are trained on those rows, labels and weights, and careRows links each care
 * sample to its first row.
 */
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
    // The buffer is refilled for this node and sample, so one buffer serves every node of a walk.
    gatherRoutingFeatureValues(node, X, s, values);
    return node.routeToPartition(values);
}

namespace {

// walkToLeaf on the tree's own tables, with the caller's value buffer.
std::uint64_t walkFrom(const std::vector<ShapeFunctionNode>& nodes,
                       const std::vector<std::vector<std::uint64_t>>& children,
                       const arma::Mat<float>& X, std::uint64_t start, std::uint64_t s,
                       std::vector<float>& values) {
    std::uint64_t current = start;
    // Node ids come from the child table; a table that names a missing node is refused by at()
    // rather than read past the end.
    while (!nodes.at(current).isLeaf) {
        // The partition is a position in this node's own child list, not a node id.
        const std::uint64_t p = routeAtNode(nodes[current], X, s, values);
        const std::vector<std::uint64_t>& list = children.at(current);
        if (p >= list.size()) {
            throw std::runtime_error("tao::walkToLeaf: routed partition out of range");
        }
        // The walk stops at the first leaf; a start node that is itself a leaf is returned
        // unchanged.
        current = list[p];
    }
    return current;
}

}  // namespace

std::uint64_t walkToLeaf(TaoAdapter& adapter, std::uint64_t start, std::uint64_t s) {
    std::vector<float> values;
    return walkFrom(adapter.nodes(), adapter.children(), adapter.features(), start, s, values);
}

void binsOfSamples(const InnerDiscretizerBase& router, const arma::Mat<float>& X,
                   const std::vector<std::uint64_t>& samples, arma::Row<unsigned long long>& bins) {
    arma::Mat<float> columns(X.n_rows, samples.size());
    // Only the listed columns are copied, in the order of `samples`, so bins(i) belongs to
    // samples[i] and the transform's cost grows with the list, not with X.
    for (std::size_t i = 0; i < samples.size(); ++i) columns.col(i) = X.col(samples[i]);
    router.transform(columns, bins);
}

TaoReducedProblem MorvaneTaoAdapter::reduceNode(const std::vector<std::uint64_t>& nodeSamples,
                                                const std::vector<std::uint64_t>& nodeChildren,
                                                const RewardFn& reward, bool admitTiesWithBest) {
    const std::size_t k = nodeChildren.size();
    // Asked once: the walks below use the same tables as walkToLeaf would.
    const std::vector<ShapeFunctionNode>& treeNodes = nodes();
    const std::vector<std::vector<std::uint64_t>>& childTable = children();
    const arma::Mat<float>& walkX = features();
    const arma::Mat<float>& X = *featureMatrix;
    TaoReducedProblem problem;
    // The admissible children of all care samples, one after the other; admittedEnd[i] closes
    // care sample i's run.
    std::vector<std::uint64_t> admitted;
    std::vector<std::size_t> admittedEnd;
    std::vector<std::uint64_t> leaves(k);
    std::vector<double> rewards(k);
    std::vector<float> values;

    for (const std::uint64_t s : nodeSamples) {
        for (std::size_t c = 0; c < k; ++c) {
            // Each child is a different start, so one sample yields k leaves; `values` is reused
            // across all k walks.
            leaves[c] = walkFrom(treeNodes, childTable, walkX, nodeChildren[c], s, values);
        }
        // The reward function is called even when k is 0; that sample then contributes nothing.
        reward(s, leaves, rewards);
        if (k == 0) continue;
        double hi = rewards[0];
        double lo = rewards[0];
        for (std::size_t c = 1; c < k; ++c) {
            if (rewards[c] > hi) hi = rewards[c];
            if (rewards[c] < lo) lo = rewards[c];
        }
        // For example, rewards {2, 1.5, 1.8} give hi 2, lo 1.5 and tol 3e-9. The spread of 0.5
        // exceeds tol, so the sample is a care sample. Rewards that agree within tol mean every
        // child serves the sample equally, so it is skipped.
        const double tol = (std::fabs(hi) + 1.0) * 1e-9;
        if (tol >= hi - lo) continue;

        for (std::size_t c = 0; c < k; ++c) {
            // With rewards {2, 1.5, 1.8}, tying the best admits position 0 only, while beating the
            // worst admits positions 0 and 2. A care sample always admits at least one child
            // either way.
            const bool admit = admitTiesWithBest ? hi - rewards[c] <= tol : rewards[c] - lo > tol;
            if (admit) admitted.push_back(c);
        }
        problem.samples.push_back(s);
        // A copy of this sample's rewards is stored, since `rewards` is overwritten for the next
        // sample.
        problem.rewards.push_back(rewards);
        problem.weights.push_back(static_cast<double>((*weightRow)(s)));
        admittedEnd.push_back(admitted.size());
    }

    const std::size_t rows = admitted.size();
    problem.rowFeatures.set_size(X.n_rows, rows);
    problem.rowLabels.set_size(rows);
    problem.rowWeights.set_size(rows);
    std::vector<double> childWeight(k, 0.0);
    problem.careRows.resize(problem.samples.size());
    arma::uword row = 0;
    for (std::size_t i = 0; i < problem.samples.size(); ++i) {
        const std::uint64_t s = problem.samples[i];
        problem.careRows[i] = row;
        const float w = (*weightRow)(s);
        // Care sample i's admitted children are admitted[admittedEnd[i-1], admittedEnd[i]), with
        // the first run starting at 0.
        for (std::size_t a = i == 0 ? 0 : admittedEnd[i - 1]; a < admittedEnd[i]; ++a) {
            const std::uint64_t c = admitted[a];
            // Every row of a sample carries the same column of X and differs only in its label.
            problem.rowFeatures.col(row) = X.col(s);
            problem.rowLabels(row) = c;
            problem.rowWeights(row) = w;
            childWeight[c] += static_cast<double>(w);
            ++row;
        }
    }
    // The strict comparison keeps the lowest position on a tie. With no rows, or k below 2,
    // position 0 is kept.
    for (std::size_t c = 1; c < k; ++c) {
        if (childWeight[c] > childWeight[problem.bestConstantChild]) problem.bestConstantChild = c;
    }
    return problem;
}

}  // namespace mrv::tao
