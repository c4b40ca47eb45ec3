/*
 * Predicts labels and class proportions by routing each column of X to a leaf and reading that
 * leaf's per-output class histograms. Both methods validate the tree with checkTreeBeforeWalk and
 * walk the samples with one LeafRouter built over X. They fetch histograms through leafCounts,
 * which throws std::runtime_error unless the node id indexes classCounts and the entry there has
 * nOutputs histograms. predict takes each output's argmaxClass, and predictProba normalizes each
 * histogram into one column per sample.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/Routing.hpp"
#include "core/trees/RoutingTable.hpp"

namespace mrv {

namespace {

// The leaf's per-output counts, refused unless there is one histogram per output: reading
// beyond them would leave the tables.
const std::vector<std::vector<double>>& leafCounts(const ClassificationMorvaneTree& tree,
                                                   std::uint64_t id, const char* operation) {
    // The bound on id is tested first, so classCounts[id] is read only when it exists.
    if (id >= tree.classCounts.size() || tree.classCounts[id].size() != tree.nOutputs) {
        throw std::runtime_error(std::string(operation) +
                                 ": leaf class counts do not have nOutputs entries");
    }
    return tree.classCounts[id];
}

}  // namespace

arma::Mat<unsigned long long> ClassificationMorvaneTree::predict(const arma::Mat<float>& X) const {
    static constexpr const char* kOperation = "ClassificationMorvaneTree::predict";
    static constexpr WalkErrorMessages kWalk{
        "ClassificationMorvaneTree::predict: child partition out of range",
        "ClassificationMorvaneTree::predict: child node index out of range"};
    checkTreeBeforeWalk(*this, kOperation);

    // The matrix is zero-filled, so an X with no columns yields an empty nOutputs by 0 result.
    arma::Mat<unsigned long long> result(nOutputs, X.n_cols, arma::fill::zeros);
    LeafRouter router(*this, X);
    for (arma::uword s = 0; s < X.n_cols; ++s) {
        const std::uint64_t leaf = router.leafOf(X, s, kWalk);
        // classCounts is indexed by the node's id, not by its position in nodes.
        const std::vector<std::vector<double>>& counts = leafCounts(*this, nodes[leaf].id, kOperation);
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            result(o, s) = argmaxClass(counts[o]);
        }
    }
    return result;
}

std::vector<arma::Mat<float>> ClassificationMorvaneTree::predictProba(const arma::Mat<float>& X) const {
    static constexpr const char* kOperation = "ClassificationMorvaneTree::predictProba";
    static constexpr WalkErrorMessages kWalk{
        "ClassificationMorvaneTree::predictProba: child partition out of range",
        "ClassificationMorvaneTree::predictProba: child node index out of range"};
    checkTreeBeforeWalk(*this, kOperation);
    // This is checked before allocating, because the row count of each output's matrix comes from
    // classesPerOutput.
    if (classesPerOutput.size() != nOutputs) {
        throw std::runtime_error(std::string(kOperation) +
                                 ": classesPerOutput does not have nOutputs entries");
    }

    const arma::uword n = X.n_cols;
    std::vector<arma::Mat<float>> result;
    result.reserve(nOutputs);
    for (std::uint64_t o = 0; o < nOutputs; ++o) {
        result.emplace_back(classesPerOutput[o], n, arma::fill::zeros);
    }
    LeafRouter router(*this, X);
    for (arma::uword s = 0; s < n; ++s) {
        const std::uint64_t leaf = router.leafOf(X, s, kWalk);
        const std::vector<std::vector<double>>& counts = leafCounts(*this, nodes[leaf].id, kOperation);
        for (std::uint64_t o = 0; o < nOutputs; ++o) {
            const std::uint64_t classes = classesPerOutput[o];
            const std::vector<double>& c = counts[o];
            // A class beyond the histogram counts 0.
            const std::uint64_t stored = std::min<std::uint64_t>(classes, c.size());
            double sum = 0.0;
            for (std::uint64_t k = 0; k < stored; ++k) {
                sum += c[k];
            }
            float* column = result[o].colptr(s);
            // An empty or non-positive histogram gives every class the same share, for example
            // 0.25 each for 4 classes.
            if (sum <= 0.0) {
                const float uniform = 1.0f / static_cast<float>(classes);
                for (std::uint64_t k = 0; k < classes; ++k) {
                    column[k] = uniform;
                }
            } else {
                // A NaN sum lands here and gives NaN proportions.
                for (std::uint64_t k = 0; k < stored; ++k) {
                    column[k] = static_cast<float>(c[k] / sum);
                }
                for (std::uint64_t k = stored; k < classes; ++k) {
                    // 0.0 / sum is 0 for a positive sum and NaN for a NaN sum, matching the stored
                    // classes in that column.
                    column[k] = static_cast<float>(0.0 / sum);
                }
            }
        }
    }
    return result;
}

}  // namespace mrv
