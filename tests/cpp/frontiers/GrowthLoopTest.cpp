#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frontiers/GrowthLoop.hpp"

namespace {

constexpr double kEps = 0x1p-52;
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Counts live instances so a test can tell that nothing the loop held outlives it.
struct FakeNode {
    std::uint64_t depth = 0;
    double impurity = 0.0;
    double gain = 0.0;
    int id = 0;
    std::vector<int> owned;  // nodes of the trees own vectors

    FakeNode() { ++live; }
    FakeNode(std::uint64_t d, double imp, int i) : depth(d), impurity(imp), id(i), owned(4, i) { ++live; }
    FakeNode(const FakeNode& o) : depth(o.depth), impurity(o.impurity), gain(o.gain), id(o.id), owned(o.owned) { ++live; }
    FakeNode(FakeNode&& o) noexcept
        : depth(o.depth), impurity(o.impurity), gain(o.gain), id(o.id), owned(std::move(o.owned)) {
        ++live;
    }
    FakeNode& operator=(const FakeNode&) = default;
    FakeNode& operator=(FakeNode&&) noexcept = default;
    ~FakeNode() { --live; }

    static inline int live = 0;
};

// What the scripted structure says about one node id.
struct Spec {
    double impurity = 0.5;        // impurity the node is created with
    double gain = 1.0;            // what trySplit stores
    bool splittable = true;       // what trySplit returns
    std::vector<int> children;    // ids makeChildren returns, in order
    double impurityAfterTry = 0;  // if not 0, trySplit overwrites the impurity with it
};

class GrowthLoop : public ::testing::Test {
protected:
    // Runs the loop from root id 0 and records every callback as "t<id>", "m<id>" or "a<id>".
    void grow(const mrv::GrowthConfig& config) {
        FakeNode root(rootDepth, specs[0].impurity, 0);
        mrv::growTree(
            config, root,
            [this](FakeNode& node, std::uint64_t minLeafSize) {
                log.push_back("t" + std::to_string(node.id));
                minLeafSizes.push_back(minLeafSize);
                EXPECT_EQ(node.owned, std::vector<int>(4, node.id));
                const Spec& s = specs.at(node.id);
                node.gain = s.gain;
                if (s.impurityAfterTry != 0) {
                    node.impurity = s.impurityAfterTry;
                }
                if (throwOnTry == node.id) {
                    throw std::runtime_error("try failed");
                }
                return s.splittable;
            },
            [this](FakeNode& node) {
                log.push_back("m" + std::to_string(node.id));
                EXPECT_EQ(node.owned, std::vector<int>(4, node.id));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(node.gain), std::bit_cast<std::uint64_t>(specs.at(node.id).gain))
                    << "the split stored by trySplit is kept";
                std::vector<FakeNode> kids;
                for (int c : specs.at(node.id).children) {
                    kids.emplace_back(node.depth + 1, specs.at(c).impurity, c);
                }
                return kids;
            },
            [this](FakeNode& node, std::vector<FakeNode>& kids) {
                log.push_back("a" + std::to_string(node.id));
                if (throwOnAttach) {
                    throw std::logic_error("attach failed");
                }
                if (attachEdit) {
                    attachEdit(kids);
                }
            },
            handover);
        EXPECT_EQ(FakeNode::live, 1) << "only the caller's root outlives the loop";
        rootLeftOwning = !root.owned.empty();
    }

    static mrv::GrowthConfig config(std::uint64_t maxDepth = 0, std::uint64_t maxLeafNodes = 0,
                                    double minGainSplit = 0.0) {
        return mrv::GrowthConfig{7, minGainSplit, maxDepth, maxLeafNodes, kEps};
    }

    // A full binary tree of depth 3: node i has children 2i+1, 2i+2, listed right then left as
    // the univariate splitter lists them.
    void binaryTree() {
        for (int i = 0; i < 15; ++i) {
            specs[i].gain = 1.0;
            if (i < 7) {
                specs[i].children = {2 * i + 2, 2 * i + 1};
            }
        }
    }

    std::map<int, Spec> specs;
    std::vector<std::string> log;
    std::vector<std::uint64_t> minLeafSizes;
    std::uint64_t rootDepth = 0;
    int throwOnTry = -1;
    bool throwOnAttach = false;
    std::function<void(std::vector<FakeNode>&)> attachEdit;
    mrv::RootHandover handover = mrv::RootHandover::Copy;
    bool rootLeftOwning = false;  // whether the caller's root still owned its vector afterwards
};

using Log = std::vector<std::string>;

TEST_F(GrowthLoop, AMovedRootGrowsAsACopiedOneAndLeavesTheCallersEmpty) {
    binaryTree();
    for (const std::uint64_t budget : {0u, 5u}) {
        log.clear();
        grow(config(0, budget));
        const Log copied = log;
        EXPECT_TRUE(rootLeftOwning);
        log.clear();
        handover = mrv::RootHandover::Move;
        grow(config(0, budget));
        EXPECT_EQ(log, copied) << budget;
        EXPECT_FALSE(rootLeftOwning);
        handover = mrv::RootHandover::Copy;
    }
}

