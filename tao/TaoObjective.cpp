/*
 * Scores candidate routers for one reduced problem. A score is the weighted mean reward of the
 * children a router sends the care samples to, less lambda*h*nodeSampleCount divided by the same
 * total weight. The current router routes samples as prediction does. A discretizer first maps
 * each bin to its majority child position, then bins the care samples, either from the bin lists
 * kept by its training or by transforming the care columns. Those columns are gathered once per
 * objective into the scratch it shares with its caller. The dummy router sends every sample to
 * bestConstantChild and pays no penalty.
 */
#include "tao/TaoObjective.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace mrv::tao {

TaoObjective::TaoObjective(const TaoReducedProblem& problem_, const arma::Mat<float>& X,
                           double lambda_, double nodeSampleCount_, NodeScratch* scratch_)
    : problem(&problem_),
      features(&X),
      lambda(lambda_),
      nodeSampleCount(nodeSampleCount_),
      count(problem_.samples.size()),
      totalWeight(static_cast<double>(count)),
      scratch(scratch_ != nullptr ? scratch_ : &ownScratch) {
    // Weights that are empty or sum to zero or less leave the care-sample count as the divisor.
    if (!problem_.weights.empty()) {
        double sum = 0.0;
        for (const double w : problem_.weights) sum += w;
        if (sum > 0.0) totalWeight = sum;
    }
}

template <typename ChildOf>
double TaoObjective::rewardSum(ChildOf childOf) const {
    const TaoReducedProblem& p = *problem;
    double sum = 0.0;
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        const double omega = p.weights.empty() ? 1.0 : p.weights[i];
        // at() throws when a router yields a child position the sample has no reward for.
        sum += omega * p.rewards[i].at(childOf(i));
    }
    return sum;
}

double TaoObjective::normalise(double rewardSum, double h) const {
    const double W = totalWeight;
    // A NaN lambda or h counts as non-zero and so makes the score NaN.
    if (lambda != 0.0 && h != 0.0 && W > 0.0) {
        // For example, rewardSum -4, W 8, lambda 0.1, h 2 and nodeSampleCount 10 give -0.5 - 2/8 =
        // -0.75. A zero lambda or zero h skips the penalty entirely.
        return rewardSum / W - ((lambda * h) * nodeSampleCount) / W;
    }
    return rewardSum / W;
}

double TaoObjective::scoreCurrentRouter(const ShapeFunctionNode& node, double h) const {
    const TaoReducedProblem& p = *problem;
    std::vector<float> values;
    const double sum = rewardSum(
        [&](std::size_t i) { return routeAtNode(node, *features, p.samples[i], values); });
    return normalise(sum, h);
}

double TaoObjective::scoreDummyRouter() const {
    const std::uint64_t child = problem->bestConstantChild;
    // The constant child needs no features, so no penalty term applies; this is the baseline the
    // other scores are compared with.
    return rewardSum([child](std::size_t) { return child; }) / totalWeight;
}

const arma::Mat<float>& TaoObjective::careFeatures() const {
    arma::Mat<float>& care = scratch->careFeatures;
    // The gather happens once per objective; later calls reuse the scratch matrix, even when
    // scratch comes from the caller.
    if (!careGathered) {
        const arma::Mat<float>& X = *features;
        const std::vector<std::uint64_t>& samples = problem->samples;
        care.set_size(X.n_rows, samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) care.col(i) = X.col(samples[i]);
        careGathered = true;
    }
    return care;
}

double TaoObjective::rewardSumForDiscretizer(const arma::Row<unsigned long long>& bins,
                                             const std::vector<std::uint64_t>& binToChild) const {
    return rewardSum([&](std::size_t i) {
        const unsigned long long bin = bins(i);
        if (bin >= binToChild.size()) {
            throw std::runtime_error("TaoObjective::rewardSumForDiscretizer: bin out of range");
        }
        return binToChild[bin];
    });
}

