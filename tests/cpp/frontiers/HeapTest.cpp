/*
 * Checks the tree-search frontiers through IFrontier. Heap must pop by highest gain under
 * std::weak_order and, among equal gains, in exactly the order of the plain sift procedures
 * written out as ReferenceHeap. A random test drives both with the same pushes and pops and
 * compares every top, including its payload. A last test checks that Stack pops in reverse push
 * order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "core/frontiers/Heap.hpp"
#include "core/frontiers/IFrontier.hpp"
#include "core/frontiers/Stack.hpp"

namespace {

using mrv::frontiers::Heap;
using mrv::frontiers::IFrontier;
using mrv::frontiers::Stack;

// Owns a vector, as the tree nodes do, so that a botched move shows up as a payload mismatch.
struct Item {
    double gain = 0.0;
    int id = -1;
    std::vector<int> payload;
};

// Tests rebuild vector(3, id) from the id they read, so an emptied or swapped payload fails.
Item makeItem(double gain, int id) { return Item{gain, id, std::vector<int>(3, id)}; }

// The sift procedures as plain prose, over (gain, id) pairs ordered by std::weak_order.
class ReferenceHeap {
public:
    struct Entry {
        double gain;
        int id;
    };

    void push(Entry e) {
        a_.push_back(e);
        siftUp(a_.size() - 1, e);
    }

    int topId() const { return a_.front().id; }
    bool empty() const { return a_.empty(); }

    void pop() {
        const std::size_t n = a_.size();
        const Entry last = a_[n - 1];
        a_[n - 1] = a_[0];
        const std::size_t m = n - 1;  // positions still in the heap
        std::size_t hole = 0;
        for (;;) {
            const std::size_t left = 2 * hole + 1;
            const std::size_t right = left + 1;
            std::size_t next;
            if (right < m) {
                // On a tie the hole goes right; it sinks to a leaf without comparing against the
                // last element, which siftUp then places.
                next = below(a_[right], a_[left]) ? left : right;
            } else if (left < m) {
                next = left;
            } else {
                break;
            }
            a_[hole] = a_[next];
            hole = next;
        }
        if (m > 0) {
            siftUp(hole, last);
        }
        a_.pop_back();
    }

private:
    // Gains only: equal items are ordered by position alone.
    static bool below(const Entry& x, const Entry& y) { return std::weak_order(x.gain, y.gain) < 0; }

    // An equal parent stops the climb, so a newcomer never rises above an item of the same gain.
    void siftUp(std::size_t i, Entry e) {
        while (i > 0 && below(a_[(i - 1) / 2], e)) {
            a_[i] = a_[(i - 1) / 2];
            i = (i - 1) / 2;
        }
        a_[i] = e;
    }

    std::vector<Entry> a_;
};

// With all gains equal, nothing moves on push and the pop procedure alone fixes the order.
TEST(Heap, EqualGainsLeaveInTheOrderOfTheSiftProcedures) {
    Heap<Item> heap;
    for (int id = 0; id < 5; ++id) {
        heap.push(makeItem(1.0, id));
    }
    std::vector<int> order;
    while (!heap.empty()) {
        order.push_back(heap.top().id);
        heap.pop();
    }
    // The first pop sends the hole right to slot 2 and drops id 4 there, leaving ids [2, 1, 4, 3];
    // later pops leave [4, 1, 3], then [1, 3].
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3}));
}

TEST(Heap, SignedZerosTieAndNansRankBeyondInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Heap<Item> heap;
    heap.push(makeItem(-0.0, 0));
    heap.push(makeItem(-nan, 1));
    heap.push(makeItem(inf, 2));
    heap.push(makeItem(0.0, 3));  // ties with -0: stays below it
    heap.push(makeItem(nan, 4));
    heap.push(makeItem(-inf, 5));
    std::vector<int> order;
    while (!heap.empty()) {
        order.push_back(heap.top().id);
        heap.pop();
    }
    // -NaN ranks lowest and +NaN highest, so id 4 leaves first and id 1 last; once id 2 is gone
    // the hole takes the right child on the tie between the zeros, which holds id 0.
    EXPECT_EQ(order, (std::vector<int>{4, 2, 0, 3, 5, 1}));
}

// Random interleavings of push and pop over a small pool of gains (many ties, both zeros, both
// infinities, NaNs of both signs with different payloads): the heap must agree with the
// reference on every top.
TEST(Heap, MatchesReferenceOnRandomSequencesWithTies) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> pool = {
        0.0, -0.0, 1.0, 1.0, 2.0, 2.0, -1.0, inf, -inf,
        std::bit_cast<double>(0x7FF8000000000000ULL), std::bit_cast<double>(0x7FF0000000000123ULL),
        std::bit_cast<double>(0xFFF8000000000000ULL), std::bit_cast<double>(0xFFF00000000000ABULL)};
    std::mt19937_64 rng(20240611);
    for (int trial = 0; trial < 2000; ++trial) {
        std::unique_ptr<IFrontier<Item>> heap = std::make_unique<Heap<Item>>();
        ReferenceHeap ref;
        // With 13 pool entries poolSize runs from 2 to 13, so short prefixes give many equal
        // gains.
        const std::size_t poolSize = 2 + rng() % (pool.size() - 1);
        const int ops = 1 + static_cast<int>(rng() % 80);
        int nextId = 0;
        auto checkTop = [&] {
            ASSERT_EQ(heap->empty(), ref.empty());
            if (!ref.empty()) {
                ASSERT_EQ(heap->top().id, ref.topId());
                ASSERT_EQ(heap->top().payload, std::vector<int>(3, ref.topId()));
            }
        };
        for (int op = 0; op < ops; ++op) {
            // Once the reference is non-empty, about one operation in three is a pop.
            if (ref.empty() || rng() % 3 != 0) {
                const double gain = pool[rng() % poolSize];
                Item item = makeItem(gain, nextId);
                ref.push({gain, nextId});
                ++nextId;
                // Copy and move pushes are chosen at random so both overloads meet the payload
                // check.
                if (rng() % 2 == 0) {
                    heap->push(item);
                } else {
                    heap->push(std::move(item));
                }
            } else {
                heap->pop();
                ref.pop();
            }
            checkTop();
            // An ASSERT in checkTop only returns from the lambda, so the failure is checked here
            // to stop the trial and record where it happened.
            if (HasFatalFailure()) {
                FAIL() << "trial " << trial << " op " << op;
            }
        }
        while (!ref.empty()) {
            heap->pop();
            ref.pop();
            checkTop();
            if (HasFatalFailure()) {
                FAIL() << "trial " << trial << " while draining";
            }
        }
        EXPECT_EQ(heap->size(), 0u);
    }
}

TEST(Stack, LastInFirstOut) {
    std::unique_ptr<IFrontier<Item>> stack = std::make_unique<Stack<Item>>();
    EXPECT_TRUE(stack->empty());
    Item first = makeItem(5.0, 0);
    stack->push(first);
    stack->push(makeItem(-1.0, 1));
    stack->push(makeItem(9.0, 2));
    EXPECT_EQ(stack->size(), 3u);
    std::vector<int> order;
    while (!stack->empty()) {
        order.push_back(stack->top().id);
        EXPECT_EQ(stack->top().payload, std::vector<int>(3, stack->top().id));
        stack->pop();
    }
    // Gains 5, -1 and 9 would leave a heap as ids 2, 0, 1; the stack ignores them.
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(first.payload, std::vector<int>(3, 0));  // pushed by copy
}

}  // namespace
