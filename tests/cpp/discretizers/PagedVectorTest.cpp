// The block sequence that holds a growth's leaf intervals, against a vector: every element kept
// across block edges, written through its index, and still there after the blocks before it are
// freed.
#include "core/discretizers/PagedVector.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace mrv {
namespace {

struct Item {
    std::size_t value = 7;  // as the leaf intervals do, elements start initialised
    double half = 0.0;
};

TEST(PagedVector, IndexesAcrossBlocksAndKeepsWhatIsNotReleased) {
    using Blocks = PagedVector<Item, 2>;  // blocks of four elements
    for (const std::size_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 63u}) {
        Blocks items;
        std::vector<Item> reference;
        for (std::size_t i = 0; i < count; ++i) {
            items.push_back(Item{i, i / 2.0});
            reference.push_back(Item{i, i / 2.0});
        }
        ASSERT_EQ(items.size(), count);
        // Writes through the index land on the element, whatever its block.
        for (std::size_t i = 0; i < count; i += 3) {
            items[i].value += 100;
            reference[i].value += 100;
        }
        for (std::size_t walked = 0; walked <= count; ++walked) {
            items.releaseBefore(walked);
            for (std::size_t i = walked / Blocks::kBlockSize * Blocks::kBlockSize; i < count; ++i) {
                ASSERT_EQ(items[i].value, reference[i].value) << "count " << count << " walked " << walked;
                ASSERT_EQ(items[i].half, reference[i].half);
            }
        }
        items.clear();
        EXPECT_TRUE(items.empty());
        items.push_back(Item{});
        EXPECT_EQ(items[0].value, 7u);
    }
}

TEST(PagedVector, SwapExchangesTheWholeSequence) {
    PagedVector<Item, 1> a, b;
    for (std::size_t i = 0; i < 5; ++i) a.push_back(Item{i, 0.0});
    b.push_back(Item{42, 0.0});
    a.releaseBefore(2);
    a.swap(b);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].value, 42u);
    ASSERT_EQ(b.size(), 5u);
    for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(b[i].value, i);
    // The swapped-in sequence keeps its own released blocks released.
    b.releaseBefore(4);
    EXPECT_EQ(b[4].value, 4u);
}

}  // namespace
}  // namespace mrv