// Returns false for a discretizer without leaves, which its callers score as minus infinity so
// that it is never chosen.
bool TaoObjective::mapBinsToChildren(const ClassificationDiscretizer& d,
                                     std::vector<std::uint64_t>& binToChild) const {
    if (d.numLeaves() == 0) return false;
    if (!d.isTrained()) throwDiscretizerNotTrained();
    const auto& stats = d.leafNodeStats;
    if (stats.empty()) {
        throw std::runtime_error("TaoObjective::scoreDiscretizer: discretizer has no leaf stats");
    }
    binToChild.resize(stats.size(), 0);
    for (std::size_t b = 0; b < stats.size(); ++b) {
        if (stats[b].size() != 1) {
            throw std::runtime_error("TaoObjective::scoreDiscretizer: bin " + std::to_string(b) +
                                     " expected 1 output row of class counts, got " +
                                     std::to_string(stats[b].size()));
        }
        const std::vector<double>& histogram = stats[b][0];
        if (histogram.empty()) {
            throw std::runtime_error("TaoObjective::scoreDiscretizer: bin " + std::to_string(b) +
                                     " class histogram is empty");
        }
        std::size_t best = 0;
        // The strict comparison gives ties to the lowest class. Classes are the rowLabels child
        // positions, so the winner is a child position directly.
        for (std::size_t c = 1; c < histogram.size(); ++c) {
            if (histogram[c] > histogram[best]) best = c;
        }
        binToChild[b] = best;
    }
    return true;
}

double TaoObjective::scoreDiscretizer(const ClassificationDiscretizer& d,
                                      std::vector<std::uint64_t>& binToChild, double h) const {
    // binToChild is filled even when the score is later discarded, so it holds the mapping of the
    // last discretizer scored.
    if (!mapBinsToChildren(d, binToChild)) return -std::numeric_limits<double>::infinity();
    // A discretizer bins each column on its own, so the care samples' bins are those a transform
    // of the whole X would give them.
    arma::Row<unsigned long long>& bins = scratch->careBins;
    d.transform(careFeatures(), bins);
    return normalise(rewardSumForDiscretizer(bins, binToChild), h);
}

bool TaoObjective::binsFromTraining(const ClassificationDiscretizer& d) const {
    const TaoReducedProblem& p = *problem;
    // Returns false when careRows were not filled by the problem's builder; the caller then falls
    // back to transforming the care columns.
    if (p.careRows.size() != p.samples.size()) return false;
    constexpr std::uint64_t none = static_cast<std::uint64_t>(-1);
    std::vector<std::uint64_t>& rowBins = scratch->rowBins;
    rowBins.assign(p.rowFeatures.n_cols, none);
    const std::size_t binned = d.trainedBinListCount();
    for (std::size_t b = 0; b < binned; ++b) {
        // Training bin lists hold row indices into rowFeatures; a row outside that range means the
        // lists belong to other data.
        for (const std::uint64_t row : d.binList(b)) {
            if (row >= rowBins.size()) return false;
            rowBins[row] = b;
        }
    }
    arma::Row<unsigned long long>& bins = scratch->careBins;
    bins.set_size(p.samples.size());
    for (std::size_t i = 0; i < p.samples.size(); ++i) {
        // All rows of a care sample carry the same column of X, so the bin of its first row stands
        // for the sample.
        const std::uint64_t row = p.careRows[i];
        // A care row that no bin list names means the training lists are incomplete, and the
        // transform is used instead.
        if (row >= rowBins.size() || rowBins[row] == none) return false;
        bins(i) = rowBins[row];
    }
    return true;
}

double TaoObjective::scoreUnivariateCandidate(const ClassificationDiscretizer& d,
                                              std::vector<std::uint64_t>& binToChild,
                                              double h) const {
    if (!mapBinsToChildren(d, binToChild)) return -std::numeric_limits<double>::infinity();
    // Reading the trained bins avoids a second transform of the care columns; the fallback
    // transform gives the same bins.
    if (!binsFromTraining(d)) d.transform(careFeatures(), scratch->careBins);
    return normalise(rewardSumForDiscretizer(scratch->careBins, binToChild), h);
}

double routerScale(const ShapeFunctionNode& node, double pairScale) {
    // A router with no logical features scales to 0, so normalise adds no penalty for it. A
    // two-feature router uses pairScale and any other count uses 1.
    if (node.logicalFeatures.empty()) return 0.0;
    if (node.logicalFeatures.size() == 2) return pairScale;
    return 1.0;
}


}  // namespace mrv::tao
