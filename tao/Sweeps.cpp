#include "tao/Sweeps.hpp"

#include <deque>
#include <stdexcept>

#include "core/trees/Interrupt.hpp"
#include "tao/NodeOptimization.hpp"

namespace mrv::tao {

NodeSampleLists computeNodeSamples(const std::vector<ShapeFunctionNode>& nodes,
                                   const std::vector<std::vector<std::uint64_t>>& childIndices,
                                   std::uint64_t root, const arma::Mat<float>& X) {
    NodeSampleLists lists(nodes.size());
    std::vector<std::uint64_t>& all = lists.at(root);
    all.resize(X.n_cols);
    for (arma::uword s = 0; s < X.n_cols; ++s) all[s] = s;

    std::vector<float> values;
    std::deque<std::uint64_t> queue{root};
    while (!queue.empty()) {
        const std::uint64_t g = queue.front();
        queue.pop_front();
        const ShapeFunctionNode& node = nodes.at(g);
        if (node.isLeaf) continue;
        const std::vector<std::uint64_t>& children = childIndices.at(g);
        for (const std::uint64_t s : lists[g]) {
            const std::uint64_t p = routeAtNode(node, X, s, values);
            if (p >= children.size()) {
                throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
            }
            lists.at(children[p]).push_back(s);
        }
        for (const std::uint64_t c : children) queue.push_back(c);
    }
    return lists;
}

void runSweeps(TaoAdapter& adapter, std::uint64_t nRuns, double lambda, double pairScale) {
    std::vector<ShapeFunctionNode>& nodes = adapter.nodes();
    const std::vector<std::vector<std::uint64_t>>& children = adapter.children();
    const std::uint64_t root = adapter.rootIndex();
    const arma::Mat<float>& X = adapter.features();
    if (nodes.empty() || nRuns == 0) return;

    struct Entry {
        std::uint64_t node;
        bool expanded;
    };
    NodeScratch scratch;
    std::uint64_t run = 0;
    while (true) {
        NodeSampleLists samples = computeNodeSamples(nodes, children, root, X);
        bool changed = false;
        std::vector<Entry> stack{{root, false}};
        while (!stack.empty()) {
            const Entry entry = stack.back();
            stack.pop_back();
            if (nodes.at(entry.node).isLeaf) continue;
            if (!entry.expanded) {
                stack.push_back({entry.node, true});
                for (const std::uint64_t c : children.at(entry.node)) stack.push_back({c, false});
                continue;
            }
            // Between nodes: an interrupt leaves every node either as it was or fully installed.
            checkForInterrupt();
            if (optimizeNode(adapter, samples, entry.node, lambda, pairScale, &scratch)) {
                changed = true;
                samples = computeNodeSamples(nodes, children, root, X);
                adapter.refreshLeaves(samples);
            }
        }
        if (!changed) return;
        ++run;
        if (run >= nRuns) return;
    }
}

}  // namespace mrv::tao
