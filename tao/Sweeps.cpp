#include "tao/Sweeps.hpp"

#include <deque>
#include <optional>
#include <utility>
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

constexpr std::uint64_t noParent = static_cast<std::uint64_t>(-1);

// Whether the child table below the root is a tree: every child id names a node, and no node is
// reached twice. Only then is a node's list filled by its parent alone. Fills each reached
// node's parent.
bool formsTree(const std::vector<ShapeFunctionNode>& nodes,
               const std::vector<std::vector<std::uint64_t>>& childIndices, std::uint64_t root,
               std::vector<std::uint64_t>& parent) {
    if (root >= nodes.size()) return false;
    parent.assign(nodes.size(), noParent);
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
            parent[c] = g;
            stack.push_back(c);
        }
    }
    return true;
}

// Which nodes would get the same "no change" from their optimisation as last time. A node's
// optimisation reads only its own list, its own router, and the routers and leaf statistics of
// its subtree. A change at u rewrites u's router and, in a tree, the lists and leaf statistics
// of u's subtree alone; so it can alter the answer of u, of u's ancestors and of the nodes below
// u, and of no other node. The first leaf refresh of a refinement may rewrite every leaf (the fit
// may have left other statistics), so it unsettles every node.
class SettledNodes {
public:
    explicit SettledNodes(std::vector<std::uint64_t> parent)
        : parent(std::move(parent)), settled(this->parent.size()) {}

    bool isSettled(std::uint64_t v) const { return settled[v]; }
    void settle(std::uint64_t v) { settled[v] = true; }

    void unsettleAll() { settled.assign(settled.size(), false); }
    // After a change at u; `below` lists u and every node under it.
    void changedAt(std::uint64_t u, const std::vector<std::uint64_t>& below) {
        for (std::uint64_t a = u; a != noParent; a = parent[a]) settled[a] = false;
        for (const std::uint64_t g : below) settled[g] = false;
    }

private:
    std::vector<std::uint64_t> parent;
    std::vector<bool> settled;
};

// After the router of `start` changed: the lists of the nodes below it, routed from its own list
// as computeNodeSamples routes them. In a tree the routers above `start` and beside it are those
// the lists were computed with, so every other list is already what a full routing would give.
// `queue` ends up holding start and every node below it.
void rerouteBelow(const std::vector<ShapeFunctionNode>& nodes,
                  const std::vector<std::vector<std::uint64_t>>& childIndices, std::uint64_t start,
                  const arma::Mat<float>& X, NodeSampleLists& lists,
                  std::vector<std::uint64_t>& queue) {
    std::vector<float> values;
    queue.assign(1, start);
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
    // The child table never changes during the refinement. Outside a tree every change routes
    // all samples again and every node is optimised.
    std::vector<std::uint64_t> parent;
    const bool tree = formsTree(nodes, children, root, parent);
    std::optional<SettledNodes> settled;
    if (tree) settled.emplace(std::move(parent));
    NodeScratch scratch;
    NodeSampleLists samples;
    std::vector<std::uint64_t> below;
    bool leavesRefreshed = false;
    std::uint64_t run = 0;
    while (true) {
        // In a tree the lists are kept up to date after every change, so they need computing
        // only once.
        if (run == 0 || !tree) samples = computeNodeSamples(nodes, children, root, X);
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
            // Nothing the optimisation reads has changed since it last declined: it would again.
            if (settled && settled->isSettled(entry.node)) continue;
            if (optimizeNode(adapter, samples, entry.node, lambda, pairScale, &scratch)) {
                changed = true;
                if (!tree) {
                    samples = computeNodeSamples(nodes, children, root, X);
                    adapter.refreshLeaves(samples);
                } else {
                    rerouteBelow(nodes, children, entry.node, X, samples, below);
                    // The first refresh may rewrite statistics the fit left anywhere; after it
                    // only the lists below the changed node differ from those last refreshed.
                    if (leavesRefreshed) {
                        adapter.refreshLeavesOf(samples, below);
                        settled->changedAt(entry.node, below);
                    } else {
                        adapter.refreshLeaves(samples);
                        settled->unsettleAll();
                    }
                }
                leavesRefreshed = true;
            } else if (settled) {
                settled->settle(entry.node);
            }
        }
        if (!changed) return;
        ++run;
        if (run >= nRuns) return;
    }
}

}  // namespace mrv::tao
