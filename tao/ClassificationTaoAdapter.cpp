/*
 * Adapts a classification tree to the refinement. A child's reward for a sample measures how well
 * the sample's labels agree with the classes predicted by the leaf that child leads to. The
 * constructor checks every label once, so later table writes can index by label.
 * buildReducedProblem works out each node's predicted classes once and gives reduceNode a reward
 * callback that reads them. The refresh methods rebuild class tables, or a node's per-bin
 * statistics after a router is installed. They build everything aside first and write only after
 * every lookup has passed, so an exception leaves the tree unchanged.
 */
#include "tao/ClassificationTaoAdapter.hpp"

#include <span>
#include <stdexcept>

namespace mrv::tao {
namespace {

// The class table of one node's sample list: per output, the weight of each class.
std::vector<std::vector<double>> classTableOf(const std::vector<std::uint64_t>& list,
                                              const arma::Mat<unsigned long long>& labels,
                                              const arma::Row<float>& weights,
                                              const std::vector<std::uint64_t>& classesPerOutput,
                                              std::uint64_t nOutputs) {
    std::vector<std::vector<double>> table(nOutputs);
    for (std::uint64_t j = 0; j < nOutputs; ++j) table[j].assign(classesPerOutput.at(j), 0.0);
    // Each sample adds its weight to its label's slot, once per output. For example, two samples
    // of weight 0.5 and 2 that both have output-0 label 1 give table[0][1] = 2.5. at() throws on a
    // label or output that has no slot.
    for (const std::uint64_t s : list) {
        const double w = static_cast<double>(weights(s));
        for (std::uint64_t j = 0; j < nOutputs; ++j) table[j].at(labels(j, s)) += w;
    }
    return table;
}

}  // namespace

ClassificationTaoAdapter::ClassificationTaoAdapter(ClassificationMorvaneTree& tree,
                                                   const arma::Mat<float>& X,
                                                   const arma::Mat<unsigned long long>& labels_,
                                                   const arma::Row<float>& weights)
    : MorvaneTaoAdapter(tree, X, weights),
      classificationTree(&tree),
      labels(&labels_),
      classesPerOutput(tree.classesPerOutput),
      nOutputs(labels_.n_rows) {
    if (nOutputs != classesPerOutput.size()) {
        throw std::invalid_argument("ClassificationTaoAdapter: y.n_rows must match tree nOutputs");
    }
    // The class tables index by label, so a label without a place is refused before any is
    // written.
    for (arma::uword s = 0; s < labels_.n_cols; ++s) {
        for (arma::uword j = 0; j < labels_.n_rows; ++j) {
            if (labels_(j, s) >= classesPerOutput[j]) {
                throw std::invalid_argument("ClassificationTaoAdapter: label >= numClasses");
            }
        }
    }
}

std::vector<std::uint64_t> ClassificationTaoAdapter::predictedClasses(
    const std::vector<std::vector<double>>& table) {
    std::vector<std::uint64_t> classes;
    classes.reserve(table.size());
    for (const std::vector<double>& weights : table) {
        // Because the scan starts below zero, a class with weight 0 can still win, so an all-zero
        // row predicts class 0. The strict comparison keeps the earliest class on ties: weights
        // {2, 3, 3} give class 1.
        std::uint64_t best = 0;
        double bestWeight = -1.0;
        for (std::size_t c = 0; c < weights.size(); ++c) {
            if (weights[c] > bestWeight) {
                best = c;
                bestWeight = weights[c];
            }
        }
        classes.push_back(best);
    }
    return classes;
}

void ClassificationTaoAdapter::childRewards(const std::vector<std::uint64_t>& leaves,
                                            std::uint64_t s, std::vector<double>& rewards) const {
    const ClassTables& tables = classificationTree->classCounts;
    // Unlike buildReducedProblem, this reads the tree's current tables and works out each leaf's
    // predicted classes afresh on every call.
    rewards.assign(leaves.size(), 0.0);
    rewardsFromPredictions(
        leaves, s, [&](std::uint64_t leaf) { return predictedClasses(tables.at(leaf)); }, rewards);
}

template <typename PredictionOf>
void ClassificationTaoAdapter::rewardsFromPredictions(const std::vector<std::uint64_t>& leaves,
                                                      std::uint64_t s, PredictionOf predictionOf,
                                                      std::vector<double>& rewards) const {
    const arma::Mat<unsigned long long>& y = *labels;
    const std::size_t k = leaves.size();
    // With a single output, every child whose leaf predicts the sample's label shares one unit of
    // reward equally, and the other children keep 0. For example, k = 3 with matches at children 0
    // and 2 gives {0.5, 0, 0.5}.
    if (nOutputs < 2) {
        const unsigned long long label = y(0, s);
        std::size_t matches = 0;
        for (std::size_t c = 0; c < k; ++c) {
            const std::vector<std::uint64_t>& predicted = predictionOf(leaves[c]);
            if (!predicted.empty() && predicted[0] == label) {
                rewards[c] = 1.0;
                ++matches;
            }
        }
        if (matches > 0) {
            const double share = 1.0 / static_cast<double>(matches);
            // Rewards start at zero and only matches were set to 1, so a non-zero entry marks a
            // matching child.
            for (double& r : rewards) {
                if (r != 0.0) r = share;
            }
        }
        return;
    }
    // With several outputs, each child earns the fraction of outputs its leaf predicts correctly,
    // with no sharing between children. For example, 3 of 4 outputs matched gives 0.75. Outputs
    // past the end of a short prediction count as misses.
    const double perOutput = 1.0 / static_cast<double>(nOutputs);
    for (std::size_t c = 0; c < k; ++c) {
        const std::vector<std::uint64_t>& predicted = predictionOf(leaves[c]);
        std::uint64_t hits = 0;
        for (std::uint64_t j = 0; j < nOutputs; ++j) {
            if (j < predicted.size() && y(j, s) == predicted[j]) ++hits;
        }
        rewards[c] = static_cast<double>(hits) * perOutput;
    }
}

TaoReducedProblem ClassificationTaoAdapter::buildReducedProblem(
    const std::vector<std::uint64_t>& nodeSamples, const std::vector<std::uint64_t>& nodeChildren) {
    // The class tables do not change while a node is reduced, so each node's predicted classes
    // are found once rather than once per sample and child.
    const ClassTables& tables = classificationTree->classCounts;
    std::vector<std::vector<std::uint64_t>> predicted;
    predicted.reserve(tables.size());
    for (const std::vector<std::vector<double>>& table : tables) {
        predicted.push_back(predictedClasses(table));
    }
    // Ties with the best child are admitted only in the single-output case, where several matching
    // children hold the same shared reward.
    return reduceNode(
        nodeSamples, nodeChildren,
        [&](std::uint64_t s, const std::vector<std::uint64_t>& leaves,
            std::vector<double>& rewards) {
            rewards.assign(leaves.size(), 0.0);
            rewardsFromPredictions(
                leaves, s,
                [&](std::uint64_t leaf) -> const std::vector<std::uint64_t>& {
                    return predicted.at(leaf);
                },
                rewards);
        },
        /*admitTiesWithBest=*/nOutputs < 2);
}

void ClassificationTaoAdapter::recomputeNodeClassWeights(
    ClassTables& tables, const NodeSampleLists& lists, const arma::Mat<unsigned long long>& labels,
    const arma::Row<float>& weights, const std::vector<std::uint64_t>& classesPerOutput,
    std::uint64_t nOutputs) {
    // Every table is built before any is replaced, so a failure leaves all of them as they were.
    ClassTables fresh;
    fresh.reserve(lists.size());
    for (std::size_t n = 0; n < lists.size(); ++n) {
        fresh.push_back(classTableOf(lists[n], labels, weights, classesPerOutput, nOutputs));
    }
    // A tree without a table for every listed node is refused before any table is replaced.
    if (!fresh.empty()) static_cast<void>(tables.at(fresh.size() - 1));
    // Tables at positions from lists.size() onward are left untouched.
    for (std::size_t n = 0; n < fresh.size(); ++n) tables[n] = std::move(fresh[n]);
}

void ClassificationTaoAdapter::refreshLeaves(const NodeSampleLists& lists) {
    recomputeNodeClassWeights(classificationTree->classCounts, lists, *labels, *weightRow,
                              classesPerOutput, nOutputs);
}

void ClassificationTaoAdapter::refreshLeavesOf(const NodeSampleLists& lists,
                                               const std::vector<std::uint64_t>& changed) {
    ClassTables& tables = classificationTree->classCounts;
    // As in the full refresh: every table is built, and every place checked, before any is
    // replaced.
    ClassTables fresh;
    fresh.reserve(changed.size());
    for (const std::uint64_t n : changed) {
        // at() throws for a changed node id that lies past the tree's tables or the sample lists,
        // before any table is replaced. If an id repeats, both tables come from the same list, so
        // the later write gives the same result.
        static_cast<void>(tables.at(n));
        fresh.push_back(
            classTableOf(lists.at(n), *labels, *weightRow, classesPerOutput, nOutputs));
    }
    for (std::size_t i = 0; i < changed.size(); ++i) tables[changed[i]] = std::move(fresh[i]);
}

void ClassificationTaoAdapter::refreshRouterStatistics(
    ShapeFunctionNode& node, const std::vector<std::uint64_t>& nodeSamples) {
    if (!node.innerDiscretizer) {
        throw std::runtime_error("ClassificationTaoAdapter: accepted router has no discretizer");
    }
    arma::Row<unsigned long long> bins;
    // bins(i) is read as the bin of nodeSamples[i]. The bin count comes from binToPartition, and
    // any bin the router returns beyond it is refused rather than written.
    binsOfSamples(*node.innerDiscretizer, *featureMatrix, nodeSamples, bins);
    const std::size_t B = node.binToPartition.size();
    // Built aside: a failure leaves the node's previous statistics in place.
    std::vector<std::uint64_t> counts(B, 0);
    std::vector<double> binWeights(B, 0.0);
    // Each bin holds one histogram per output, sized to that output's class count.
    BinStatsTable classCounts = BinStatsTable::zeros(
        B, std::vector<std::uint64_t>(classesPerOutput.begin(), classesPerOutput.begin() + nOutputs));
    const arma::Mat<unsigned long long>& y = *labels;
    for (std::size_t i = 0; i < nodeSamples.size(); ++i) {
        const std::uint64_t s = nodeSamples[i];
        const unsigned long long b = bins(i);
        if (b >= B) {
            throw std::runtime_error("ClassificationTaoAdapter: accepted router bin out of range");
        }
        // counts tallies samples per bin, while binWeights sums their weights. For example,
        // samples of weight 1 and 3 in bin 2 give counts[2] = 2 and binWeights[2] = 4.
        counts[b] += 1;
        const double w = static_cast<double>((*weightRow)(s));
        binWeights[b] += w;
        for (std::uint64_t j = 0; j < nOutputs; ++j) {
            const std::span<double> histogram = classCounts.entries(b, j);
            const unsigned long long label = y(j, s);
            // The labels were checked on entry; the test keeps a bad one from writing elsewhere.
            if (label >= histogram.size()) throw std::out_of_range("ClassificationTaoAdapter: label out of range");
            histogram[label] += w;
        }
    }
    // The node's fields are replaced only after every sample has been binned. splitLeafStats is
    // cleared because classification keeps its per-bin figures in splitClassCounts.
    node.splitBinSampleCounts = std::move(counts);
    node.splitBinWeights = std::move(binWeights);
    node.splitClassCounts = std::move(classCounts);
    node.splitLeafStats = BinStatsTable();
}

}  // namespace mrv::tao
