#include "core/maths/ReusedBlocks.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/maths/WaveletTree.hpp"

namespace {

using mrv::BlockReuseScope;
using mrv::ReusedBlock;

// A block's size tells where it came from: a kept block keeps its own size, a new one has the
// size asked for.
std::size_t sizeOfNext(std::size_t bytes) { return ReusedBlock(bytes).size(); }

TEST(ReusedBlocks, AreKeptOnlyInsideAScope) {
    { ReusedBlock released(4096); }
    EXPECT_EQ(sizeOfNext(64), 64u);

    const BlockReuseScope scope;
    { ReusedBlock released(4096); }
    EXPECT_EQ(sizeOfNext(64), 4096u);
    EXPECT_EQ(sizeOfNext(4096), 4096u);
    // Too small for the request: a new block, and the small one is not kept beside it.
    EXPECT_EQ(sizeOfNext(8192), 8192u);
    EXPECT_EQ(sizeOfNext(1), 8192u);
}

TEST(ReusedBlocks, TheLastScopeFreesTheKeptBlock) {
    {
        const BlockReuseScope outer;
        {
            const BlockReuseScope inner;
            ReusedBlock released(2048);
        }
        EXPECT_EQ(sizeOfNext(16), 2048u);
    }
    const BlockReuseScope later;
    EXPECT_EQ(sizeOfNext(16), 16u);
}

TEST(ReusedBlocks, OfTwoReleasedTheLargerIsKept) {
    const BlockReuseScope scope;
    {
        ReusedBlock small(1000);
        ReusedBlock large(3000);
    }
    ReusedBlock first(10);
    ReusedBlock second(10);
    EXPECT_EQ(first.size(), 3000u);
    EXPECT_EQ(second.size(), 10u);  // one block is kept, not a pool
}

// Every answer of the tree over the values, to the bit.
std::vector<std::uint64_t> answers(const mrv::WaveletTreeMAE& tree, std::int32_t n) {
    std::vector<std::uint64_t> bits;
    for (std::int32_t l = 0; l < n; ++l) {
        for (std::int32_t r = l; r < n; ++r) {
            const mrv::WaveletQueryResult q = tree.query(l, r);
            for (const double v : {q.median, q.weightedSumBelow, q.weightedSum, q.meanAbsoluteDeviation,
                                   tree.absoluteErrorAround(l, r, q.median)})
                bits.push_back(std::bit_cast<std::uint64_t>(v));
            bits.push_back(static_cast<std::uint64_t>(q.lastBelowIndex));
            bits.push_back(static_cast<std::uint64_t>(q.count));
        }
    }
    return bits;
}

// A tree built in memory that another tree left behind answers as one built in fresh memory.
TEST(ReusedBlocks, AWaveletTreeInAReusedArenaAnswersAsAFreshOne) {
    std::mt19937 engine(7);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> uniform(0.1f, 3.0f);
    const auto randomRow = [&](std::size_t n, auto& distribution) {
        arma::Row<float> values(n);
        for (float& v : values) v = distribution(engine);
        return values;
    };
    const arma::Row<float> bigValues = randomRow(400, normal);
    const arma::Row<float> bigWeights = randomRow(400, uniform);
    arma::Row<float> values = randomRow(60, normal);
    values(7) = values(3);  // ties
    values(20) = values(3);
    const arma::Row<float> weights = randomRow(60, uniform);

    const std::vector<std::uint64_t> fresh = answers(mrv::WaveletTreeMAE(values, weights), 60);

    const BlockReuseScope scope;
    { const mrv::WaveletTreeMAE leftBehind(bigValues, bigWeights); }
    EXPECT_EQ(answers(mrv::WaveletTreeMAE(values, weights), 60), fresh);
}

}  // namespace
