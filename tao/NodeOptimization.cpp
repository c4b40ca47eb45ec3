#include "tao/NodeOptimization.hpp"

#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/discretizers/DiscretizerFactory.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "core/trees/StoredRouter.hpp"
#include "tao/TaoObjective.hpp"

namespace mrv::tao {
namespace {

constexpr double negativeInfinity = -std::numeric_limits<double>::infinity();

struct HeldRouter {
    bool held = false;
    std::uint64_t featureA = 0;  // the row for a univariate router
    std::uint64_t featureB = 0;
    arma::Col<unsigned long long> columns;
    std::vector<std::uint64_t> binToChild;
    std::shared_ptr<ClassificationDiscretizer> router;
};

arma::Col<unsigned long long> pairColumns(const PairSpec& pair) {
    return arma::join_cols(pair.infos[0].indices, pair.infos[1].indices);
}

bool pairLess(const PairSpec& pair, const HeldRouter& held) {
    if (pair.featureA != held.featureA) return pair.featureA < held.featureA;
    return pair.featureB < held.featureB;
}

// One leaf bin and the missing-value bin, both meant for the best constant child. Which rows train
// it changes only its training record: with a single interval it routes every finite value to bin 0
// and every other value to the missing bin, so it must end up trained whatever the rows are.
std::shared_ptr<ClassificationDiscretizer> makeConstantRouter(LearningCriterion criterion,
                                                              const TaoReducedProblem& problem,
                                                              std::uint64_t k,
                                                              const TreeGrowthParams& settings) {
    std::shared_ptr<ClassificationDiscretizer> router =
        makeClassificationDiscretizer(criterion, DiscretizerInputKind::Numeric);
    const arma::Col<unsigned long long> firstRow{0};
    router->TrainWithClassCount(problem.rowFeatures, firstRow, problem.rowLabels, k,
                                settings.minLeafSize, settings.minGainSplit, settings.maxDepth,
                                /*maxLeafNodes=*/1, problem.rowWeights);
    if (router->isTrained()) return router;

    // Row 0 has no finite value among the rows, or there is no row at all (care samples whose
    // rewards admit no child), which leaves a univariate discretizer untrained and unable to
    // route. A finite constant gives the same single interval and missing bin. Without rows, one
    // placeholder row of no weight stands in, labelled with the best constant child.
    const bool noRows = problem.rowFeatures.n_cols == 0;
    const arma::uword columns = noRows ? 1 : problem.rowFeatures.n_cols;
    const arma::Mat<float> constantRow(1, columns, arma::fill::zeros);
    const arma::Row<unsigned long long> labels =
        noRows ? arma::Row<unsigned long long>{problem.bestConstantChild} : problem.rowLabels;
    const arma::Row<float> weights = noRows ? arma::Row<float>{0.0f} : problem.rowWeights;
    router->TrainWithClassCount(constantRow, firstRow, labels, k, settings.minLeafSize,
                                settings.minGainSplit, settings.maxDepth, /*maxLeafNodes=*/1,
                                weights);
    return router;
}

// Everything that installing a router and refreshing its statistics writes at a node.
struct RouterFields {
    bool isLeaf = false;
    std::uint64_t numChildren = 0;
    std::uint64_t splitFeature = 0;
    std::vector<std::uint64_t> logicalFeatures;
    std::vector<std::uint64_t> routingFeatures;
    std::vector<std::uint64_t> binToPartition;
    std::shared_ptr<InnerDiscretizerBase> innerDiscretizer;
    double gain = 0.0;
    BinStatsTable splitLeafStats;
    BinStatsTable splitClassCounts;
    std::vector<double> splitBinWeights;
    std::vector<std::uint64_t> splitBinSampleCounts;
};

void swapRouterFields(ShapeFunctionNode& node, RouterFields& fields) noexcept {
    using std::swap;
    swap(node.isLeaf, fields.isLeaf);
    swap(node.numChildren, fields.numChildren);
    swap(node.splitFeature, fields.splitFeature);
    swap(node.logicalFeatures, fields.logicalFeatures);
    swap(node.routingFeatures, fields.routingFeatures);
    swap(node.binToPartition, fields.binToPartition);
    swap(node.innerDiscretizer, fields.innerDiscretizer);
    swap(node.gain, fields.gain);
    swap(node.splitLeafStats, fields.splitLeafStats);
    swap(node.splitClassCounts, fields.splitClassCounts);
    swap(node.splitBinWeights, fields.splitBinWeights);
    swap(node.splitBinSampleCounts, fields.splitBinSampleCounts);
}

}  // namespace

bool optimizeNode(TaoAdapter& adapter, const NodeSampleLists& samples, std::uint64_t v,
                  double lambda, double pairScale, NodeScratch* scratch) {
    std::vector<ShapeFunctionNode>& nodes = adapter.nodes();
    const std::vector<std::vector<std::uint64_t>>& children = adapter.children();
    const arma::Mat<float>& X = adapter.features();
    const std::uint64_t featureCount = adapter.featureCount();
    const LearningCriterion criterion = adapter.routerCriterion();
    const TreeGrowthParams settings = adapter.routerSettings();

    ShapeFunctionNode& node = nodes.at(v);
    const std::vector<std::uint64_t>& nodeSamples = samples.at(v);
    if (node.isLeaf || nodeSamples.empty() || children.at(v).size() < 2) return false;
    const std::uint64_t k = children[v].size();

    const TaoReducedProblem problem = adapter.buildReducedProblem(nodeSamples, children[v]);
    if (problem.samples.empty()) return false;

    const TaoObjective objective(problem, X, lambda, static_cast<double>(nodeSamples.size()),
                                 scratch);
    const double F = objective.scoreCurrentRouter(node, routerScale(node, pairScale));
    const double G = objective.scoreDummyRouter();

    double t = negativeInfinity;
    HeldRouter univariate;
    for (std::uint64_t i = 0; i < featureCount; ++i) {
        std::shared_ptr<ClassificationDiscretizer> d =
            makeClassificationDiscretizer(criterion, DiscretizerInputKind::Numeric);
        d->TrainWithClassCount(problem.rowFeatures, arma::Col<unsigned long long>{i},
                               problem.rowLabels, k, settings.minLeafSize, settings.minGainSplit,
                               settings.maxDepth, settings.maxLeafNodes, problem.rowWeights);
        std::vector<std::uint64_t> map;
        const double w = objective.scoreUnivariateCandidate(*d, map, 1.0);
        if (w > t) {
            univariate = {true, i, 0, {}, std::move(map), std::move(d)};
            t = w;
            // Scored: installing it routes the samples afresh, so the next candidate trains
            // beside a best that holds only its routing state.
            keepRoutingStateOnly(*univariate.router);
        }
    }

    double E = negativeInfinity;
    HeldRouter pair;
    for (const PairSpec& candidate : node.pairCandidates) {
        arma::Col<unsigned long long> columns = pairColumns(candidate);
        auto d = std::make_shared<PairClassificationDiscretizer>(criterion, candidate.infos[0],
                                                                 candidate.infos[1]);
        d->Train(problem.rowFeatures, columns, problem.rowLabels, {k}, settings.minLeafSize,
                 settings.minGainSplit, settings.maxDepth, settings.maxLeafNodes,
                 problem.rowWeights);
        std::vector<std::uint64_t> map;
        const double H = objective.scoreDiscretizer(*d, map, pairScale);
        if (!pair.held || H > E || (H == E && pairLess(candidate, pair))) {
            pair = {true, candidate.featureA, candidate.featureB, std::move(columns),
                    std::move(map), std::move(d)};
            E = H;
            keepRoutingStateOnly(*pair.router);
        }
    }

    enum class Choice { Dummy, Univariate, Pair };
    Choice choice;
    if (G >= F && G >= t && G >= E) {
        choice = Choice::Dummy;
    } else if (univariate.held && t > F && t > G && t >= E) {
        choice = Choice::Univariate;
    } else if (pair.held && E > F && E > G && E > t) {
        choice = Choice::Pair;
    } else {
        return false;
    }

    // The new router is assembled aside and swapped in whole; its per-bin statistics start empty
    // and are the refresh's to fill. Until the refresh has succeeded `next` holds the node's
    // previous router, map and statistics, so a failure anywhere puts all of them back.
    RouterFields next;
    next.isLeaf = false;
    next.numChildren = k;
    next.splitFeature = node.splitFeature;
    next.gain = node.gain;
    switch (choice) {
        case Choice::Dummy: {
            const std::uint64_t c = problem.bestConstantChild;
            next.routingFeatures = {0};
            next.innerDiscretizer = makeConstantRouter(criterion, problem, k, settings);
            next.binToPartition = {c, c};
            next.gain = 0.0;
            break;
        }
        case Choice::Univariate:
            next.splitFeature = univariate.featureA;
            next.logicalFeatures = {univariate.featureA};
            next.routingFeatures = {univariate.featureA};
            next.innerDiscretizer = std::move(univariate.router);
            next.binToPartition = std::move(univariate.binToChild);
            break;
        case Choice::Pair:
            next.splitFeature = pair.featureA;
            next.logicalFeatures = {pair.featureA, pair.featureB};
            next.routingFeatures.assign(pair.columns.begin(), pair.columns.end());
            next.innerDiscretizer = std::move(pair.router);
            next.binToPartition = std::move(pair.binToChild);
            break;
    }
    swapRouterFields(node, next);
    try {
        adapter.refreshRouterStatistics(node, nodeSamples);
    } catch (...) {
        swapRouterFields(node, next);
        throw;
    }
    // As in the fit, a router stored in a node keeps only what routing reads.
    keepRoutingStateOnly(*node.innerDiscretizer);
    return true;
}

}  // namespace mrv::tao
