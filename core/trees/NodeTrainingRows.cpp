/*
 * Decides whether a router can train on a single row of X, makes the one-row copy over the node's
 * samples, and afterwards points a univariate router's feature index back at its real row of X.
 * Any other router gets the node's full column subset, which is built once and cached.
 */
#include "core/trees/NodeTrainingRows.hpp"

#include <algorithm>
#include <vector>

#include "core/discretizers/UnivariateDiscretizer.hpp"

namespace mrv {

namespace {

using ClassificationUnivariate = UnivariateDiscretizer<std::vector<double>, std::vector<unsigned long long>>;
using RegressionUnivariate = UnivariateDiscretizer<std::vector<double>, std::vector<float>>;

}  // namespace

bool NodeTrainingRows::readsOneRow(const InnerDiscretizerBase& router, const FeatureInfo& info) const {
    // Anything else goes the general way, which also raises the errors of a bad feature.
    const bool univariate = dynamic_cast<const ClassificationUnivariate*>(&router) != nullptr ||
                            dynamic_cast<const RegressionUnivariate*>(&router) != nullptr;
    return univariate && info.indices.n_elem >= 1 && info.indices(0) < X.n_rows;
}

arma::Mat<float> NodeTrainingRows::oneRow(std::uint64_t row) const {
    arma::Mat<float> values(1, samples.n_elem);
    // Column k holds sample k's value, so positions match the node's sample order; for example,
    // samples {4, 9} give {X(row, 4), X(row, 9)}.
    for (arma::uword k = 0; k < samples.n_elem; ++k) values[k] = X(row, samples[k]);
    return values;
}

const arma::Row<float>& NodeTrainingRows::presortedWeights(const arma::Row<float>& weights) {
    static const arma::Row<float> none;
    // An empty weight row passes all_of vacuously and also yields the shared empty row.
    const bool unit = std::all_of(weights.begin(), weights.end(), [](float w) { return w == 1.0f; });
    return unit ? none : weights;
}

const arma::Mat<float>& NodeTrainingRows::fullMatrix() {
    // The copy is skipped when every router reads one row.
    if (!full) full = X.cols(samples);
    return *full;
}

void NodeTrainingRows::setTrainedRow(InnerDiscretizerBase& router, std::uint64_t row) {
    if (auto* classification = dynamic_cast<ClassificationUnivariate*>(&router)) {
        classification->featureIndex = row;
    } else if (auto* regression = dynamic_cast<RegressionUnivariate*>(&router)) {
        regression->featureIndex = row;
    }
}

}  // namespace mrv
