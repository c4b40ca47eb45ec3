// A candidate's score routes only the node's care samples, or reads their bins from the
// candidate's training on their rows. Its score and bin-to-child map must be those of routing the
// whole X, also when the other columns of X fall in bins that no care sample uses, and when the
// care samples are neither the first columns of X nor in column order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/discretizers/DiscretizerFactory.hpp"
#include "core/discretizers/PairClassificationDiscretizer.hpp"
#include "tao/TaoObjective.hpp"
#include "tests/cpp/tao/TaoTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::tao;
using namespace mrv::tao::test;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Three rows. The care samples 5, 2 and 4 sit in the middle of every row; the other columns lie
// beyond them or are missing, so they reach the outer intervals and the missing bins.
arma::Mat<float> wholeX() {
    return arma::Mat<float>{{-9.0f, 9.0f, 0.5f, nan, -0.5f, -0.6f, 3.0f},
                            {-10.0f, 10.0f, -1.0f, nan, 1.0f, -1.2f, 3.0f},
                            {8.0f, nan, 0.4f, -8.0f, -0.4f, 0.6f, 6.0f}};
}

// Training rows that also cover the outer ranges, labelled so that every interval is pure.
arma::Mat<float> trainingRows() {
    return arma::Mat<float>{{-4.0f, -1.0f, 1.0f, 4.0f, -4.0f, 4.0f},
                            {-4.0f, -1.0f, 1.0f, 4.0f, 4.0f, -4.0f},
                            {4.0f, -1.0f, 1.0f, -4.0f, -4.0f, 4.0f}};
}

FeatureInfo continuousRow(unsigned long long row) {
    FeatureInfo info;
    info.indices = {row};
    return info;
}

struct Candidate {
    std::string name;
    arma::Col<unsigned long long> columns;  // one row: univariate; two: a pair of rows
    double h;
    // Trained on the care samples' own columns, as a node's reduced problem holds them (care
    // sample 2 twice, for two children), rather than on other rows.
    bool onCareRows;
};

void PrintTo(const Candidate& c, std::ostream* os) { *os << c.name; }

class CareSampleScore : public ::testing::TestWithParam<Candidate> {};

TEST_P(CareSampleScore, EqualsRoutingTheWholeX) {
    const Candidate& c = GetParam();
    const arma::Mat<float> X = wholeX();
    TaoReducedProblem problem;
    problem.samples = {5, 2, 4};
    if (c.onCareRows) {
        problem.rowFeatures = arma::join_rows(X.col(5), X.col(2), X.col(2), X.col(4));
        problem.rowLabels = {1, 0, 2, 2};
        problem.careRows = {0, 1, 3};
    } else {
        problem.rowFeatures = trainingRows();
        problem.rowLabels = {0, 1, 0, 1, 2, 2};
    }
    std::unique_ptr<ClassificationDiscretizer> d;
    if (c.columns.n_elem == 1) {
        d = makeClassificationDiscretizer(LearningCriterion::Gini, DiscretizerInputKind::Numeric);
        d->TrainWithClassCount(problem.rowFeatures, c.columns, problem.rowLabels, 3, 1, 1e-7, 0, 0,
                               arma::Row<float>());
    } else {
        d = std::make_unique<PairClassificationDiscretizer>(
            LearningCriterion::Gini, continuousRow(c.columns[0]), continuousRow(c.columns[1]));
        d->Train(problem.rowFeatures, c.columns, problem.rowLabels, {3}, 1, 1e-7, 0, 0,
                 arma::Row<float>());
    }

    problem.rewards = {{0.25, 1.0, 0.0}, {1.0, 0.0, 0.5}, {0.0, 0.75, 1.0}};
    problem.weights = {1.5, 0.5, 2.0};
    const double lambda = 0.125;
    const double nodeSamples = 7.0;

    // The reference: every column of X routed, the care samples' bins read from it.
    arma::Row<unsigned long long> bins;
    d->transform(X, bins);
    std::set<unsigned long long> careBins;
    std::set<unsigned long long> otherBins;
    for (arma::uword s = 0; s < X.n_cols; ++s) {
        const bool care = s == 5 || s == 2 || s == 4;
        (care ? careBins : otherBins).insert(bins(s));
    }
    std::size_t onlyOthers = 0;
    for (const unsigned long long b : otherBins) onlyOthers += careBins.count(b) == 0 ? 1 : 0;
    ASSERT_GT(onlyOthers, 0u) << "the other columns must reach bins no care sample uses";

    std::vector<std::uint64_t> expectedMap;
    for (const std::vector<std::vector<double>>& stats : d->leafNodeStats) {
        const std::vector<double>& histogram = stats.at(0);
        std::uint64_t best = 0;
        for (std::size_t k = 1; k < histogram.size(); ++k) {
            if (histogram[k] > histogram[best]) best = k;
        }
        expectedMap.push_back(best);
    }
    double sum = 0.0;
    double W = 0.0;
    for (std::size_t i = 0; i < problem.samples.size(); ++i) {
        sum += problem.weights[i] * problem.rewards[i][expectedMap.at(bins(problem.samples[i]))];
        W += problem.weights[i];
    }
    const double expected = sum / W - ((lambda * c.h) * nodeSamples) / W;

    // Scored twice through one scratch (left with another node's larger buffers) and once with
    // the objective's own: the results must not depend on what the buffers held before.
    NodeScratch scratch;
    scratch.careFeatures.ones(3, 50);
    scratch.careBins.fill(99);
    scratch.rowBins.assign(40, 99);
    for (NodeScratch* used : {&scratch, &scratch, static_cast<NodeScratch*>(nullptr)}) {
        const TaoObjective objective(problem, X, lambda, nodeSamples, used);
        std::vector<std::uint64_t> map{7, 7};
        EXPECT_EQ(objective.scoreDiscretizer(*d, map, c.h), expected);
        EXPECT_EQ(map, expectedMap);
        if (c.columns.n_elem == 1) {
            map = {7, 7};
            EXPECT_EQ(objective.scoreUnivariateCandidate(*d, map, c.h), expected);
            EXPECT_EQ(map, expectedMap);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Candidates, CareSampleScore,
                         ::testing::Values(Candidate{"Univariate", {1}, 1.0, false},
                                           Candidate{"UnivariateOnCareRows", {1}, 1.0, true},
                                           Candidate{"Pair", {0, 2}, 1.1, false}),
                         [](const ::testing::TestParamInfo<Candidate>& info) {
                             return info.param.name;
                         });

}  // namespace
