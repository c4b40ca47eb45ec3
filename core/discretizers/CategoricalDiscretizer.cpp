/*
 * Implements the one-category-versus-rest chain. buildTree grows it through the shared growth
 * loop: applyCategorySplit turns each accepted split's yes side into a bin and appends a node for
 * the no side. processLeaves then turns leaves into per-bin samples, predictions, stats, counts
 * and weights, and appends the empty missing bin. fitState goes 0, 1 after buildTree, 2 after
 * processLeaves. routeSample and transform send samples with no active column to the missing bin,
 * otherwise walk nodes from 0 until a category matches or a leaf is reached.
 */
#include "core/discretizers/CategoricalDiscretizer.hpp"

#include <stdexcept>
#include <utility>

#include "core/frontiers/GrowthLoop.hpp"

namespace mrv {

namespace {

// A node is split only when its impurity is above this; it is also the epsilon handed to the
// growth loop.
constexpr double kEpsilon = 0x1p-52;

}  // namespace

template <typename StatsEntry, typename Prediction>
std::uint64_t CategoricalDiscretizer<StatsEntry, Prediction>::missingBinIndex() const {
    this->requireTrained();
    // processLeaves appends the missing bin after every leaf bin, so it is the last stats entry:
    // three leaf bins give four entries and index 3.
    return this->leafNodeStats.size() - 1;
}

template <typename StatsEntry, typename Prediction>
arma::Row<float> CategoricalDiscretizer<StatsEntry, Prediction>::makeSampleWeights(
    const arma::Mat<float>& X, const arma::Row<float>& sample_weights) {
    if (sample_weights.is_empty()) {
        return arma::Row<float>(X.n_cols, arma::fill::ones);
    }
    if (sample_weights.n_elem != X.n_cols) {
        throw std::invalid_argument("sample_weights length must match X.n_cols");
    }
    return sample_weights;
}

template <typename StatsEntry, typename Prediction>
std::uint64_t CategoricalDiscretizer<StatsEntry, Prediction>::addLeafBin(const std::vector<std::uint64_t>& samples) {
    // A bin's number is its position in leaves, so the order of calls here fixes the bin
    // numbering.
    leaves.push_back(samples);
    return leaves.size() - 1;
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::makeLeaf(const CategoricalSplitCandidate& candidate) {
    const std::uint64_t b = addLeafBin(candidate.samples);
    // Overwrites the candidate's node in place as a leaf; at() throws if that node was never
    // created.
    nodes.at(candidate.nodeId) = CategoricalTreeNode{true, b, 0, 0, 0};
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::buildTree(const arma::Mat<float>& /*X*/, SplitterType& splitter,
                                                              std::uint64_t minLeafSize, double minGainSplit,
                                                              std::uint64_t maxDepth, std::uint64_t maxLeafNodes) {
    // Clears everything a previous run left and sets trained to 0, so the object reads as
    // untrained until processLeaves finishes.
    this->trained = 0;
    this->inSampleDiscretizations.clear();
    this->leafNodeSampleCounts.clear();
    this->leafNodeWeights.clear();
    this->leafNodeStats.clear();
    this->leafCount = 0;
    nodes.clear();
    leaves.clear();
    nodes.push_back(CategoricalTreeNode{true, 0, 0, 0, 0});
    fitState = 0;

    CategoricalSplitCandidate root = splitter.makeRoot();
    // A root whose impurity is not above kEpsilon, or that has no acceptable split, becomes the
    // single leaf; findBestSplit is only called on an impure root.
    if (!(splitter.impurity(root.samples) > kEpsilon) || !splitter.findBestSplit(root, minLeafSize)) {
        makeLeaf(root);
    } else {
        PendingTable pending;
        // pending holds the chain ends not yet settled; applyCategorySplit removes each parent and
        // adds a no side that continues.
        pending.emplace(root.nodeId, root);
        const GrowthConfig config{minLeafSize, minGainSplit, maxDepth, maxLeafNodes, kEpsilon};
        growTree(
            config, root,
            [&splitter](CategoricalSplitCandidate& candidate, std::uint64_t minSize) {
                // A candidate already marked done is not searched again.
                return !candidate.done && splitter.findBestSplit(candidate, minSize);
            },
            [&splitter](CategoricalSplitCandidate& candidate) { return splitter.makeChildren(candidate); },
            [&](CategoricalSplitCandidate& parent, std::vector<CategoricalSplitCandidate>& children) {
                applyCategorySplit(pending, splitter, minLeafSize, maxDepth, parent, children);
            });
        // A chain end whose split was refused (gain or leaf budget) is still pending.
        for (const auto& entry : pending) {
            makeLeaf(entry.second);
        }
    }
    fitState = 1;
    // leafCount is taken from leaves, so it does not count the missing bin that processLeaves adds
    // later.
    this->leafCount = leaves.size();
}

// With categories A, B, C: a split on A gives yes bin 0 at node 0 and node 1 for B and C; a split
// on B there gives bin 1 and node 2 for C, which becomes leaf bin 2; the missing bin is then 3.
template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::applyCategorySplit(
    PendingTable& pending, SplitterType& splitter, std::uint64_t minLeafSize, std::uint64_t maxDepth,
    const CategoricalSplitCandidate& parent, std::vector<CategoricalSplitCandidate>& children) {
    // Children come as no then yes; any other count throws before a node is touched.
    if (children.size() != 2) {
        throw std::logic_error("applyCategorySplit: a category split has exactly two children");
    }
    CategoricalSplitCandidate& no = children[0];
    const CategoricalSplitCandidate& yes = children[1];

    // Erased first, so the parent is no longer a chain end and the final pending loop cannot make
    // it a leaf.
    pending.erase(parent.nodeId);
    // The yes side takes its bin number before the no side can add one.
    const std::uint64_t b = addLeafBin(yes.samples);
    {
        CategoricalTreeNode& node = nodes.at(parent.nodeId);
        node.isLeaf = false;
        node.column = parent.splitColumn;
        node.yesBin = b;
    }
    // The node reference above went out of scope before this push_back, which may reallocate
    // nodes; the parent is reached again through at().
    no.nodeId = nodes.size();
    nodes.push_back(CategoricalTreeNode{true, 0, 0, 0, 0});
    nodes.at(parent.nodeId).next = no.nodeId;

    bool continues = false;
    // The no side continues only when it is impure and under maxDepth (0 means no limit) and a
    // trial search finds a split; the search runs on a copy, so pending stores the unsearched
    // candidate.
    if (no.impurity > kEpsilon && (maxDepth == 0 || no.depth < maxDepth)) {
        CategoricalSplitCandidate probe = no;
        continues = splitter.findBestSplit(probe, minLeafSize);
    }
    if (continues) {
        // Marked internal while pending; makeLeaf or a later split settles it.
        nodes[no.nodeId].isLeaf = false;
        pending.insert_or_assign(no.nodeId, no);
    } else {
        makeLeaf(no);
    }
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::processLeaves(const SplitterType& splitter) {
    // Requires a built chain; a second call is refused as well, since fitState is then 2.
    if (fitState != 1) {
        throw std::runtime_error("tree must be fit before leaves are processed");
    }
    auto& bins = this->inSampleDiscretizations;
    auto& stats = this->leafNodeStats;
    auto& counts = this->leafNodeSampleCounts;
    auto& weights = this->leafNodeWeights;
    bins.clear();
    binPredictions.clear();
    stats.clear();
    counts.clear();
    weights.clear();

    // One extra slot for the missing bin.
    const std::size_t binCount = leaves.size() + 1;
    bins.reserve(binCount);
    binPredictions.reserve(binCount);
    stats.reserve(binCount);
    counts.reserve(binCount);
    weights.reserve(binCount);
    // Per-bin vector b comes from leaves[b], so leaf bin numbers and these vectors share indices.
    for (const std::vector<std::uint64_t>& samples : leaves) {
        bins.push_back(samples);
        binPredictions.push_back(splitter.predict(samples));
        stats.push_back(splitter.stats(samples));
        counts.push_back(samples.size());
        weights.push_back(splitter.weightSum(samples));
    }

    // trained is set last, after every per-bin vector has its final length.
    fitState = 2;
    addMissingBin();
    this->trained = 1;
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::addMissingBin() {
    this->inSampleDiscretizations.emplace_back();
    std::vector<StatsEntry> zeros;
    // The missing bin's stats copy the first bin's shape with every entry 0; when there are no
    // stats it gets none.
    if (!this->leafNodeStats.empty()) {
        for (const StatsEntry& entry : this->leafNodeStats.front()) {
            zeros.emplace_back(entry.size(), 0.0);
        }
    }
    this->leafNodeStats.push_back(std::move(zeros));
    this->leafNodeSampleCounts.push_back(0);
    this->leafNodeWeights.push_back(0.0);
    // An empty prediction marks the missing bin.
    binPredictions.emplace_back();
}

template <typename StatsEntry, typename Prediction>
std::uint64_t CategoricalDiscretizer<StatsEntry, Prediction>::routeSample(const std::vector<float>& featureValues) const {
    // Checked before requireTrained, so a wrong length throws invalid_argument even on an
    // untrained object.
    if (featureValues.size() != featureIndices.size()) {
        throw std::invalid_argument("featureValues length must match trained featureIndices count");
    }
    this->requireTrained();
    bool active = false;
    for (const float v : featureValues) {
        // A value of 0.5 or more counts as active, the same threshold the chain tests use.
        if (v >= 0.5f) {
            active = true;
            break;
        }
    }
    if (!active) {
        return missingBinIndex();
    }
    std::uint64_t id = 0;
    while (true) {
        const CategoricalTreeNode& node = nodes.at(id);
        if (node.isLeaf) {
            return node.bin;
        }
        std::size_t p = 0;
        // Finds where node.column sits in featureIndices; with duplicate indices the first match
        // is used.
        while (p < featureIndices.size() && featureIndices[p] != node.column) {
            ++p;
        }
        if (p == featureIndices.size()) {
            throw std::runtime_error("routing split feature not in featureIndices");
        }
        // The first tested category the sample has decides, so with several active columns the one
        // tested earliest wins.
        if (featureValues[p] >= 0.5f) {
            return node.yesBin;
        }
        id = node.next;
    }
}

template <typename StatsEntry, typename Prediction>
std::uint64_t CategoricalDiscretizer<StatsEntry, Prediction>::walkChain(const arma::Mat<float>& X,
                                                                       arma::uword i) const {
    std::uint64_t id = 0;
    while (true) {
        const CategoricalTreeNode& node = nodes.at(id);
        if (node.isLeaf) {
            return node.bin;
        }
        // Reads X at node.column directly, unlike routeSample; the caller has already ruled out a
        // sample with no active column.
        if (X(node.column, i) >= 0.5f) {
            return node.yesBin;
        }
        id = node.next;
    }
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::transform(const arma::Mat<float>& X,
                                                              arma::Row<unsigned long long>& out) const {
    this->requireTrained();
    const std::uint64_t missingBin = missingBinIndex();
    const arma::uword n = X.n_cols;
    out.set_size(n);
    for (arma::uword i = 0; i < n; ++i) {
        bool active = false;
        // The same activity test as routeSample, over X's rows at featureIndices.
        for (const std::uint64_t r : featureIndices) {
            if (X(r, i) >= 0.5f) {
                active = true;
                break;
            }
        }
        out(i) = active ? walkChain(X, i) : missingBin;
    }
}

template <typename StatsEntry, typename Prediction>
std::vector<std::vector<std::uint64_t>> CategoricalDiscretizer<StatsEntry, Prediction>::getBinCategories() const {
    this->requireTrained();
    // One list per bin; the missing bin's stays empty, since every probe vector has an active
    // column.
    std::vector<std::vector<std::uint64_t>> result(this->leafNodeStats.size());
    const std::size_t k = featureIndices.size();
    for (std::size_t j = 0; j < k; ++j) {
        const std::uint64_t c = featureIndices[j];
        std::size_t first = 0;
        // For a duplicated column only its first position is set, and the column is listed once
        // for each time it appears.
        while (featureIndices[first] != c) {
            ++first;
        }
        std::vector<float> v(k, 0.0f);
        v[first] = 1.0f;
        // Through the virtual slot, as every other caller routes.
        const InnerDiscretizerBase& self = *this;
        result.at(self.routeSample(v)).push_back(c);
    }
    return result;
}

template <typename StatsEntry, typename Prediction>
void CategoricalDiscretizer<StatsEntry, Prediction>::swapTrainingState(TrainingState& state) noexcept {
    using std::swap;
    // Only swaps of vectors and integers, which do not throw, so neither commit nor rollback in
    // fitAndCommit can stop half way.
    swap(this->trained, state.trained);
    swap(this->inSampleDiscretizations, state.inSampleDiscretizations);
    swap(this->leafNodeSampleCounts, state.leafNodeSampleCounts);
    swap(this->leafNodeWeights, state.leafNodeWeights);
    swap(this->leafNodeStats, state.leafNodeStats);
    swap(this->leafCount, state.leafCount);
    swap(fitState, state.fitState);
    swap(featureIndices, state.featureIndices);
    swap(binPredictions, state.binPredictions);
    swap(nodes, state.nodes);
    swap(leaves, state.leaves);
}

// One instantiation for the classification discretizer and one for the regression one, matching
// the extern declarations.
template class CategoricalDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
template class CategoricalDiscretizer<std::vector<double>, std::vector<float>>;

}  // namespace mrv
