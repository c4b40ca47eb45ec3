// Pair CART training against brute force on tiny random data with duplicates, missing values and
// uneven weights: every internal node holds a split of minimal score among all candidates of its
// samples, every leaf of an unbounded growth has none, routing reproduces the training bins and the
// bin outputs match their sample lists. Scores are compared, not split identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

#include "core/Arma.hpp"
#include "tests/cpp/discretizers/PairTestSupport.hpp"

namespace {

using namespace mrv;
using namespace mrv::pairtest;
using Samples = std::vector<std::uint64_t>;

// One random training set: X holds every row and axes name the rows each axis reads. Only labels
// with classes (classification) or targets (regression) is filled, with one row per output.
struct Problem {
    arma::Mat<float> X;
    FeatureInfo axes[2];
    arma::Row<float> w;  // possibly empty
    arma::Mat<unsigned long long> labels;
    std::vector<std::uint64_t> classes;
    arma::Mat<float> targets;
    std::uint64_t minLeafSize = 1;

    // An empty w gives each sample weight 1, so weighted and unweighted problems share the
    // oracle's code.
    double weight(std::uint64_t s) const { return w.is_empty() ? 1.0 : static_cast<double>(w(s)); }
};

// Builds 2 to 9 samples over two axes of random kind. A continuous axis draws NaN one time in ten,
// ±inf one time in ten, and otherwise an integer 0 to 3, so ties are common. A categorical axis of
// 1 to 3 columns is all NaN (r 0) or all 0.3 (r 1), both missing by the 0.5 test. Otherwise it has
// one column set to 1 or 0.5, and r 7 may set a second one.
Problem randomProblem(std::mt19937_64& rng, bool classification) {
    // Draws from [0, n) by modulo on the shared generator, so the order of draws fixes every trial
    // for a given seed.
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Problem p;
    const std::uint64_t n = 2 + pick(8);
    // Row 0 is never read; each axis takes the next rows.
    std::uint64_t nextRow = 1;
    std::vector<std::vector<float>> values;
    // Filler row 0, constant 7, so the axis rows start at 1.
    values.push_back(std::vector<float>(n, 7.0f));
    for (FeatureInfo& axis : p.axes) {
        const bool continuous = pick(2) == 0;
        const std::uint64_t width = continuous ? 1 : 1 + pick(3);
        axis.type = continuous ? FeatureType::Continuous : FeatureType::Categorical;
        axis.indices.set_size(width);
        for (std::uint64_t k = 0; k < width; ++k) {
            // Rows are handed out in order, so the two axes never share a row.
            axis.indices(k) = nextRow++;
            values.push_back(std::vector<float>(n, 0.0f));
        }
        for (std::uint64_t s = 0; s < n; ++s) {
            if (continuous) {
                const int r = pick(10);
                // For example, r 0 gives NaN, r 1 gives +inf or −inf, and r 2 to 9 gives 0, 1, 2
                // or 3.
                values[axis.indices(0)][s] = r == 0 ? kNaN : r == 1 ? (pick(2) ? kInf : -kInf) : float(pick(4));
                continue;
            }
            const int r = pick(8);
            for (std::uint64_t k = 0; k < width; ++k) {
                values[axis.indices(k)][s] = r == 0 ? kNaN : r == 1 ? 0.3f : 0.0f;
            }
            if (r > 1) values[axis.indices(pick(static_cast<int>(width)))][s] = pick(4) ? 1.0f : 0.5f;
            if (r == 7) values[axis.indices(pick(static_cast<int>(width)))][s] = 1.0f;  // may hold two
        }
    }
    p.X = rows(values);
    // Two trials in three get explicit weights drawn from {0.5, 1, 2, 3}; the rest leave w empty.
    if (pick(3) != 0) {
        const float choices[] = {0.5f, 1.0f, 2.0f, 3.0f};
        p.w.set_size(n);
        for (std::uint64_t s = 0; s < n; ++s) p.w(s) = choices[pick(4)];
    }
    const std::uint64_t outputs = 1 + pick(2);
    if (classification) {
        p.labels.set_size(outputs, n);
        for (std::uint64_t o = 0; o < outputs; ++o) {
            p.classes.push_back(2 + pick(2));
            for (std::uint64_t s = 0; s < n; ++s) p.labels(o, s) = pick(static_cast<int>(p.classes[o]));
        }
    } else {
        p.targets.set_size(outputs, n);
        for (std::uint64_t o = 0; o < outputs; ++o) {
            for (std::uint64_t s = 0; s < n; ++s) p.targets(o, s) = static_cast<float>(pick(6));
        }
    }
    // 0, 1 or 2; the oracle's score raises 0 to 1.
    p.minLeafSize = pick(3);
    return p;
}

// Impurities straight from their definitions.
struct Oracle {
    // Held by reference: the Problem must outlive the Oracle, as it does in checkTraining.
    const Problem& p;
    LearningCriterion criterion;

