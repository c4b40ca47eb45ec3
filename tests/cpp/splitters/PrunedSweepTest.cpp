// The Gini and squared-error sweeps skip positions their score bound shows to lose. Whether they
// skip must change nothing: on random and adversarial data, grow the whole interval tree with the
// bound on and off and compare every candidate, child and cached statistic bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/cpp/splitters/SplitterTestSupport.hpp"

namespace mrv::testing {
namespace {

enum class Data {
    Random,      // duplicated feature values, uneven targets
    Blocks,      // a symmetric block of targets repeated: many positions score exactly alike
    Huge,        // targets near ±3.4e38 among small ones
    Tiny,        // subnormal targets
    ZeroWeights, // half the weights zero
    NonFinite,   // a few NaN and infinite targets
    Long,        // hundreds to thousands of samples whose classes or targets drift with the feature
    NonFiniteValues,  // Long, with a NaN feature value midway and +infinity as the largest: the sweep stops at the NaN
};

enum class Weights {
    Unit,       // all ones: the sweeps also pass over whole blocks or pairs of positions
    Whole,      // small integers, zero included: the Gini bound applies
    WholeHuge,  // integers up to 2^44, total below 2^53: the Gini bound still applies
    Fractional, // floats in [1/8, 4)
    Extreme,    // floats near 3.4e38 or subnormal
};

struct Case {
    const char* name;
    Criterion criterion;
    unsigned long long classes;  // classification only
    Data data;
    Weights weights;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

float weightOf(Weights kind, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> small(0, 3);
    switch (kind) {
        case Weights::Unit: return 1.0f;
        case Weights::Whole: return static_cast<float>(small(rng));
        case Weights::WholeHuge: return std::ldexp(static_cast<float>(small(rng) + 1), 20 + small(rng) * 8);
        case Weights::Fractional: return std::uniform_real_distribution<float>(0.125f, 4.0f)(rng);
        case Weights::Extreme: {
            const int pick = small(rng);
            if (pick == 0) return 3.4e38f * std::uniform_real_distribution<float>(0.5f, 1.0f)(rng);
            if (pick == 1) return std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + small(rng));
            return std::uniform_real_distribution<float>(0.125f, 4.0f)(rng);
        }
    }
    return 1.0f;
}

float targetOf(Data data, std::size_t i, std::mt19937_64& rng) {
    std::uniform_int_distribution<int> pick(0, 7);
    std::normal_distribution<float> normal(0.0f, 10.0f);
    switch (data) {
        case Data::Blocks: {
            static const float block[] = {1.0f, 5.0f, 5.0f, 1.0f, 2.0f, 2.0f};
            return block[i % 6];
        }
        case Data::Huge:
            return pick(rng) < 3 ? (pick(rng) < 4 ? 3.4e38f : -3.4e38f) * (1.0f - 0.01f * static_cast<float>(pick(rng)))
                                 : normal(rng);
        case Data::Tiny:
            return std::numeric_limits<float>::denorm_min() * static_cast<float>(pick(rng) - 3);
        case Data::NonFinite: {
            const int p = pick(rng);
            if (p == 0 && i % 5 == 0) return std::numeric_limits<float>::quiet_NaN();
            if (p == 1 && i % 7 == 0) return std::numeric_limits<float>::infinity();
            return normal(rng);
        }
        case Data::Random:
        case Data::Long:
        case Data::NonFiniteValues:
        case Data::ZeroWeights: return std::round(normal(rng) * 4.0f) / 4.0f;
    }
    return 0.0f;
}

SortedData makeData(const Case& c, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const bool longData = c.data == Data::Long || c.data == Data::NonFiniteValues;
    const std::size_t n = longData ? std::uniform_int_distribution<std::size_t>(200, 5000)(rng)
                                : std::uniform_int_distribution<std::size_t>(2, 160)(rng);
    // Long: a share of the labels or targets follows the sorted position, the rest is noise, so
    // that scores rise and fall along the sweep and blocks both pass and fail.
    const double drift = std::uniform_real_distribution<double>(0.0, 0.6)(rng);
    std::vector<float> x(n);
    std::vector<float> w(n);
    std::vector<float> ys(n);
    // Blocks keep every value distinct, so that only the scores' ties decide.
    std::uniform_int_distribution<int> value(0, static_cast<int>(n / 3));
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = c.data == Data::Blocks ? static_cast<float>(i) : static_cast<float>(value(rng));
        w[i] = c.data == Data::ZeroWeights && rng() % 2 == 0 ? 0.0f : weightOf(c.weights, rng);
        const bool follows = longData && std::uniform_real_distribution<double>(0.0, 1.0)(rng) < drift;
        if (isClassification(c.criterion)) {
            ys[i] = c.data == Data::Blocks ? static_cast<float>((i / 2) % c.classes)
                    : follows              ? static_cast<float>(i * c.classes / n)
                                           : static_cast<float>(rng() % c.classes);
        } else {
            ys[i] = follows ? static_cast<float>(i * 8 / n) : targetOf(c.data, i, rng);
        }
    }
    std::sort(x.begin(), x.end());
    if (c.data == Data::NonFiniteValues) {
        std::fill(x.end() - static_cast<std::ptrdiff_t>(1 + n / 50), x.end(), std::numeric_limits<float>::infinity());
        x[n / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    SortedData d = oneOutput(x, w, ys);
    if (isClassification(c.criterion)) d.classes = {c.classes};
    return d;
}

bool sameStats(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j)
        if (a[j].size() != b[j].size() || std::memcmp(a[j].data(), b[j].data(), a[j].size() * sizeof(double)) != 0)
            return false;
    return true;
}

// Grows every node of both splitters side by side and compares them at each step.
template <typename S>
void expectSameGrowth(S& pruned, S& plain, std::uint64_t minLeafSize) {
    std::vector<UnivariateSplitCandidate> pending = {pruned.makeRoot()};
    UnivariateSplitCandidate plainRoot = plain.makeRoot();
    ASSERT_TRUE(sameBits(pending[0], plainRoot));
    std::vector<UnivariateSplitCandidate> plainPending = {plainRoot};
    while (!pending.empty()) {
        UnivariateSplitCandidate a = pending.back();
        UnivariateSplitCandidate b = plainPending.back();
        pending.pop_back();
        plainPending.pop_back();
        const bool foundA = pruned.findBestSplit(a, minLeafSize);
        const bool foundB = plain.findBestSplit(b, minLeafSize);
        ASSERT_EQ(foundA, foundB) << "node " << a.start << ".." << a.end;
        ASSERT_TRUE(sameBits(a, b)) << "node " << a.start << ".." << a.end;
        if (!foundA) continue;
        const auto childrenA = pruned.makeChildPair(a);
        const auto childrenB = plain.makeChildPair(b);
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_TRUE(sameBits(childrenA[k], childrenB[k])) << "child of " << a.start << ".." << a.end;
            ASSERT_TRUE(sameStats(pruned.partitionStats(childrenA[k]), plain.partitionStats(childrenB[k])));
            pending.push_back(childrenA[k]);
            plainPending.push_back(childrenB[k]);
        }
    }
}

class PrunedSweep : public ::testing::TestWithParam<Case> {};

TEST_P(PrunedSweep, MatchesTheSweepThatScoresEveryPosition) {
    const Case& c = GetParam();
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SortedData d = makeData(c, seed);
        const std::uint64_t minLeafSize = 1 + seed % 5;
        if (c.criterion == Criterion::Gini) {
            GiniSplitter pruned(d.x, d.w, d.outputs, d.labels, d.classes);
            GiniSplitter plain(d.x, d.w, d.outputs, d.labels, d.classes);
            plain.pruneSweeps = false;
            expectSameGrowth(pruned, plain, minLeafSize);
        } else {
            SquaredErrorSplitter pruned(d.x, d.w, d.targets);
            SquaredErrorSplitter plain(d.x, d.w, d.targets);
            plain.pruneSweeps = false;
            expectSameGrowth(pruned, plain, minLeafSize);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrunedSweep,
    ::testing::Values(
        Case{"GiniTwoRandomUnit", Criterion::Gini, 2, Data::Random, Weights::Unit},
        Case{"GiniThreeBlocksUnit", Criterion::Gini, 3, Data::Blocks, Weights::Unit},
        Case{"GiniTwoLongUnit", Criterion::Gini, 2, Data::Long, Weights::Unit},
        Case{"GiniThreeLongUnit", Criterion::Gini, 3, Data::Long, Weights::Unit},
        Case{"GiniThreeLongWhole", Criterion::Gini, 3, Data::Long, Weights::Whole},
        Case{"GiniTwoRandomWhole", Criterion::Gini, 2, Data::Random, Weights::Whole},
        Case{"GiniThreeRandomWhole", Criterion::Gini, 3, Data::Random, Weights::Whole},
        Case{"GiniTwoBlocksWhole", Criterion::Gini, 2, Data::Blocks, Weights::Whole},
        Case{"GiniThreeBlocksWhole", Criterion::Gini, 3, Data::Blocks, Weights::Whole},
        Case{"GiniThreeZeroWeights", Criterion::Gini, 3, Data::ZeroWeights, Weights::Whole},
        Case{"GiniTwoHugeWhole", Criterion::Gini, 2, Data::Random, Weights::WholeHuge},
        Case{"GiniThreeHugeWhole", Criterion::Gini, 3, Data::Blocks, Weights::WholeHuge},
        Case{"GiniThreeFractional", Criterion::Gini, 3, Data::Random, Weights::Fractional},
        Case{"GiniTwoExtreme", Criterion::Gini, 2, Data::Random, Weights::Extreme},
        Case{"SquaredRandomUnit", Criterion::SquaredError, 0, Data::Random, Weights::Unit},
        Case{"SquaredLongUnit", Criterion::SquaredError, 0, Data::Long, Weights::Unit},
        Case{"SquaredNonFiniteValuesUnit", Criterion::SquaredError, 0, Data::NonFiniteValues, Weights::Unit},
        Case{"SquaredHugeTargetsUnit", Criterion::SquaredError, 0, Data::Huge, Weights::Unit},
        Case{"SquaredTinyTargetsUnit", Criterion::SquaredError, 0, Data::Tiny, Weights::Unit},
        Case{"SquaredRandomWhole", Criterion::SquaredError, 0, Data::Random, Weights::Whole},
        Case{"SquaredRandomFractional", Criterion::SquaredError, 0, Data::Random, Weights::Fractional},
        Case{"SquaredBlocksWhole", Criterion::SquaredError, 0, Data::Blocks, Weights::Whole},
        Case{"SquaredBlocksFractional", Criterion::SquaredError, 0, Data::Blocks, Weights::Fractional},
        Case{"SquaredHugeTargets", Criterion::SquaredError, 0, Data::Huge, Weights::Fractional},
        Case{"SquaredHugeTargetsExtremeWeights", Criterion::SquaredError, 0, Data::Huge, Weights::Extreme},
        Case{"SquaredTinyTargets", Criterion::SquaredError, 0, Data::Tiny, Weights::Fractional},
        Case{"SquaredTinyTargetsExtremeWeights", Criterion::SquaredError, 0, Data::Tiny, Weights::Extreme},
        Case{"SquaredZeroWeights", Criterion::SquaredError, 0, Data::ZeroWeights, Weights::Fractional},
        Case{"SquaredNonFinite", Criterion::SquaredError, 0, Data::NonFinite, Weights::Fractional}),
    caseName);

// Under unit weights a child's statistics are summed without reading the weights: they must still
// be its own samples' y and y * y summed one after another in sorted order, its weight their count.
TEST(UnitWeightChildren, AreTheSumsOfTheirOwnSamplesInOrder) {
    for (const Data data : {Data::Random, Data::Long, Data::Huge, Data::Tiny, Data::NonFinite}) {
        for (std::uint64_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE("data " + std::to_string(static_cast<int>(data)) + " seed " + std::to_string(seed));
            const SortedData d = makeData(Case{"", Criterion::SquaredError, 0, data, Weights::Unit}, seed);
            SquaredErrorSplitter splitter(d.x, d.w, d.targets);
            std::vector<UnivariateSplitCandidate> pending = {splitter.makeRoot()};
            while (!pending.empty()) {
                UnivariateSplitCandidate node = pending.back();
                pending.pop_back();
                if (!splitter.findBestSplit(node, 1)) continue;
                for (const UnivariateSplitCandidate& child : splitter.makeChildPair(node)) {
                    double s1 = 0.0;
                    double s2 = 0.0;
                    for (std::uint64_t i = child.start; i <= child.end; ++i) {
                        const double y = static_cast<double>(d.targets(0, i));
                        s1 += y;
                        s2 += y * y;
                    }
                    const double count = static_cast<double>(child.end - child.start + 1);
                    ASSERT_TRUE(sameStats(splitter.partitionStats(child), {{s1, s2}}))
                        << "child " << child.start << ".." << child.end;
                    ASSERT_EQ(std::memcmp(&child.weight, &count, sizeof(double)), 0);
                    pending.push_back(child);
                }
            }
        }
    }
}

}  // namespace
}  // namespace mrv::testing
