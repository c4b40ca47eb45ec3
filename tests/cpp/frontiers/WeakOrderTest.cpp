/*
 * Checks weakOrderLess, the comparison the heap uses, in three ways: against std::weak_order on
 * every pair of boundary doubles, on named cases that pin both directions of a comparison, and on
 * the strict weak order laws the heap's invariant needs. The boundary values include NaNs of both
 * signs with several payloads. These must fall into two equivalence classes, one below -infinity
 * and one above +infinity.
 */
#include <gtest/gtest.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/frontiers/Heap.hpp"

namespace {

using mrv::frontiers::weakOrderLess;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Reinterprets the bits unchanged, so the NaN sign and payload stay exactly as written.
double nanWithBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Every class boundary of the order, with several NaN payloads of each sign.
std::vector<double> specialValues() {
    return {
        nanWithBits(0xFFF8000000000000ULL),  // -qNaN
        nanWithBits(0xFFF0000000000001ULL),  // -sNaN payload
        nanWithBits(0xFFFFFFFFFFFFFFFFULL),
        -kInf,
        std::numeric_limits<double>::lowest(),
        -1.0,
        -std::numeric_limits<double>::min(),
        -std::numeric_limits<double>::denorm_min(),
        -0.0,
        0.0,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(),
        0x1p-52,
        1.0,
        std::numeric_limits<double>::max(),
        kInf,
        nanWithBits(0x7FF8000000000000ULL),  // +qNaN
        nanWithBits(0x7FF0000000000001ULL),
        nanWithBits(0x7FFFFFFFFFFFFFFFULL),
    };
}

// std::weak_order on IEC 559 doubles defines exactly the classes the heap needs.
TEST(WeakOrderLess, AgreesWithStdWeakOrderOnAllPairs) {
    const auto values = specialValues();
    for (double a : values) {
        for (double b : values) {
            // 19 values give 361 pairs; the message prints raw bits because NaNs with different
            // payloads would otherwise all print alike.
            EXPECT_EQ(weakOrderLess(a, b), std::weak_order(a, b) < 0)
                << std::bit_cast<std::uint64_t>(a) << " vs " << std::bit_cast<std::uint64_t>(b);
        }
    }
}

struct OrderCase {
    const char* name;
    double a;
    double b;
    // Both directions are given; two false flags mean the values are equivalent, as for -0 and 0.
    bool aBelowB;
    bool bBelowA;
};

class WeakOrderCases : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WeakOrderCases, Compares) {
    const auto& c = GetParam();
    EXPECT_EQ(weakOrderLess(c.a, c.b), c.aBelowB);
    EXPECT_EQ(weakOrderLess(c.b, c.a), c.bBelowA);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, WeakOrderCases,
    ::testing::Values(
        OrderCase{"zerosEqual", -0.0, 0.0, false, false},
        OrderCase{"positiveNansEqual", nanWithBits(0x7FF8000000000000ULL),
                  nanWithBits(0x7FF0000000000001ULL), false, false},
        OrderCase{"negativeNansEqual", nanWithBits(0xFFF8000000000000ULL),
                  nanWithBits(0xFFFFFFFFFFFFFFFFULL), false, false},
        OrderCase{"positiveNanAboveInf", kInf, nanWithBits(0x7FF8000000000000ULL), true, false},
        OrderCase{"negativeNanBelowMinusInf", nanWithBits(0xFFF8000000000000ULL), -kInf, true,
                  false},
        OrderCase{"negativeNanBelowPositiveNan", nanWithBits(0xFFF8000000000000ULL),
                  nanWithBits(0x7FF8000000000000ULL), true, false},
        OrderCase{"numeric", 1.0, 1.0 + 0x1p-52, true, false},
        OrderCase{"equalNumbers", 2.5, 2.5, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A heap's invariant survives only if incomparability is transitive and the relation is
// irreflexive and transitive; check this exhaustively over the boundary values.
TEST(WeakOrderLess, IsAStrictWeakOrder) {
    const auto values = specialValues();
    const auto equiv = [](double x, double y) { return !weakOrderLess(x, y) && !weakOrderLess(y, x); };
    for (double a : values) {
        // A value below itself, including any NaN, would break irreflexivity.
        EXPECT_FALSE(weakOrderLess(a, a));
        for (double b : values) {
            // 19 values make 6859 triples, each checked for transitivity of both the relation and
            // its equivalence.
            for (double c : values) {
                if (weakOrderLess(a, b) && weakOrderLess(b, c)) {
                    EXPECT_TRUE(weakOrderLess(a, c));
                }
                if (equiv(a, b) && equiv(b, c)) {
                    EXPECT_TRUE(equiv(a, c));
                }
            }
        }
    }
}

}  // namespace
