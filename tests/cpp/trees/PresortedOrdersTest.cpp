// A node's presorted order, after any sequence of splits, must be the order a stable sort of
// that node's own values gives: the trained routers then see the same samples in the same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/splitters/SampleOrder.hpp"
#include "core/trees/PresortedOrders.hpp"

namespace {

using mrv::FeatureInfo;
using mrv::FeatureType;
using mrv::PresortedOrders;

// A node still to be entered: its id and its sample columns of X, listed in the order the parent
// held them, which is also the order the fresh sort is given.
struct OpenNode {
    std::uint64_t id;
    arma::uvec samples;
};

// Values with ties, both zeros, NaN, infinities and subnormals.
arma::Mat<float> awkwardValues(std::uint64_t rows, std::uint64_t n, std::mt19937_64& rng) {
    const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 1e-45f, -1e-45f, 2.0f};
    arma::Mat<float> X(rows, n);
    std::uniform_int_distribution<int> pick(0, 11);
    std::normal_distribution<float> normal;
    for (arma::uword i = 0; i < X.n_elem; ++i) {
        const int p = pick(rng);
        // Entries are filled in linear order. Pick values 0 to 7 take a special value, 8 and 9 a
        // rounded normal draw so that small integers tie often, and 10 and 11 a plain normal draw.
        // About two thirds of the entries are special.
        X[i] = p < 8 ? special[p] : (p < 10 ? std::round(normal(rng)) : normal(rng));
    }
    return X;
}

// For each listed row, gathers the node's values in sample-list order and sorts them with
// sortSamplesByFeature. PresortedOrders::feature must then give the same finite count, the same
// positions into the sample list, and the same finite values in that order.
void expectMatchesFreshSort(const PresortedOrders& orders, const arma::Mat<float>& X, const arma::uvec& samples,
                            const std::vector<std::uint64_t>& rows) {
    arma::Col<unsigned long long> order;
    arma::Row<float> finiteValues;
    for (const std::uint64_t row : rows) {
        arma::Row<float> values(samples.n_elem);
        for (arma::uword i = 0; i < samples.n_elem; ++i) values[i] = X(row, samples[i]);
        const mrv::SortedSampleOrder expected = mrv::sortSamplesByFeature(values);
        std::uint64_t finiteCount = 0;
        orders.feature(row, order, finiteCount, finiteValues);
        ASSERT_EQ(finiteCount, expected.finiteCount);
        ASSERT_EQ(order.n_elem, expected.order.n_elem);
        for (arma::uword k = 0; k < order.n_elem; ++k) ASSERT_EQ(order[k], expected.order[k]) << "row " << row;
        for (arma::uword k = 0; k < finiteCount; ++k) {
            const float want = values[expected.order[k]];
            // ASSERT_EQ treats -0.0f and 0.0f as equal, so the sign bit is compared first to tell
            // the two zeros apart.
            ASSERT_EQ(std::signbit(finiteValues[k]), std::signbit(want));
            ASSERT_EQ(finiteValues[k], want);
        }
    }
}

class PresortedOrdersSplits : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PresortedOrdersSplits, EveryNodeSeesTheOrderOfAFreshStableSort) {
    std::mt19937_64 rng(GetParam());
    // The sample count varies with the seed: seed 1 gives 1 + 37 = 38 samples, seed 10 gives 371,
    // and seed 11 gives 1 + 407 % 400 = 8.
    const std::uint64_t n = 1 + GetParam() * 37 % 400;
    const arma::Mat<float> X = awkwardValues(3, n, rng);
    // Row 1 is read twice and row 2 is categorical: only rows 0 and 1 are sorted.
    const std::vector<FeatureInfo> features{{FeatureType::Continuous, {0}}, {FeatureType::Continuous, {1}},
                                            {FeatureType::Continuous, {1}}, {FeatureType::Categorical, {2}}};
    PresortedOrders orders(X, features);
    EXPECT_TRUE(orders.covers(0));
    EXPECT_TRUE(orders.covers(1));
    EXPECT_FALSE(orders.covers(2));

    // The root has id 0 and holds every sample column 0 to n-1 in ascending order.
    std::vector<OpenNode> open{{0, arma::regspace<arma::uvec>(0, n - 1)}};
    std::uint64_t nextId = 1;
    while (!open.empty()) {
        // Take nodes from both ends so that segments are split out of their creation order.
        const bool back = rng() % 2 == 0;
        OpenNode node = back ? open.back() : open.front();
        open.erase(back ? open.end() - 1 : open.begin());
        // A node must be entered before feature() is read for it. Entering checks both the id and
        // the sample list, as the last test shows.
        orders.enterNode(node.id, node.samples);
        ASSERT_TRUE(orders.entered());
        expectMatchesFreshSort(orders, X, node.samples, {0, 1});
        // Nodes with fewer than three samples, and one in five of the rest, become leaves and give
        // their orders back with release().
        if (node.samples.n_elem < 3 || rng() % 5 == 0) {
            orders.release(node.id);
            continue;
        }
        // Bins per sample and a map onto up to four children, some of them empty.
        const std::uint64_t children = 2 + rng() % 3;
        // With a single bin every sample lands in one child, so the other children are empty.
        const std::uint64_t bins = 1 + rng() % 6;
        std::vector<std::uint64_t> sampleBins(node.samples.n_elem), binToPartition(bins);
        for (std::uint64_t& b : sampleBins) b = rng() % bins;
        for (std::uint64_t& p : binToPartition) p = rng() % children;
        orders.split(node.id, node.samples, sampleBins, binToPartition, children);
        // Rebuilds each child's members the way split() is expected to: in parent order, grouped
        // by the partition of each sample's bin.
        std::vector<std::vector<arma::uword>> members(children);
        for (arma::uword i = 0; i < node.samples.n_elem; ++i)
            members[binToPartition[sampleBins[i]]].push_back(node.samples[i]);
        std::vector<std::uint64_t> ids;
        for (std::uint64_t p = 0; p < children; ++p) {
            ids.push_back(nextId);
            open.push_back({nextId++, arma::uvec(members[p])});
        }
        // The ids are consecutive, one per partition in partition order, matching the children
        // split() was told about.
        orders.adoptChildren(ids);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PresortedOrdersSplits, ::testing::Range<std::uint64_t>(1, 13));

// Id 5 was never created, and id 0 is the root but given only two of its three samples, so neither
// call enters. Reading a feature with no entered node throws logic_error.
TEST(PresortedOrders, AnUnknownOrMismatchedNodeIsNotEntered) {
    const arma::Mat<float> X{{3.0f, 1.0f, 2.0f}};
    PresortedOrders orders(X, {{FeatureType::Continuous, {0}}});
    orders.enterNode(5, arma::uvec{0, 1, 2});
    EXPECT_FALSE(orders.entered());
    orders.enterNode(0, arma::uvec{0, 1});
    EXPECT_FALSE(orders.entered());
    arma::Col<unsigned long long> order;
    arma::Row<float> values;
    std::uint64_t finite = 0;
    EXPECT_THROW(orders.feature(0, order, finite, values), std::logic_error);
}

}  // namespace