TEST_F(GrowthLoop, RootNotAboveEpsilonIsNeverTried) {
    for (double impurity : {0.0, kEps, -1.0, kNan}) {
        specs.clear();
        log.clear();
        specs[0] = Spec{impurity, 1.0, true, {1, 2}};
        grow(config());
        EXPECT_TRUE(log.empty()) << impurity;
    }
    specs[0] = Spec{std::nextafter(kEps, 1.0), 1.0, false, {}};
    log.clear();
    grow(config());
    EXPECT_EQ(log, Log{"t0"});
}

TEST_F(GrowthLoop, RootWithoutSplitRunsNoOtherCallback) {
    for (std::uint64_t budget : {0u, 5u}) {
        log.clear();
        specs[0] = Spec{0.5, 1.0, false, {1, 2}};
        grow(config(0, budget));
        EXPECT_EQ(log, Log{"t0"});
    }
}

// Depth-first: the child pushed last (the left one, listed last) is expanded next; every child
// is tried right after attach, before the next pop.
TEST_F(GrowthLoop, StackExpandsLastPushedChildFirst) {
    binaryTree();
    grow(config());
    const Log expected = {
        "t0", "m0", "a0", "t2", "t1",                      //
        "m1", "a1", "t4", "t3",                            //
        "m3", "a3", "t8", "t7", "m7", "a7", "m8", "a8",   // leaves have no children
        "m4", "a4", "t10", "t9", "m9", "a9", "m10", "a10",  //
        "m2", "a2", "t6", "t5",                            //
        "m5", "a5", "t12", "t11", "m11", "a11", "m12", "a12",
        "m6", "a6", "t14", "t13", "m13", "a13", "m14", "a14"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(minLeafSizes, std::vector<std::uint64_t>(15, 7));
}

TEST_F(GrowthLoop, MaxDepthOneSplitsOnlyTheRootAndNeverTriesItsChildren) {
    binaryTree();
    grow(config(1));
    EXPECT_EQ(log, (Log{"t0", "m0", "a0"}));
}

TEST_F(GrowthLoop, MaxLeafNodesOneTriesTheRootButNeverSplitsIt) {
    binaryTree();
    grow(config(0, 1));
    EXPECT_EQ(log, Log{"t0"});
}

// Budget 2 with two-child splits: one split; both children are tried and pushed, but the
// budget is tested before the next pop.
TEST_F(GrowthLoop, MaxLeafNodesTwoAllowsExactlyOneSplit) {
    binaryTree();
    grow(config(0, 2));
    EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t2", "t1"}));
}

// Best-first: the largest gain anywhere in the frontier goes next, however old the node.
TEST_F(GrowthLoop, HeapExpandsLargestGainFirst) {
    specs[0] = Spec{0.5, 1.0, true, {1, 2}};
    specs[1] = Spec{0.5, 0.2, true, {3, 4}};
    specs[2] = Spec{0.5, 0.9, true, {5, 6}};
    specs[3] = Spec{0.5, 0.1, true, {11, 12}};
    specs[4] = Spec{0.5, 0.3, true, {13, 14}};
    specs[5] = Spec{0.5, 0.25, true, {7, 8}};
    specs[6] = Spec{0.5, 0.05, true, {9, 10}};
    for (int i = 7; i <= 14; ++i) {
        specs[i] = Spec{0.5, 9.0, false, {}};
    }
    grow(config(0, 6));
    // leaves 1 -> 2 -> 3 -> 4 -> 5 -> 6, then the budget stops the loop with 3 and 6 left over
    EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t1", "t2", "m2", "a2", "t5", "t6", "m5", "a5", "t7", "t8",
                        "m1", "a1", "t3", "t4", "m4", "a4", "t13", "t14"}));
}

// A split into k children adds k - 1 leaves, tested before each pop, so three-way splits can
// overshoot the budget by one; a split into no children takes a leaf away.
TEST_F(GrowthLoop, LeafCountingFollowsChildCounts) {
    specs[0] = Spec{0.5, 3.0, true, {1, 2, 3}};
    specs[1] = Spec{0.5, 2.0, true, {4, 5, 6}};
    specs[2] = Spec{0.5, 1.0, true, {7, 8}};
    specs[3] = Spec{0.5, 0.5, true, {}};
    for (int i = 4; i <= 8; ++i) {
        specs[i] = Spec{0.5, 0.1, false, {}};
    }
    grow(config(0, 4));  // 1 -> 3 -> 5: stop
    EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t1", "t2", "t3", "m1", "a1", "t4", "t5", "t6"}));

    log.clear();
    specs[1].children = {};  // 1 -> 3 -> 2 -> 3 -> 2: the frontier runs dry under the budget
    grow(config(0, 4));
    EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t1", "t2", "t3", "m1", "a1", "m2", "a2", "t7", "t8", "m3",
                        "a3"}));
}

