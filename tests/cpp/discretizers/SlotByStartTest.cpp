// The slot table of a growth, paged or whole, against an ordered map: slots set, moved and
// cleared at random across page boundaries, and past the positions it was made for, read back in
// order.
#include "core/discretizers/SlotByStart.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace mrv {
namespace {

std::vector<std::size_t> inOrder(const SlotByStart& table) {
    std::vector<std::size_t> slots;
    table.forEach([&slots](std::size_t slot) { slots.push_back(slot); });
    return slots;
}

std::vector<std::size_t> inOrder(const std::map<std::uint64_t, std::size_t>& reference) {
    std::vector<std::size_t> slots;
    for (const auto& [start, slot] : reference) slots.push_back(slot);
    return slots;
}

struct SlotCase {
    const char* name;
    std::uint64_t positions;  // what the table is made for
    bool paged;
    std::uint64_t reach;      // starts drawn from [0, reach)
    int steps;
};

class SlotByStartAgainstMap : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotByStartAgainstMap, KeepsEverySlotInOrderOfStart) {
    const SlotCase& c = GetParam();
    SlotByStart table;
    table.reset(c.positions, c.paged);
    std::map<std::uint64_t, std::size_t> reference;
    std::mt19937_64 rng(7);
    // Page edges and the last positions, then random starts.
    std::vector<std::uint64_t> starts = {0, 1023, 1024, 1025, 4095, 4096, 8191, c.reach - 1};
    for (int i = 0; i < c.steps; ++i) starts.push_back(rng() % c.reach);
    std::size_t next = 0;
    for (const std::uint64_t start : starts) {
        if (start >= c.reach) continue;
        if (rng() % 4 == 0) {
            table[start] = SlotByStart::kNone;
            reference.erase(start);
        } else {
            table[start] = next;
            reference[start] = next++;
        }
    }
    EXPECT_EQ(table.count(), reference.size());
    EXPECT_EQ(inOrder(table), inOrder(reference));
    for (const auto& [start, slot] : reference) EXPECT_EQ(table[start], slot);

    table.reset(c.positions, c.paged);
    EXPECT_EQ(table.count(), 0u);
    table[c.reach - 1] = 3;
    EXPECT_EQ(inOrder(table), std::vector<std::size_t>{3});
    table.release();
    EXPECT_EQ(table.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotByStartAgainstMap,
                         ::testing::Values(SlotCase{"OnePageFew", 9000, true, 1024, 5},
                                           SlotCase{"ManyPagesDense", 20000, true, 20000, 30000},
                                           SlotCase{"PagedBeyondItsPositions", 10, true, 13000, 200},
                                           SlotCase{"WholeDense", 20000, false, 20000, 30000},
                                           SlotCase{"WholeBeyondItsPositions", 10, false, 13000, 200}),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mrv
