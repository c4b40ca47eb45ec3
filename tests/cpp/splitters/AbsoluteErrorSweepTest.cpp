// The absolute-error splitter's own sweep (cursors, and the side impurities its children's
// sweeps take from their parent's) against the shared sweep over fresh wavelet-tree queries:
// the same candidates to the bit, through whole interval trees grown depth first.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/splitters/AbsoluteErrorSplitter.hpp"
#include "tests/cpp/splitters/SplitterTestSupport.hpp"

namespace mrv::testing {
namespace {

// One row of the parameter table: output count, feature and target tie levels, weight style, and
// the minimum leaf size passed to both sweeps.
struct SweepCase {
    std::string name;
    int outputs;
    int featureLevels;  // 0: continuous feature values
    int targetLevels;   // 0: continuous targets
    bool unitWeights;
    std::uint64_t minLeafSize;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// Feature values are sorted ascending before storage. With featureLevels > 0 they are the integers
// 0 to featureLevels - 1, so runs of equal values occur.
SortedData randomData(std::mt19937& engine, const SweepCase& c, int n) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 1 << 20);
    SortedData d;
    std::vector<float> x(n);
    for (float& v : x) v = c.featureLevels > 0 ? static_cast<float>(pick(engine) % c.featureLevels) : normal(engine);
    std::sort(x.begin(), x.end());
    d.x = arma::Row<float>(x);
    d.w.set_size(n);
    // Non-unit weights are 0, 0.5, 1 or 1.5, so zero-weight samples appear.
    for (int i = 0; i < n; ++i) d.w[i] = c.unitWeights ? 1.0f : static_cast<float>(pick(engine) % 4) * 0.5f;
    d.outputs = static_cast<std::uint64_t>(c.outputs);
    d.targets.set_size(d.outputs, n);
    // Targets fill an outputs by n matrix, and with targetLevels > 0 they repeat.
    for (auto& y : d.targets) y = c.targetLevels > 0 ? static_cast<float>(pick(engine) % c.targetLevels) : normal(engine);
    return d;
}

class AbsoluteErrorSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AbsoluteErrorSweep, MatchesTheSharedSweepOverFreshQueries) {
    const SweepCase& c = GetParam();
    std::mt19937 engine(31);
    for (int trial = 0; trial < 25; ++trial) {
        // Between 2 and 301 samples per trial.
        const SortedData d = randomData(engine, c, 2 + static_cast<int>(engine() % 300));
        AbsoluteErrorSplitter own(d.x, d.w, d.targets);
        AbsoluteErrorSplitter shared(d.x, d.w, d.targets);
        // Pairs of candidates, one per splitter, for the same interval. Popping from the back
        // grows both trees depth first.
        std::vector<std::pair<UnivariateSplitCandidate, UnivariateSplitCandidate>> pending{
            {own.makeRoot(), shared.makeRoot()}};
        int sweeps = 0;
        while (!pending.empty()) {
            auto [a, b] = pending.back();
            pending.pop_back();
            const bool foundOwn = own.findBestSplit(a, c.minLeafSize);
            // The qualified call runs RegressionSplitterBase's findBestSplit instead of the one
            // called on own.
            const bool foundShared = shared.RegressionSplitterBase::findBestSplit(b, c.minLeafSize);
            ++sweeps;
            ASSERT_EQ(foundOwn, foundShared) << "trial " << trial << " interval " << a.start << ".." << a.end;
            ASSERT_TRUE(sameBits(a, b)) << "trial " << trial << " interval " << a.start << ".." << a.end
                                        << " threshold " << a.threshold << " vs " << b.threshold;
            // A failed search leaves a leaf; only found splits push children.
            if (!foundOwn) continue;
            const auto childrenOwn = own.makeChildren(a);
            const auto childrenShared = shared.makeChildren(b);
            // Children go on the stack in the same order for both splitters, so each popped pair
            // covers the same interval.
            for (std::size_t k = 0; k < 2; ++k) pending.push_back({childrenOwn[k], childrenShared[k]});
        }
        EXPECT_GE(sweeps, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteErrorSweep,
    ::testing::Values(SweepCase{"ContinuousUnitWeights", 1, 0, 0, true, 1},
                      SweepCase{"TiedTargetsUnitWeights", 1, 0, 4, true, 1},
                      SweepCase{"TiedFeaturesUnevenWeights", 1, 7, 0, false, 2},
                      SweepCase{"TwoOutputsTiedTargets", 2, 0, 3, false, 3},
                      SweepCase{"ThreeOutputsLargeLeaves", 3, 20, 0, true, 25}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mrv::testing
