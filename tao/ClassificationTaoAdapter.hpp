// The refinement's view of a classification tree: rewards are agreements between a sample's labels
// and the classes its leaves predict, and the per-node class tables are rebuilt from node samples.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "tao/TaoAdapter.hpp"

namespace mrv::tao {

// Per node, per output, per class: a class-weight table.
using ClassTables = std::vector<std::vector<std::vector<double>>>;

class ClassificationTaoAdapter : public MorvaneTaoAdapter {
public:
    // labels: n_outputs x n_samples. std::invalid_argument when the output count differs from the
    // tree's class-count list or a label is at or above its output's class count.
    ClassificationTaoAdapter(ClassificationMorvaneTree& tree, const arma::Mat<float>& X,
                             const arma::Mat<unsigned long long>& labels,
                             const arma::Row<float>& weights);
    ~ClassificationTaoAdapter() override = default;

    LearningCriterion routerCriterion() const override { return classificationTree->getCriterion(); }
    TaoReducedProblem buildReducedProblem(const std::vector<std::uint64_t>& nodeSamples,
                                          const std::vector<std::uint64_t>& nodeChildren) override;
    void refreshLeaves(const NodeSampleLists& lists) override;
    // Rebuilds the class tables of the changed nodes only.
    void refreshLeavesOf(const NodeSampleLists& lists,
                         const std::vector<std::uint64_t>& changed) override;
    void refreshRouterStatistics(ShapeFunctionNode& node,
                                 const std::vector<std::uint64_t>& nodeSamples) override;

    // rewards[c] for sample s sent into child c, which leads it to leaves[c].
    void childRewards(const std::vector<std::uint64_t>& leaves, std::uint64_t s,
                      std::vector<double>& rewards) const;

    // Per output, the first class whose weight exceeds every earlier one, scanning from −1; 0 for
    // an empty table.
    static std::vector<std::uint64_t> predictedClasses(const std::vector<std::vector<double>>& table);

    // tables[n] rebuilt from the labels and weights of lists[n], for every n below lists.size().
    static void recomputeNodeClassWeights(ClassTables& tables, const NodeSampleLists& lists,
                                          const arma::Mat<unsigned long long>& labels,
                                          const arma::Row<float>& weights,
                                          const std::vector<std::uint64_t>& classesPerOutput,
                                          std::uint64_t nOutputs);

private:
    // childRewards with the predicted classes of a leaf given by predictionOf(leaf); rewards
    // holds k zeros on entry.
    template <typename PredictionOf>
    void rewardsFromPredictions(const std::vector<std::uint64_t>& leaves, std::uint64_t s,
                                PredictionOf predictionOf, std::vector<double>& rewards) const;

    ClassificationMorvaneTree* classificationTree;
    const arma::Mat<unsigned long long>* labels;
    std::vector<std::uint64_t> classesPerOutput;
    std::uint64_t nOutputs;
};

}  // namespace mrv::tao