// The heap holds several nodes when one falls short of minGainSplit: that one is popped and
// dropped, and the rest are still expanded.
TEST_F(GrowthLoop, NodeBelowMinGainSplitIsDroppedOthersStillConsidered) {
    for (std::uint64_t budget : {0u, 100u}) {
        log.clear();
        specs[0] = Spec{0.5, 2.0, true, {1, 2, 3}};
        specs[1] = Spec{0.5, 1.5, true, {}};
        specs[2] = Spec{0.5, 1.0 - 0x1p-51, true, {4}};  // epsilon + gain still below 1
        specs[3] = Spec{0.5, 1.0 - 0x1p-52, true, {5}};  // within epsilon: kept
        specs[4] = Spec{0.5, 5.0, true, {}};
        specs[5] = Spec{0.5, 5.0, true, {}};
        grow(config(0, budget, 1.0));
        if (budget == 0) {
            EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t1", "t2", "t3", "m3", "a3", "t5", "m5", "a5",
                                "m1", "a1"}));
        } else {
            EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t1", "t2", "t3", "m1", "a1", "m3", "a3", "t5",
                                "m5", "a5"}));
        }
    }
}

// The stay-a-leaf tests on a popped node are plain comparisons: NaN passes through them. The
// root's depth is not looked at until it is popped.
TEST_F(GrowthLoop, PoppedNodeTests) {
    struct Case {
        double impurityAfterTry;
        double gain;
        std::uint64_t depth;
        Log expected;
    };
    const Log expandedWithChild = {"t0", "m0", "a0", "t1"};
    const Log notExpanded = {"t0"};
    const std::vector<Case> cases = {
        {kNan, 1.0, 0, expandedWithChild},  {0.5, kNan, 0, expandedWithChild},
        {kEps, 1.0, 0, notExpanded},        {-1.0, 1.0, 0, notExpanded},
        {0.5, -1.0, 0, notExpanded},        {0.5, 1.0, 2, notExpanded},
        {0.5, 1.0, 1, {"t0", "m0", "a0"}},  // child at depth 2 is not tried
    };
    for (const Case& c : cases) {
        log.clear();
        specs[0] = Spec{0.5, c.gain, true, {1}, c.impurityAfterTry};
        specs[1] = Spec{0.5, 0.0, false, {}};
        rootDepth = c.depth;
        grow(config(2, 0, 0.0));
        EXPECT_EQ(log, c.expected) << c.impurityAfterTry << " " << c.gain << " " << c.depth;
    }
}

// Children are tried as attach leaves them, and only when impurity > epsilon and within depth.
TEST_F(GrowthLoop, ChildrenAreTriedAsAttachLeftThem) {
    specs[0] = Spec{0.5, 1.0, true, {1, 2, 3, 4}};
    specs[1] = Spec{0.5, 1.0, false, {}};
    specs[2] = Spec{0.5, 1.0, false, {}};
    specs[3] = Spec{kEps, 1.0, false, {}};
    specs[4] = Spec{kNan, 1.0, false, {}};
    specs[9] = Spec{0.5, 1.0, false, {}};
    attachEdit = [](std::vector<FakeNode>& kids) {
        kids[0].impurity = 0.0;   // no longer tried
        kids[1].id = 9;           // renumbered, as the trees do
        kids[1].owned.assign(4, 9);
    };
    grow(config());
    EXPECT_EQ(log, (Log{"t0", "m0", "a0", "t9"}));
}

TEST_F(GrowthLoop, CallbackExceptionsPropagateAndReleaseTheFrontier) {
    binaryTree();
    throwOnTry = 3;
    EXPECT_THROW(grow(config()), std::runtime_error);
    EXPECT_EQ(FakeNode::live, 0);
    EXPECT_EQ(log.back(), "t3");

    log.clear();
    throwOnTry = -1;
    throwOnAttach = true;
    EXPECT_THROW(grow(config(0, 10)), std::logic_error);
    EXPECT_EQ(FakeNode::live, 0);
    EXPECT_EQ(log, (Log{"t0", "m0", "a0"}));
}

TEST(GrowthLoopCallbacks, EmptyFunctionRaisesOnlyWhenCalled) {
    using TryFn = std::function<bool(FakeNode&, std::uint64_t)>;
    using MakeFn = std::function<std::vector<FakeNode>(FakeNode&)>;
    using AttachFn = std::function<void(FakeNode&, std::vector<FakeNode>&)>;
    const mrv::GrowthConfig cfg{1, 0.0, 0, 0, kEps};
    {
        FakeNode leaf(0, 0.0, 0);
        EXPECT_NO_THROW(mrv::growTree(cfg, leaf, TryFn{}, MakeFn{}, AttachFn{}));
    }
    {
        FakeNode root(0, 0.5, 0);
        EXPECT_THROW(mrv::growTree(cfg, root, TryFn{}, MakeFn{}, AttachFn{}), std::bad_function_call);
        const TryFn splitOnce = [](FakeNode& n, std::uint64_t) { return n.depth == 0; };
        EXPECT_THROW(mrv::growTree(cfg, root, splitOnce, MakeFn{}, AttachFn{}), std::bad_function_call);
    }
    EXPECT_EQ(FakeNode::live, 0);
}

}  // namespace
