// Erasure from the interval table: the other intervals of the same start survive, and the freed
// slot serves the next insertion without disturbing any stored value.
#include "core/splitters/IntervalTable.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mrv {
namespace {

struct EraseCase {
    const char* name;
    std::uint64_t end;  // of the interval starting at 2 that is erased
};

class IntervalTableErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(IntervalTableErase, KeepsTheOthersAndReusesTheSlot) {
    IntervalTable table(6);
    // Three intervals share start 2 (newest first in its chain); one starts elsewhere.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> sameStart = {{3, 30}, {4, 40}, {5, 50}};
    for (const auto& [end, value] : sameStart) table.insertOrAssign(2, end, value);
    table.insertOrAssign(0, 5, 7);

    const std::uint64_t erased = GetParam().end;
    EXPECT_TRUE(table.erase(2, erased));
    EXPECT_FALSE(table.erase(2, erased));
    EXPECT_FALSE(table.erase(9, 9));
    EXPECT_EQ(table.find(2, erased), nullptr);
    EXPECT_EQ(table.size(), 3u);
    for (const auto& [end, value] : sameStart) {
        if (end == erased) continue;
        ASSERT_NE(table.find(2, end), nullptr);
        EXPECT_EQ(*table.find(2, end), value);
    }

    // The freed slot goes to a new interval of another start; then a second erasure and two
    // insertions: one into the freed slot, one appended.
    table.insertOrAssign(1, 1, 11);
    EXPECT_EQ(table.size(), 4u);
    EXPECT_TRUE(table.erase(0, 5));
    table.insertOrAssign(2, erased, 99);
    table.insertOrAssign(4, 4, 44);
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table.find(0, 5), nullptr);
    EXPECT_EQ(*table.find(1, 1), 11u);
    EXPECT_EQ(*table.find(2, erased), 99u);
    EXPECT_EQ(*table.find(4, 4), 44u);
    for (const auto& [end, value] : sameStart) {
        if (end != erased) {
            EXPECT_EQ(*table.find(2, end), value);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChainPositions, IntervalTableErase,
                         ::testing::Values(EraseCase{"newest", 5}, EraseCase{"middle", 4}, EraseCase{"oldest", 3}),
                         [](const ::testing::TestParamInfo<EraseCase>& info) { return info.param.name; });

// Random insertions, overwrites and erasures over starts that cluster at the edges of the table's
// pages (and at the last, partial one), checked after every step against a map.
TEST(IntervalTable, MatchesAMapAcrossPages) {
    const std::uint64_t positions = 5000;
    IntervalTable table(positions);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> oracle;
    const std::vector<std::uint64_t> starts = {0, 1, 510, 511, 512, 513, 1023, 1024, 4607, 4608, 4998, 4999};
    std::mt19937_64 engine(7);
    for (std::uint64_t step = 0; step < 4000; ++step) {
        const std::uint64_t start = starts[engine() % starts.size()];
        const std::uint64_t end = start + engine() % 4;
        if (engine() % 3 == 0) {
            EXPECT_EQ(table.erase(start, end), oracle.erase({start, end}) == 1);
        } else {
            table.insertOrAssign(start, end, step);
            oracle[{start, end}] = step;
        }
        ASSERT_EQ(table.size(), oracle.size());
        const std::uint64_t probe = starts[engine() % starts.size()];
        for (std::uint64_t e = probe; e < probe + 4; ++e) {
            const auto it = oracle.find({probe, e});
            const std::uint64_t* found = table.find(probe, e);
            if (it == oracle.end()) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(*found, it->second);
            }
        }
    }
    // Past the positions: not there, and no insertion.
    EXPECT_EQ(table.find(positions, positions), nullptr);
    EXPECT_FALSE(table.erase(positions, positions));
    EXPECT_THROW(table.insertOrAssign(positions, positions, 1), std::logic_error);
    EXPECT_EQ(IntervalTable().find(0, 0), nullptr);
}

}  // namespace
}  // namespace mrv
