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

namespace {

// Whether the child table below the root is a tree: every child id names a node, and no node is
// reached twice. Only then is a node's list filled by its parent alone.
bool formsTree(const std::vector<ShapeFunctionNode>& nodes,
               const std::vector<std::vector<std::uint64_t>>& childIndices, std::uint64_t root) {
    if (root >= nodes.size()) return false;
    std::vector<bool> reached(nodes.size(), false);
    reached[root] = true;
    std::vector<std::uint64_t> stack{root};
    while (!stack.empty()) {
        const std::uint64_t g = stack.back();
        stack.pop_back();
        if (nodes[g].isLeaf) continue;
        if (g >= childIndices.size()) return false;
        for (const std::uint64_t c : childIndices[g]) {
            if (c >= nodes.size() || reached[c]) return false;
            reached[c] = true;
            stack.push_back(c);
        }
    }
    return true;
}

// After the router of `start` changed: the lists of the nodes below it, routed from its own list
// as computeNodeSamples routes them. In a tree the routers above `start` and beside it are those
// the lists were computed with, so every other list is already what a full routing would give.
void rerouteBelow(const std::vector<ShapeFunctionNode>& nodes,
                  const std::vector<std::vector<std::uint64_t>>& childIndices, std::uint64_t start,
                  const arma::Mat<float>& X, NodeSampleLists& lists) {
    std::vector<float> values;
    std::vector<std::uint64_t> queue{start};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::uint64_t g = queue[next];
        const ShapeFunctionNode& node = nodes[g];
        if (node.isLeaf) continue;
        const std::vector<std::uint64_t>& children = childIndices[g];
        for (const std::uint64_t c : children) lists[c].clear();
        for (const std::uint64_t s : lists[g]) {
            const std::uint64_t p = routeAtNode(node, X, s, values);
            if (p >= children.size()) {
                throw std::runtime_error("tao::computeNodeSamples: routed partition out of range");
            }
            lists[children[p]].push_back(s);
        }
        for (const std::uint64_t c : children) queue.push_back(c);
    }
}

}  // namespace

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
    // The child table never changes during the refinement.
    const bool tree = formsTree(nodes, children, root);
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
                if (tree) {
                    rerouteBelow(nodes, children, entry.node, X, samples);
                } else {
                    samples = computeNodeSamples(nodes, children, root, X);
                }
                adapter.refreshLeaves(samples);
            }
        }
        if (!changed) return;
        ++run;
        if (run >= nRuns) return;
    }
}

}  // namespace mrv::tao