    // Sums impurity over outputs: Gini as the sum of q(1 − q), entropy in bits, squared error as
    // weighted variance about the weighted mean. Absolute error is the least weighted mean
    // absolute deviation about any sample's own target, and a weighted median is among those
    // targets.
    double impurity(const Samples& list) const {
        double total = 0.0;
        for (auto s : list) total += p.weight(s);
        // An empty list scores 0, so an empty missing group adds nothing to a split's score.
        if (list.empty() || !(total > 0.0)) return 0.0;
        double acc = 0.0;
        if (criterion == LearningCriterion::Gini || criterion == LearningCriterion::Entropy) {
            for (std::size_t o = 0; o < p.classes.size(); ++o) {
                std::vector<double> h(p.classes[o], 0.0);
                for (auto s : list) h[p.labels(o, s)] += p.weight(s);
                for (double c : h) {
                    const double q = c / total;
                    // For example, two classes of equal weight give q 0.5 each: Gini 0.25 + 0.25 =
                    // 0.5 and entropy 0.5 + 0.5 = 1 bit.
                    acc += criterion == LearningCriterion::Gini ? q * (1.0 - q) : (q > 0 ? -q * std::log2(q) : 0.0);
                }
            }
            return acc;
        }
        for (arma::uword o = 0; o < p.targets.n_rows; ++o) {
            if (criterion == LearningCriterion::SquaredError) {
                double mean = 0.0;
                for (auto s : list) mean += p.weight(s) * p.targets(o, s);
                mean /= total;
                double sq = 0.0;
                for (auto s : list) sq += p.weight(s) * (p.targets(o, s) - mean) * (p.targets(o, s) - mean);
                acc += sq / total;
            } else {
                double best = std::numeric_limits<double>::infinity();
                for (auto t : list) {
                    double dev = 0.0;
                    for (auto s : list) dev += p.weight(s) * std::fabs(p.targets(o, s) - p.targets(o, t));
                    best = std::min(best, dev / total);
                }
                acc += best;
            }
        }
        return acc;
    }

    double weightOf(const Samples& list) const {
        double total = 0.0;
        for (auto s : list) total += p.weight(s);
        return total;
    }

    // Missing means non-finite on a continuous axis, or no column at or above 0.5 on a categorical
    // one. NaN fails that comparison, so columns of NaN or 0.3 both leave a sample missing.
    bool missing(std::uint64_t axis, std::uint64_t s) const {
        const FeatureInfo& a = p.axes[axis];
        if (a.type == FeatureType::Continuous) return !std::isfinite(p.X(a.indices(0), s));
        for (auto c : a.indices) {
            if (p.X(c, s) >= 0.5f) return false;
        }
        return true;
    }

    // Score of sending `left`/`right`/`miss` apart, or nothing when a side is below the minimum.
    std::optional<double> score(const Samples& left, const Samples& right, const Samples& miss, double W) const {
        // A minimum of 0 is raised to 1, so a side with no present sample never yields a
        // candidate; the missing group has no minimum.
        const std::size_t m = std::max<std::uint64_t>(1, p.minLeafSize);
        if (left.size() < m || right.size() < m) return std::nullopt;
        if (!(W > 0.0)) return 0.0;
        // Weighted mean of the three groups' impurities over the node weight W, the missing group
        // always scored on its own.
        return (impurity(left) * weightOf(left) + impurity(right) * weightOf(right) +
                impurity(miss) * weightOf(miss)) /
               W;
    }

