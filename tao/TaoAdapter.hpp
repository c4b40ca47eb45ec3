// The refinement engine reaches a fitted tree only through an adapter, so that the sweeps and the
// node optimisation are written once for classification and regression trees. The adapter hands
// out the tree's structure and the call's data and does the three things in which the two kinds
// differ: reducing a node to a weighted problem over its children, refreshing leaf statistics
// after a router changed, and refreshing the per-bin statistics of a replaced router.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/Arma.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/trees/MorvaneTree.hpp"
#include "core/trees/ShapeFunctionNode.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv::tao {

// Per node id: the sample indices (columns of X) that reach it, in routing order.
using NodeSampleLists = std::vector<std::vector<std::uint64_t>>;

// One node's router choice as a weighted classification problem over its child positions.
struct TaoReducedProblem {
    std::vector<std::uint64_t> samples;        // care samples, in node-sample order
    std::vector<std::vector<double>> rewards;  // per care sample, per child position
    std::vector<double> weights;               // per care sample
    arma::Mat<float> rowFeatures;              // featureCount x rows: X's column per admissible pair
    arma::Row<unsigned long long> rowLabels;   // the admissible child position, per row
    arma::Row<float> rowWeights;               // the sample's weight, per row
    std::uint64_t bestConstantChild = 0;       // child position with the largest row weight
    // Per care sample, the first of its rows; may be left empty by a problem built elsewhere.
    std::vector<std::uint64_t> careRows;
};

class TaoAdapter {
public:
    virtual ~TaoAdapter() = default;

    virtual std::vector<ShapeFunctionNode>& nodes() = 0;
    virtual const std::vector<std::vector<std::uint64_t>>& children() const = 0;
    virtual std::uint64_t rootIndex() const = 0;
    virtual const arma::Mat<float>& features() const = 0;
    virtual std::uint64_t featureCount() const = 0;
    virtual const arma::Row<float>& sampleWeights() const = 0;
    virtual LearningCriterion treeCriterion() const = 0;
    // The criterion candidate routers are trained with.
    virtual LearningCriterion routerCriterion() const = 0;
    virtual const TreeGrowthParams& routerSettings() const = 0;
    virtual TaoReducedProblem buildReducedProblem(const std::vector<std::uint64_t>& nodeSamples,
                                                  const std::vector<std::uint64_t>& nodeChildren) = 0;
    // Both refreshes compute everything before they write, so a failure leaves the tree as it was.
    virtual void refreshLeaves(const NodeSampleLists& lists) = 0;
    virtual void refreshRouterStatistics(ShapeFunctionNode& node,
                                         const std::vector<std::uint64_t>& nodeSamples) = 0;
    // refreshLeaves for lists that differ from those of an earlier refresh only in the entries
    // of `changed`: what refreshLeaves(lists) writes, and an adapter may rebuild the statistics
    // of just those nodes. This one refreshes everything.
    virtual void refreshLeavesOf(const NodeSampleLists& lists,
                                 const std::vector<std::uint64_t>& changed) {
        static_cast<void>(changed);
        refreshLeaves(lists);
    }
};

// What both adapters share: the tree, X and the weights, none of them owned.
class MorvaneTaoAdapter : public TaoAdapter {
public:
    MorvaneTaoAdapter(MorvaneTree& tree, const arma::Mat<float>& X, const arma::Row<float>& weights);
    ~MorvaneTaoAdapter() override = default;

    std::vector<ShapeFunctionNode>& nodes() override { return baseTree->nodes; }
    const std::vector<std::vector<std::uint64_t>>& children() const override {
        return baseTree->childIndices;
    }
    std::uint64_t rootIndex() const override { return baseTree->rootIndex; }
    const arma::Mat<float>& features() const override { return *featureMatrix; }
    std::uint64_t featureCount() const override { return featureMatrix->n_rows; }
    const arma::Row<float>& sampleWeights() const override { return *weightRow; }
    LearningCriterion treeCriterion() const override { return baseTree->getCriterion(); }
    const TreeGrowthParams& routerSettings() const override { return baseTree->innerParams; }

protected:
    // Fills `rewards` (k entries, one per child) for sample s, given the leaf it reaches through
    // each child.
    using RewardFn = std::function<void(std::uint64_t s, const std::vector<std::uint64_t>& leaves,
                                        std::vector<double>& rewards)>;
    // The reduced-problem skeleton both adapters use. With admitTiesWithBest a child is admissible
    // when it ties the best reward; otherwise when it beats the worst one.
    TaoReducedProblem reduceNode(const std::vector<std::uint64_t>& nodeSamples,
                                 const std::vector<std::uint64_t>& nodeChildren,
                                 const RewardFn& reward, bool admitTiesWithBest);

    MorvaneTree* baseTree;
    const arma::Mat<float>* featureMatrix;
    const arma::Row<float>* weightRow;
};

// The leaf that sample s reaches from node `start` under the current routers.
std::uint64_t walkToLeaf(TaoAdapter& adapter, std::uint64_t start, std::uint64_t s);

// The child position sample s takes at an internal node, routed as prediction routes it;
// `values` is the caller's buffer.
std::uint64_t routeAtNode(const ShapeFunctionNode& node, const arma::Mat<float>& X, std::uint64_t s,
                          std::vector<float>& values);

// The bins a router gives the listed samples, bins[i] for samples[i]: those a transform of the
// whole X gives them, found by binning only their columns.
void binsOfSamples(const InnerDiscretizerBase& router, const arma::Mat<float>& X,
                   const std::vector<std::uint64_t>& samples, arma::Row<unsigned long long>& bins);

}  // namespace mrv::tao
