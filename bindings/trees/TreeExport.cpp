/*
 * Builds the tree_export dictionary for both model classes out of plain Python values. Each
 * exportTree holds the model shared for the whole call, refuses an unfitted tree, writes the
 * tree-level keys through beginResult, then builds one dictionary per node in node order and adds
 * "nodes" last. Every node starts with beginNode. Leaves then get placeholder keys from
 * addLeafKeys. Internal nodes get routing, bin and child keys from addInternalKeys, which also
 * adds the pair keys when the class's own lookup recognises a pair router. The two classes differ
 * in their task keys and in where per-node counts and values come from.
 */
#include "bindings/trees/TreeExport.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "bindings/trees/ModelUse.hpp"
#include "core/discretizers/CategoricalClassificationDiscretizer.hpp"
#include "core/discretizers/CategoricalRegressionDiscretizer.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/discretizers/InnerDiscretizerBase.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/discretizers/PairDiscretizer.hpp"
#include "core/discretizers/PairRegressionDiscretizer.hpp"
#include "core/discretizers/UnivariateThresholds.hpp"

namespace py = pybind11;

namespace mrv::bindings {

namespace {

constexpr const char* missingRouterMessage = "tree export: internal node missing innerDiscretizer";

// Per bin, per output, the list of the table's numbers, as a nested list of floats.
py::list statsList(const BinStatsTable& table) {
    // The bins may differ in output count, so outputCount is asked per bin; each list is made at
    // its full length and filled by index.
    py::list bins(table.size());
    for (std::size_t b = 0; b < table.size(); ++b) {
        py::list outputs(table.outputCount(b));
        for (std::size_t o = 0; o < table.outputCount(b); ++o) {
            const std::span<const double> entries = table.entries(b, o);
            py::list numbers(entries.size());
            for (std::size_t k = 0; k < entries.size(); ++k) numbers[k] = py::float_(entries[k]);
            outputs[o] = std::move(numbers);
        }
        bins[b] = std::move(outputs);
    }
    return bins;
}

py::list columnList(const arma::Col<unsigned long long>& columns) {
    py::list list;
    for (const unsigned long long column : columns) list.append(static_cast<std::uint64_t>(column));
    return list;
}

const char* kindName(bool categorical) { return categorical ? "categorical" : "continuous"; }

// A null router gives false here, since dynamic_cast of a null pointer yields null;
// addInternalKeys throws for null only after calling this.
bool isCategoricalRouter(const InnerDiscretizerBase* router) {
    return dynamic_cast<const CategoricalClassificationDiscretizer*>(router) != nullptr ||
           dynamic_cast<const CategoricalRegressionDiscretizer*>(router) != nullptr;
}

// Classification trees only ever hold classification pair routers.
const PairDiscretizer* classificationPairRouter(const InnerDiscretizerBase* router) {
    return dynamic_cast<const PairClassificationDiscretizer*>(router);
}

// Regression trees hold their own pair routers, or classification ones over child positions
// that the refinement installs.
const PairDiscretizer* regressionPairRouter(const InnerDiscretizerBase* router) {
    if (const auto* pair = dynamic_cast<const PairRegressionDiscretizer*>(router)) return pair;
    return dynamic_cast<const PairClassificationDiscretizer*>(router);
}

// An inner leaf exports only its bin. For a split, kind 1 is reported as categorical, with
// threshold None and category repeating the column; any other kind is reported as continuous, with
// its threshold and a None category.
py::dict exportPairNode(const PairTreeNode& inner, std::uint64_t k) {
    py::dict entry;
    entry["id"] = k;
    entry["is_leaf"] = inner.isLeaf;
    if (inner.isLeaf) {
        entry["bin"] = inner.bin;
        return entry;
    }
    const bool oneHot = inner.kind == 1;
    entry["feature"] = inner.column;
    entry["axis"] = inner.axis;
    entry["kind"] = kindName(oneHot);
    entry["threshold"] = oneHot ? py::none() : py::object(py::float_(inner.threshold));
    entry["category"] = oneHot ? py::object(py::int_(inner.column)) : py::none();
    entry["left"] = inner.left;
    entry["right"] = inner.right;
    entry["missing"] = inner.missing;
    return entry;
}

// Each inner node's id is its position in pair.nodes; pair_leaf_bins gathers the bins of the inner
// leaves in that same order, repeats kept.
void addPairKeys(py::dict& entry, const ShapeFunctionNode& node, const PairDiscretizer& pair) {
    entry["routing_kind"] = "pair";
    entry["pair_features"] = node.logicalFeatures;
    entry["pair_axes"] = exportPairAxes(node, pair.axes);
    py::list innerTree;
    py::list leafBins;
    for (std::size_t k = 0; k < pair.nodes.size(); ++k) {
        innerTree.append(exportPairNode(pair.nodes[k], k));
        if (pair.nodes[k].isLeaf) leafBins.append(pair.nodes[k].bin);
    }
    entry["pair_inner_tree"] = innerTree;
    entry["pair_leaf_bins"] = leafBins;
}

py::dict beginNode(const ShapeFunctionNode& node) {
    py::dict entry;
    entry["id"] = node.id;
    entry["depth"] = node.depth;
    entry["is_leaf"] = node.isLeaf;
    entry["impurity"] = node.impurity;
    return entry;
}

// Leaves carry the keys they share with internal nodes as None or empty lists; is_categorical,
// bin_weights, bin_categories, nan_prediction_partition and the pair keys are absent from leaves.
void addLeafKeys(py::dict& entry) {
    entry["feature"] = py::none();
    entry["features"] = py::list();
    entry["thresholds"] = py::list();
    entry["bin_to_partition"] = py::list();
    entry["bin_counts"] = py::list();
    entry["bin_sample_counts"] = py::list();
    entry["children"] = py::list();
}

// Everything an internal node exports after its task keys. `pair` is the node's router when it
// was recognised as a pair router, else null.
void addInternalKeys(py::dict& entry, const MorvaneTree& tree, std::size_t i,
                     const PairDiscretizer* pair, const BinStatsTable& binCounts) {
    const ShapeFunctionNode& node = tree.nodes[i];
    const InnerDiscretizerBase* router = node.innerDiscretizer.get();
    // feature is set only when the node routes by exactly one feature, else None; features always
    // holds the full list.
    entry["feature"] = node.routingFeatures.size() == 1 ? py::object(py::int_(node.routingFeatures[0]))
                                                        : py::none();
    entry["features"] = node.routingFeatures;
    if (pair != nullptr) addPairKeys(entry, node, *pair);
    const bool categorical = isCategoricalRouter(router);
    entry["is_categorical"] = categorical;
    // The check comes after the pair lookup and isCategoricalRouter, both of which treat null as a
    // non-pair, non-categorical router, so a node without a router still fails the export here,
    // before any router-specific key.
    if (router == nullptr) throw std::runtime_error(missingRouterMessage);

    const auto* univariate = dynamic_cast<const UnivariateThresholds*>(router);
    // Only UnivariateThresholds routers report thresholds; any other router gets an empty list.
    entry["thresholds"] = univariate != nullptr ? py::cast(univariate->thresholds()) : py::list();
    if (categorical) entry["bin_categories"] = exportBinCategories(node);
    entry["bin_to_partition"] = node.binToPartition;
    entry["bin_counts"] = statsList(binCounts);
    entry["bin_weights"] = node.splitBinWeights;
    entry["bin_sample_counts"] = node.splitBinSampleCounts;
    // nan_prediction_partition is the partition of the last bin, or 0 when binToPartition is
    // empty; nodes with a pair router leave the key out.
    if (pair == nullptr) {
        entry["nan_prediction_partition"] =
            node.binToPartition.empty() ? std::uint64_t{0} : node.binToPartition.back();
    }
    // A node past the end of childIndices exports no children.
    entry["children"] =
        i < tree.childIndices.size() ? py::cast(tree.childIndices[i]) : py::list();
}

// The tree-level keys shared by both classes, around the task keys that `addTaskKeys` inserts;
// "nodes" comes last, once every node is built.
template <typename AddTaskKeys>
py::dict beginResult(const MorvaneTree& tree, const std::string& criterionName,
                     AddTaskKeys addTaskKeys) {
    py::dict result;
    result["num_partitions"] = tree.numPartitions;
    result["num_nodes"] = tree.numNodes();
    result["root_index"] = tree.rootIndex;
    // Task keys land between root_index and criterion; Python dicts keep insertion order, so the
    // exported key order is the same on every call.
    addTaskKeys(result);
    result["criterion"] = py::str(criterionName);
    return result;
}

// The sum of output 0's class counts as a whole number of samples. Weights may be negative or
// not finite, so the sum is clamped into the unsigned range instead of being cast blindly.
std::uint64_t roundedSampleCount(const std::vector<std::vector<double>>& counts) {
    // With counts[0] = {2.4, 1.1} the sum 3.5 rounds to 4; a sum of -0.6 rounds to -1 and gives 0,
    // and a NaN sum fails the positive test and gives 0 as well.
    if (counts.empty()) return 0;
    double sum = 0.0;
    for (const double count : counts[0]) sum += count;
    const double rounded = std::round(sum);  // halves away from zero
    if (!(rounded > 0.0)) return 0;
    // 2^64 as a double: at or above it the cast would overflow, so the count saturates at the
    // largest uint64.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

void requireFitted(const MorvaneTree& tree) {
    if (!tree.fitted) throw std::logic_error("tree_export: model is not fitted");
}

}  // namespace

py::list exportPairAxes(const ShapeFunctionNode& node, const std::array<FeatureInfo, 2>& axes) {
    py::list list;
    for (std::size_t a = 0; a < 2; ++a) {
        const FeatureInfo& axis = axes[a];
        // A categorical axis lists its indices both as columns and as categories, with "missing"
        // as catchall; a continuous axis gets empty categories and a None catchall.
        const bool categorical = axis.type == FeatureType::Categorical;
        py::dict entry;
        entry["logical_feature"] = node.logicalFeatures.at(a);
        entry["kind"] = kindName(categorical);
        entry["columns"] = columnList(axis.indices);
        entry["categories"] = categorical ? columnList(axis.indices) : py::list();
        entry["catchall"] = categorical ? py::object(py::str("missing")) : py::none();
        list.append(entry);
    }
    return list;
}

py::list exportBinCategories(const ShapeFunctionNode& node) {
    const InnerDiscretizerBase* router = node.innerDiscretizer.get();
    if (router == nullptr) throw std::runtime_error(missingRouterMessage);
    if (const auto* c = dynamic_cast<const CategoricalClassificationDiscretizer*>(router)) {
        return py::cast<py::list>(py::cast(c->getBinCategories()));
    }
    if (const auto* r = dynamic_cast<const CategoricalRegressionDiscretizer*>(router)) {
        return py::cast<py::list>(py::cast(r->getBinCategories()));
    }
    return py::list();
}

py::dict exportTree(ClassificationMorvaneTreePy& model) {
    // The shared use lasts until the dictionary is complete, so fit and the refinement cannot
    // rewrite the tree while its nodes are read; if either already holds the model, this throws at
    // once.
    const SharedModelUse use(model.use);
    const ClassificationMorvaneTree& tree = *model.tree;
    requireFitted(tree);

    py::dict result = beginResult(tree, model.criterionName, [&](py::dict& top) {
        // num_classes and classes_per_output carry the same value.
        top["num_classes"] = tree.classesPerOutput;
        top["num_outputs"] = tree.nOutputs;
        top["classes_per_output"] = tree.classesPerOutput;
    });

    py::list nodes;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const ShapeFunctionNode& node = tree.nodes[i];
        py::dict entry = beginNode(node);
        // A node past the end of classCounts exports an empty class_counts and zero samples.
        if (i < tree.classCounts.size()) {
            entry["class_counts"] = tree.classCounts[i];
            entry["n_samples"] = roundedSampleCount(tree.classCounts[i]);
        } else {
            entry["class_counts"] = py::list();
            entry["n_samples"] = std::uint64_t{0};
        }
        if (node.isLeaf) {
            addLeafKeys(entry);
        } else {
            // Only PairClassificationDiscretizer counts as a pair router here, and
            // splitClassCounts becomes bin_counts.
            addInternalKeys(entry, tree, i, classificationPairRouter(node.innerDiscretizer.get()),
                            node.splitClassCounts);
        }
        nodes.append(entry);
    }
    result["nodes"] = nodes;
    return result;
}

py::dict exportTree(RegressionMorvaneTreePy& model) {
    const SharedModelUse use(model.use);
    const RegressionMorvaneTree& tree = *model.tree;
    requireFitted(tree);

    py::dict result = beginResult(tree, model.criterionName,
                                  [&](py::dict& top) { top["num_outputs"] = tree.nOutputs; });

    py::list nodes;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const ShapeFunctionNode& node = tree.nodes[i];
        py::dict entry = beginNode(node);
        if (node.isLeaf) {
            // The value is 0.0 when the leaf has no prediction row, a plain float when the row has
            // exactly one output, else the whole row, an empty one included.
            if (i >= tree.leafPredictions.size()) {
                entry["value"] = 0.0;
            } else if (tree.leafPredictions[i].size() == 1) {
                entry["value"] = tree.leafPredictions[i][0];
            } else {
                entry["value"] = tree.leafPredictions[i];
            }
            entry["n_samples"] = i < tree.leafNumSamples.size() ? tree.leafNumSamples[i] : 0;
            addLeafKeys(entry);
        } else {
            // Internal nodes have no value; their n_samples is the sum of splitBinSampleCounts, so
            // bins holding 3, 0 and 5 samples give 8.
            entry["value"] = py::none();
            std::uint64_t samples = 0;
            for (const std::uint64_t count : node.splitBinSampleCounts) samples += count;
            entry["n_samples"] = samples;
            // Pair routers here may be of either pair type, and splitLeafStats becomes bin_counts.
            addInternalKeys(entry, tree, i, regressionPairRouter(node.innerDiscretizer.get()),
                            node.splitLeafStats);
        }
        nodes.append(entry);
    }
    result["nodes"] = nodes;
    return result;
}

}  // namespace mrv::bindings
