/*
 * Predicts by walking each column of X from the root to a leaf with LeafRouter. It copies that
 * node's stored per-output prediction into a nOutputs × samples matrix. The tree and the per-node
 * prediction table are checked before any walk.
 */
#include <stdexcept>
#include <vector>

#include "core/trees/RegressionMorvaneTree.hpp"
#include "core/trees/Routing.hpp"
#include "core/trees/RoutingTable.hpp"

namespace mrv {

arma::Mat<double> RegressionMorvaneTree::predict(const arma::Mat<float>& X) const {
    static constexpr WalkErrorMessages kWalk{
        "RegressionMorvaneTree::predict: child partition out of range",
        "RegressionMorvaneTree::predict: child node index out of range"};
    checkTreeBeforeWalk(*this, "RegressionMorvaneTree::predict");
    // leafPredictions must hold one entry per node, since fit appends one per node created.
    if (leafPredictions.size() != nodes.size()) {
        throw std::logic_error("RegressionMorvaneTree::predict: leafPredictions/nodes size mismatch");
    }

    arma::Mat<double> result(nOutputs, X.n_cols, arma::fill::zeros);
    LeafRouter router(*this, X);
    for (arma::uword s = 0; s < X.n_cols; ++s) {
        const std::uint64_t leaf = router.leafOf(X, s, kWalk);
        // The prediction table is indexed by the node's id, not by its position in nodes. Both the
        // walk and this lookup throw on out-of-range indices.
        const std::uint64_t k = nodes[leaf].id;
        if (k >= leafPredictions.size()) {
            throw std::runtime_error(
                "RegressionMorvaneTree::predict: leaf prediction index out of range");
        }
        const std::vector<double>& prediction = leafPredictions[k];
        // Outputs beyond the stored prediction stay 0.
        for (std::uint64_t o = 0; o < nOutputs && o < prediction.size(); ++o) {
            result(o, s) = prediction[o];
        }
    }
    return result;
}

}  // namespace mrv