    // The minimal score over every candidate of the node's samples.
    std::optional<double> bestScore(const Samples& node) const {
        // Tries every candidate on both axes: each cut between consecutive distinct present values
        // of a continuous axis, and each column of a categorical axis with its holders on the
        // right. The missing samples are the same for every candidate of one axis.
        std::optional<double> best;
        const double W = weightOf(node);
        const auto consider = [&](std::optional<double> s) {
            if (s && (!best || *s < *best)) best = s;
        };
        for (std::uint64_t a = 0; a < 2; ++a) {
            Samples present;
            Samples miss;
            for (auto s : node) (missing(a, s) ? miss : present).push_back(s);
            if (p.axes[a].type == FeatureType::Continuous) {
                const auto c = p.axes[a].indices(0);
                std::set<float> distinct;
                // The set sorts the present values and merges duplicates, so tied samples yield
                // one cut position.
                for (auto s : present) distinct.insert(p.X(c, s));
                for (auto it = distinct.begin(); it != distinct.end() && std::next(it) != distinct.end(); ++it) {
                    const float u = *it;
                    // A gap lost in u + 1e-7f yields no candidate: for u 1 and the next float up,
                    // the sum rounds to that float, so there is no cut.
                    if (!(*std::next(it) > u + 1e-7f)) continue;
                    Samples left, right;
                    // Samples at or below u go left, the same partition any threshold inside the
                    // gap makes, so the score does not depend on where the trainer puts its
                    // threshold.
                    for (auto s : present) (p.X(c, s) <= u ? left : right).push_back(s);
                    consider(score(left, right, miss, W));
                }
            } else {
                for (auto c : p.axes[a].indices) {
                    Samples left, right;
                    for (auto s : present) (p.X(c, s) >= 0.5f ? right : left).push_back(s);
                    consider(score(left, right, miss, W));
                }
            }
        }
        // Empty when no candidate leaves the minimum number of present samples on both sides.
        return best;
    }

