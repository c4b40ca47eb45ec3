// The flat per-bin statistics give back exactly the nested value they were made from, whether
// every bin has one shape or the bins differ, and a view reads either form alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/discretizers/BinStatsTable.hpp"
#include "core/discretizers/BinStatsView.hpp"

namespace {

using mrv::BinStatsTable;
using Nested = BinStatsTable::Nested;

// Each case is named by its `name` field through the lambda at instantiation. `nested` is indexed
// bin, then output, then entry.
struct RoundTripCase {
    std::string name;
    Nested nested;
};

class BinStatsTableRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Compares the table with its source three ways: per output entry, per whole bin, and as a whole.
// It then checks that views built over either form read the same values. Last, it rebuilds a table
// from `nested()` and expects an equal table.
TEST_P(BinStatsTableRoundTrip, GivesBackTheNestedValue) {
    const Nested& nested = GetParam().nested;
    const BinStatsTable table(nested);
    ASSERT_EQ(table.size(), nested.size());
    EXPECT_EQ(table.empty(), nested.empty());
    for (std::size_t b = 0; b < nested.size(); ++b) {
        // ASSERT rather than EXPECT, because the inner loop indexes `nested[b]` up to its size and
        // would run past a shorter table bin.
        ASSERT_EQ(table.outputCount(b), nested[b].size()) << "bin " << b;
        for (std::size_t o = 0; o < nested[b].size(); ++o) {
            const auto entries = table.entries(b, o);
            EXPECT_EQ(std::vector<double>(entries.begin(), entries.end()), nested[b][o]) << b << "/" << o;
        }
        EXPECT_EQ(table.bin(b), nested[b]);
    }
    EXPECT_EQ(table.nested(), nested);
    EXPECT_TRUE(table == nested);
    // The two views are built from different forms, yet `table()` is expected to equal the flat
    // table for both. A view over the nested value must therefore give back the same table.
    for (const mrv::BinStatsView view : {mrv::BinStatsView(nested), mrv::BinStatsView(table)}) {
        ASSERT_EQ(view.size(), nested.size());
        for (std::size_t b = 0; b < nested.size(); ++b) {
            ASSERT_EQ(view[b].size(), nested[b].size());
            for (std::size_t o = 0; o < nested[b].size(); ++o) {
                EXPECT_EQ(std::vector<double>(view[b][o].begin(), view[b][o].end()), nested[b][o]) << b << "/" << o;
            }
        }
        EXPECT_EQ(view.table(), table);
    }
    // The round trip must also close: flat to nested and back gives an equal table.
    EXPECT_EQ(BinStatsTable(table.nested()), table);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cases cover no bins, bins with no outputs, outputs of different widths, an empty last bin,
// an empty output inside a bin, and signed zero with infinity.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BinStatsTableRoundTrip,
    ::testing::Values(RoundTripCase{"NoBins", {}}, RoundTripCase{"BinsWithoutOutputs", {{}, {}, {}}},
                      RoundTripCase{"OneOutputTwoSums", {{{1.5, 2.25}}, {{0, 0}}, {{-3, 9}}}},
                      RoundTripCase{"OutputsOfDifferentWidths", {{{1, 0, 2}, {4}}, {{0, 0, 0}, {1}}}},
                      RoundTripCase{"EmptyMissingBin", {{{2, 1}}, {{0, 3}}, {}}},
                      RoundTripCase{"EmptyOutputInOneBin", {{{2, 1}}, {{}}, {{1, 1}}}},
                      RoundTripCase{"RaggedThroughout", {{{1}, {2, 3}}, {}, {{4, 5, 6}}, {{}, {}}}},
                      RoundTripCase{"SignedZeroAndInfinity", {{{-0.0, INFINITY}}, {{0.0, -INFINITY}}}}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Equality compares sizes at every level. An extra empty bin, or one bin too few, makes the values
// unequal even when every shared entry matches.
TEST(BinStatsTable, EqualityFollowsTheNestedValues) {
    const BinStatsTable a({{{1, 2}}, {{3, 4}}});
    EXPECT_EQ(a, (Nested{{{1, 2}}, {{3, 4}}}));
    EXPECT_FALSE(a == (Nested{{{1, 2}}, {{3, 5}}}));
    EXPECT_FALSE(a == (Nested{{{1, 2}}}));
    EXPECT_FALSE(a == (Nested{{{1, 2}}, {{3, 4}}, {}}));
    EXPECT_FALSE(BinStatsTable(Nested{{}, {}}) == BinStatsTable(Nested{{}}));
    // Numbers compare as numbers: NaN equals nothing, the two zeros are equal.
    EXPECT_FALSE(BinStatsTable(Nested{{{kNaN}}}) == (Nested{{{kNaN}}}));
    EXPECT_EQ(BinStatsTable(Nested{{{-0.0}}}), (Nested{{{0.0}}}));
}

// `zeros(3, {2, 1})` gives three bins, each with outputs of widths 2 and 1. `entries` returns
// writable storage, so `+=` changes the table in place.
TEST(BinStatsTable, ZerosHaveTheGivenShapeAndTakeSums) {
    BinStatsTable table = BinStatsTable::zeros(3, {2, 1});
    table.entries(1, 0)[1] += 0.5;
    table.entries(2, 1)[0] += 7;
    EXPECT_EQ(table, (Nested{{{0, 0}, {0}}, {{0, 0.5}, {0}}, {{0, 0}, {7}}}));
    EXPECT_EQ(BinStatsTable::zeros(2, {}), (Nested{{}, {}}));
}

// Values fill bin by bin and output by output: 1, 2 | 3 for bin 0 and 4, 5 | 6 for bin 1. Two bins
// of width 2 + 1 need 6 values, so 5 values throw.
TEST(BinStatsTable, UniformTakesItsValuesAsBinsOfOneShape) {
    EXPECT_EQ(BinStatsTable::uniform(2, {2, 1}, {1, 2, 3, 4, 5, 6}), (Nested{{{1, 2}, {3}}, {{4, 5}, {6}}}));
    EXPECT_EQ(BinStatsTable::uniform(2, {0}, {}), (Nested{{{}}, {{}}}));
    EXPECT_THROW(BinStatsTable::uniform(2, {2, 1}, {1, 2, 3, 4, 5}), std::invalid_argument);
}

// An index equal to the bin count or to a bin's output count is out of range. A ragged bin with no
// outputs refuses output 0.
TEST(BinStatsTable, RefusesABinOrOutputOutOfRange) {
    const BinStatsTable uniform({{{1, 2}}, {{3, 4}}});
    const BinStatsTable ragged({{{1}}, {}});
    EXPECT_THROW(uniform.entries(2, 0), std::out_of_range);
    EXPECT_THROW(uniform.entries(0, 1), std::out_of_range);
    EXPECT_THROW(ragged.entries(1, 0), std::out_of_range);
    EXPECT_THROW(ragged.outputCount(2), std::out_of_range);
    EXPECT_THROW(uniform.bin(2), std::out_of_range);
}

// Both move construction and move assignment are checked. The assignment target had three bins
// before and ends with the source's two.
TEST(BinStatsTable, AMovedFromTableIsEmpty) {
    BinStatsTable source({{{1, 2}}, {{3, 4}}});
    BinStatsTable target(std::move(source));
    EXPECT_TRUE(source.empty());  // the moved-from state is what is tested
    EXPECT_EQ(source, Nested{});
    EXPECT_EQ(target, (Nested{{{1, 2}}, {{3, 4}}}));

    BinStatsTable assigned({{{9}}, {{8}}, {}});
    assigned = std::move(target);
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(target, Nested{});
    EXPECT_EQ(assigned, (Nested{{{1, 2}}, {{3, 4}}}));
}

}  // namespace