    // The score of the node table's own split at a node holding `node`.
    double splitScore(const PairTreeNode& split, const Samples& node) const {
        Samples left, right, miss;
        for (auto s : node) {
            if (missing(split.axis, s)) {
                miss.push_back(s);
                continue;
            }
            const float x = p.X(split.column, s);
            // Kind 1 tests the column at 0.5; otherwise the negated comparison sends values above
            // the threshold right and values equal to it left.
            const bool goesRight = split.kind == 1 ? x >= 0.5f : !(split.threshold >= static_cast<double>(x));
            (goesRight ? right : left).push_back(s);
        }
        return score(left, right, miss, weightOf(node)).value_or(std::numeric_limits<double>::quiet_NaN());
    }
};

// Calls the Train overload of the discretizer type, with the routing columns as features and
// maxLeafNodes as the leaf budget.
template <typename D>
void train(D& d, const Problem& p, std::uint64_t maxLeafNodes) {
    // minGainSplit −1: every candidate passes, so an unbounded growth stops only where none is left.
    if constexpr (std::is_same_v<D, PairClassificationDiscretizer>) {
        d.Train(p.X, d.routingColumns, p.labels, p.classes, p.minLeafSize, -1.0, 0, maxLeafNodes, p.w);
    } else {
        d.Train(p.X, d.routingColumns, p.targets, p.minLeafSize, -1.0, 0, maxLeafNodes, p.w);
    }
}

// The sample set of every node, by walking each training sample down the node table.
std::vector<Samples> nodeSamples(const PairDiscretizer& d, const Oracle& oracle, std::uint64_t n) {
    // Walks each sample from root 0 and appends it to every node on its path, so held[i] lists
    // node i's training samples in ascending order. The walk ends because checkTraining has
    // already asserted forward, in-range child indices.
    std::vector<Samples> held(d.nodes.size());
    for (std::uint64_t s = 0; s < n; ++s) {
        std::uint64_t i = 0;
        while (true) {
            held[i].push_back(s);
            const PairTreeNode& node = d.nodes[i];
            if (node.isLeaf) break;
            if (oracle.missing(node.axis, s)) {
                i = node.missing;
            } else {
                const float x = oracle.p.X(node.column, s);
                const bool right = node.kind == 1 ? x >= 0.5f : !(node.threshold >= static_cast<double>(x));
                i = right ? node.right : node.left;
            }
        }
    }
    return held;
}

// Sorting each bin and collecting the bins in a set makes the comparison ignore both bin order and
// order within a bin.
std::set<Samples> sortedBins(const Lists& bins) {
    std::set<Samples> result;
    for (Samples b : bins) {
        std::sort(b.begin(), b.end());
        result.insert(b);
    }
    return result;
}

template <typename D>
void checkTraining(const D& d, const Problem& p, LearningCriterion criterion) {
    const Oracle oracle{p, criterion};
    const std::uint64_t n = p.X.n_cols;
    // Fatal checks, since the loops below index the per-bin vectors.
    ASSERT_TRUE(d.isTrained());
    ASSERT_EQ(d.numLeaves(), d.inSampleDiscretizations.size());

    // Node table: forward indices, leaves numbered in node order.
    std::uint64_t bins = 0;
    // Leaves must carry bins 0, 1, 2 in table order. Each child index must lie after its parent
    // and inside the table, which nodeSamples needs in order to stop.
    for (std::size_t i = 0; i < d.nodes.size(); ++i) {
        const PairTreeNode& node = d.nodes[i];
        if (node.isLeaf) {
            EXPECT_EQ(node.bin, bins++);
            continue;
        }
        for (auto child : {node.left, node.right, node.missing}) {
            EXPECT_GT(child, i);
            ASSERT_LT(child, d.nodes.size());
        }
        EXPECT_NE(node.left, node.right);
        // Kind 0 is a threshold test for a continuous axis, kind 1 a column test for a categorical
        // one.
        EXPECT_EQ(node.kind, p.axes[node.axis].type == FeatureType::Continuous ? 0 : 1);
    }
    EXPECT_EQ(bins, d.numLeaves());

    // Routing puts every training sample in its training bin.
    std::vector<unsigned long long> expected(n);
    // Inverts the bin lists into one bin per sample; transforming the training matrix must give
    // exactly that row.
    for (std::size_t b = 0; b < d.inSampleDiscretizations.size(); ++b) {
        for (auto s : d.inSampleDiscretizations[b]) expected[s] = b;
    }
    arma::Row<unsigned long long> out;
    d.transform(p.X, out);
    EXPECT_EQ(std::vector<unsigned long long>(out.begin(), out.end()), expected);

    // Bin outputs from the bin lists, added in list order.
    for (std::size_t b = 0; b < d.inSampleDiscretizations.size(); ++b) {
        const Samples& list = d.inSampleDiscretizations[b];
        EXPECT_EQ(d.leafNodeSampleCounts[b], list.size());
        double weight = 0.0;
        std::vector<std::vector<double>> stats;
        // Expected statistics per output: a class histogram of weights for classification, and a
        // weighted sum and weighted sum of squares for squared error. Absolute error gets nothing,
        // so its bins must carry empty stats.
        if (criterion == LearningCriterion::Gini || criterion == LearningCriterion::Entropy) {
            for (auto c : p.classes) stats.emplace_back(c, 0.0);
        } else if (criterion == LearningCriterion::SquaredError) {
            stats.assign(p.targets.n_rows, {0.0, 0.0});
        }
        for (auto s : list) {
            const double v = p.weight(s);
            weight += v;
            for (std::size_t o = 0; o < stats.size(); ++o) {
                if (!p.classes.empty()) {
                    stats[o][p.labels(o, s)] += v;
                } else {
                    const double t = p.targets(o, s);
                    // The exact EXPECT_EQ below needs the same product grouping, (t * v) * t;
                    // another grouping could differ in the last bit.
                    stats[o][0] += t * v;
                    stats[o][1] += (t * v) * t;
                }
            }
        }
        EXPECT_EQ(d.leafNodeWeights[b], weight);
        EXPECT_EQ(d.leafNodeStats[b], stats);
    }

    // Every split is a best one; every leaf is out of candidates.
    const std::vector<Samples> held = nodeSamples(d, oracle, n);
    for (std::size_t i = 0; i < d.nodes.size(); ++i) {
        const PairTreeNode& node = d.nodes[i];
        // A leaf must have no candidate at all, because train passed minGainSplit −1 and no leaf
        // budget, leaving only the minimum leaf size to stop growth.
        const std::optional<double> best = oracle.bestScore(held[i]);
        if (node.isLeaf) {
            EXPECT_FALSE(best.has_value()) << "leaf " << i << " could still split";
            continue;
        }
        ASSERT_TRUE(best.has_value()) << "node " << i;
        // Compares scores, not splits, because candidates with equal scores may differ; the
        // tolerance is 1e-9 relative to the best score.
        EXPECT_NEAR(oracle.splitScore(node, held[i]), *best, 1e-9 * (1.0 + std::fabs(*best))) << "node " << i;
        // Without a missing child of its own, `missing` is the larger child, left on a tie.
        if (node.missing == node.left || node.missing == node.right) {
            const auto& l = held[node.left];
            const auto& r = held[node.right];
            EXPECT_EQ(node.missing, l.size() >= r.size() ? node.left : node.right) << "node " << i;
        } else {
            // A missing child of its own must have received at least one training sample.
            EXPECT_FALSE(held[node.missing].empty());
        }
    }
}

// Every trial comes from one seeded generator, so a failure can be replayed with the trial number
// from SCOPED_TRACE.
template <typename D>
void runOracle(LearningCriterion criterion, bool classification, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        const Problem p = randomProblem(rng, classification);
        D d(criterion, p.axes[0], p.axes[1]);
        train(d, p, 0);
        checkTraining(d, p, criterion);
        // A fatal failure returns only from checkTraining; stopping here keeps later steps from
        // walking a broken table.
        if (::testing::Test::HasFatalFailure()) return;

        // Each node's split depends on its samples alone, so a best-first growth with room enough
        // reaches the same bins, and a smaller budget stops after budget − 1 splits.
        std::uint64_t splits = 0;
        // Number of internal nodes, that is, splits made by the unbounded growth.
        for (const auto& node : d.nodes) splits += node.isLeaf ? 0 : 1;
        D wide(criterion, p.axes[0], p.axes[1]);
        // A budget of splits + 2 leaves room for one more split than the unbounded tree made.
        train(wide, p, splits + 2);
        EXPECT_EQ(sortedBins(wide.inSampleDiscretizations), sortedBins(d.inSampleDiscretizations));
        if (splits >= 2) {
            D narrow(criterion, p.axes[0], p.axes[1]);
            // A budget equal to the split count must stop one split short.
            train(narrow, p, splits);
            std::uint64_t narrowSplits = 0;
            for (const auto& node : narrow.nodes) narrowSplits += node.isLeaf ? 0 : 1;
            EXPECT_EQ(narrowSplits, splits - 1);
        }
    }
}

// Each criterion has its own seed, so the four tests draw different problems.
TEST(PairCartOracle, Gini) { runOracle<PairClassificationDiscretizer>(LearningCriterion::Gini, true, 11); }
TEST(PairCartOracle, Entropy) { runOracle<PairClassificationDiscretizer>(LearningCriterion::Entropy, true, 12); }
TEST(PairCartOracle, SquaredError) {
    runOracle<PairRegressionDiscretizer>(LearningCriterion::SquaredError, false, 13);
}
TEST(PairCartOracle, AbsoluteError) {
    runOracle<PairRegressionDiscretizer>(LearningCriterion::AbsoluteError, false, 14);
}

}  // namespace
