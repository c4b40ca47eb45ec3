// Brute force against the splitters: on many tiny random data sets, grow the whole interval tree
// and check every node against a direct enumeration of the admissible thresholds, with every
// impurity recomputed from scratch.
//
// Weights are integers or floats in [1/8, 4); sums of a dozen such floats are exact in double,
// so the weight comparisons of the median tie rule agree exactly between the oracle and the
// wavelet trees, while impurities are compared under a tolerance far below single-precision
// rounding (so statistics accumulated in float would fail).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/maths/FloatOrder.hpp"
#include "core/splitters/SampleOrder.hpp"
#include "tests/cpp/splitters/SplitterTestSupport.hpp"

namespace mrv::testing {
namespace {

// Infinite upper bounds are expected on the root and on every right child, which keeps its
// parent's bound.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Appended as a raw data value and as a target under absolute error, to test the sweep's stop rule
// and NaN propagation.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Relative comparison scaled by max(1, |a|, |b|), so values near zero are compared absolutely:
// with tol 1e-9, 1e-12 and 0 pass. The equality test comes first so equal infinities pass, since
// inf - inf would be NaN. Two NaNs count as equal and one NaN fails.
bool near(double a, double b, double tol = 1e-9) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    return std::fabs(a - b) <= tol * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// EXPECT_PRED2 needs a two-argument callable; a pointer to near cannot use its default tolerance,
// so this wrapper fixes it.
bool nearOrBothNaN(double a, double b) { return near(a, b); }

#define EXPECT_NEAR_OR_NAN(a, b) EXPECT_PRED2(nearOrBothNaN, a, b)

// Compares bit patterns, so +0.0 and -0.0 differ and NaNs must share a payload; used where a value
// must be reproduced exactly, not within tolerance.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

#define EXPECT_SAME_DOUBLE(a, b) EXPECT_PRED2(sameDouble, a, b)

// Zero-initialised so that returning {} reports median 0 and deviation 0.
struct MedianAndDeviation {
    double median = 0.0;
    double deviation = 0.0;
};

// Weighted median with the distinct-value tie rule: the first distinct value at which the
// cumulative weight exceeds half the total; when the weight strictly below it is half the total,
// the mean of it and the next smaller value present. NaN sorts last.
MedianAndDeviation directMedian(std::vector<std::pair<float, float>> items) {
    double total = 0.0;
    for (const auto& [y, w] : items) total += static_cast<double>(w);
    // A zero, negative or NaN total weight yields {0, 0} without sorting or selecting anything.
    if (!(total > 0.0)) return {};
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return NanLastLess{}(a.first, b.first); });
    // Equality under NanLastLess rather than ==, so all NaN targets fall into one group; with ==,
    // each NaN would form a group of its own.
    const auto sameValue = [](float a, float b) { return !NanLastLess{}(a, b) && !NanLastLess{}(b, a); };

    const double half = total * 0.5;
    double below = 0.0;
    std::size_t k = 0;
    bool haveLower = false;
    float lower = 0.0f;
    float value = 0.0f;
    bool selected = false;
    // Walks the distinct-value groups in ascending order, keeping the weight strictly below the
    // current group in below.
    while (k < items.size()) {
        value = items[k].first;
        double groupWeight = 0.0;
        std::size_t g = k;
        while (g < items.size() && sameValue(items[g].first, value)) groupWeight += static_cast<double>(items[g++].second);
        // Worked example: values 1, 2, 3, 4 with unit weights give total 4 and half 2. Groups 1
        // and 2 reach 1 and 2, neither above 2, and value 3 is selected with below = 2.
        if (below + groupWeight > half) {
            selected = true;
            break;
        }
        below += groupWeight;
        haveLower = true;
        lower = value;
        k = g;
    }
    // If no group pushes the weight past half, the result falls back to {0, 0}.
    if (!selected) return {};
    double median = static_cast<double>(value);
    // Continuing the example: below equals half and lower is 2, so the median is (2 + 3) / 2 =
    // 2.5. The 1e-12 tolerance tests equality of exact sums, since the weights used here are
    // summed exactly.
    if (haveLower && std::fabs(below - half) <= 1e-12) median = (static_cast<double>(lower) + median) * 0.5;
    double deviation = 0.0;
    // Weighted mean absolute deviation about the chosen median; any NaN target makes it NaN.
    for (const auto& [y, w] : items) deviation += static_cast<double>(w) * std::fabs(static_cast<double>(y) - median);
    return {median, deviation / total};
}

// One admissible cut. i is the first index of the right side, and score is minus the weight-scaled
// sum of the child impurities, so a larger score is better.
struct Cut {
    std::uint64_t i = 0;
    double score = 0.0, threshold = 0.0, wL = 0.0, wR = 0.0, impL = 0.0, impR = 0.0, gain = 0.0;
};

struct ExpectedSplit {
    bool throws = false;
    std::vector<Cut> cuts;  // every admissible threshold
    int chosen = -1;        // by the selection rule
    bool unique = false;    // no other cut within tolerance of the chosen one
};

// Recomputes every quantity from the raw SortedData with plain loops, independent of any splitter
// state. It keeps a reference, so the data must outlive the oracle.
class Oracle {
public:
    Oracle(Criterion c, const SortedData& d) : c_(c), d_(d) {}

    // Inclusive range [a, b], clipped at the sample count. It is 0 when b < a, and the root's full
    // range passes n_elem - 1.
    double weight(std::uint64_t a, std::uint64_t b) const {
        double s = 0.0;
        for (std::uint64_t i = a; i <= b && i < d_.w.n_elem; ++i) s += static_cast<double>(d_.w(i));
        return s;
    }

    // Per output: a weight histogram over the classes for classification, or {sum w*y, sum w*y*y}
    // for squared error. Absolute error keeps one empty vector per output.
    OutputStats stats(std::uint64_t a, std::uint64_t b) const {
        OutputStats s(d_.outputs);
        for (std::uint64_t j = 0; j < d_.outputs; ++j) {
            if (isClassification(c_)) s[j].assign(d_.classes[j], 0.0);
            if (c_ == Criterion::SquaredError) s[j].assign(2, 0.0);
        }
        if (c_ == Criterion::AbsoluteError) return s;
        for (std::uint64_t i = a; i <= b; ++i) {
            const double w = d_.w(i);
            for (std::uint64_t j = 0; j < d_.outputs; ++j) {
                if (isClassification(c_)) {
                    s[j][d_.labels(j, i)] += w;
                } else {
                    const double y = d_.targets(j, i);
                    s[j][0] += y * w;
                    s[j][1] += y * y * w;
                }
            }
        }
        return s;
    }

    // Multi-output impurity is the plain sum of the per-output impurities.
    double impurity(std::uint64_t a, std::uint64_t b) const {
        double total = 0.0;
        for (std::uint64_t j = 0; j < d_.outputs; ++j) total += outputImpurity(j, a, b);
        return total;
    }

    // Expected result of findBestSplit on node with minimum leaf size m, applying the same order
    // of checks the splitter is expected to use.
    ExpectedSplit sweep(const UnivariateSplitCandidate& node, std::uint64_t m) const {
        ExpectedSplit e;
        const std::uint64_t s = node.start, t = node.end;
        const auto wide = [](std::uint64_t v) { return static_cast<unsigned __int128>(v); };
        // Widened to 128 bits so 2*m cannot wrap: m = 2^63 would double to 0 in 64 bits and
        // wrongly admit every node.
        if (wide(node.count) < 2 * wide(m) || !(node.weight > 0.0)) return e;
        const double W = weight(s, t);
        const double parent = impurity(s, t);
        // Total weight over all samples; the gain is scaled by the node's share of it.
        const double total = weight(0, d_.w.n_elem - 1);
        // i is the first index of the right child, so each cut leaves at least one sample on each
        // side.
        for (std::uint64_t i = s + 1; i <= t; ++i) {
            const float x = d_.x(i), p = d_.x(i - 1);
            // The sweep ends at the first non-finite value, so later finite values are never
            // considered as cuts.
            if (!std::isfinite(x)) break;
            // Side sizes are checked before the previous value, so a non-finite value before i
            // throws only at a cut that is admissible by size.
            if (wide(i - s) < wide(m) || wide(t - i + 1) < wide(m)) continue;
            if (!std::isfinite(p)) {
                e.throws = true;
                return e;
            }
            // The gap is tested in float arithmetic: for p = 1, p + 1e-7f rounds to the next
            // float, so a value one float above 1 is not separated and one two floats above is.
            if (!(x > p + 1e-7f)) continue;
            Cut cut;
            cut.i = i;
            cut.wL = weight(s, i - 1);
            cut.wR = weight(i, t);
            cut.impL = impurity(s, i - 1);
            cut.impR = impurity(i, t);
            cut.score = -(cut.wL * cut.impL + cut.wR * cut.impR);
            // Midpoint of the two neighbouring floats, computed in double.
            cut.threshold = (static_cast<double>(p) + static_cast<double>(x)) / 2.0;
            // Node weight share times the parent impurity minus the weighted mean child impurity.
            cut.gain = (W / total) * (parent - (cut.wL * cut.impL + cut.wR * cut.impR) / W);
            e.cuts.push_back(cut);
        }
        double best = -kInf;
        bool anyNaN = false;
        for (std::size_t k = 0; k < e.cuts.size(); ++k) {
            anyNaN = anyNaN || std::isnan(e.cuts[k].score);
            // Only a strictly greater score replaces the best, so the earliest of tied cuts wins.
            // A NaN score is taken, because the comparison with it is false, and is then replaced
            // by the next cut.
            if (!(best >= e.cuts[k].score)) {
                best = e.cuts[k].score;
                e.chosen = static_cast<int>(k);
            }
        }
        // With a NaN score or another cut within 1e-7 of the best, the chosen position is not
        // enforced; only the score is compared.
        e.unique = e.chosen >= 0;
        if (e.chosen >= 0 && !anyNaN)
            for (std::size_t k = 0; k < e.cuts.size(); ++k)
                if (static_cast<int>(k) != e.chosen && near(e.cuts[k].score, best, 1e-7)) e.unique = false;
        return e;
    }

    std::vector<unsigned long long> predictClasses(std::uint64_t a, std::uint64_t b) const {
        const OutputStats s = stats(a, b);
        std::vector<unsigned long long> out;
        // max_element returns the first maximum, so a tie between classes goes to the smaller
        // class index.
        for (const auto& h : s) out.push_back(std::max_element(h.begin(), h.end()) - h.begin());
        return out;
    }

    std::vector<double> predictValues(std::uint64_t a, std::uint64_t b) const {
        std::vector<double> out;
        for (std::uint64_t j = 0; j < d_.outputs; ++j) {
            if (c_ == Criterion::AbsoluteError) {
                out.push_back(median(j, a, b).median);
            } else {
                double sw = 0.0, swy = 0.0;
                for (std::uint64_t i = a; i <= b; ++i) {
                    sw += d_.w(i);
                    swy += static_cast<double>(d_.w(i)) * d_.targets(j, i);
                }
                // A zero-weight interval gives 0/0 here; the caller expects a throw instead of
                // comparing in that case.
                out.push_back(swy / sw);
            }
        }
        return out;
    }

private:
    // Pairs each target with its weight for directMedian; the NaN handling is left to it.
    MedianAndDeviation median(std::uint64_t j, std::uint64_t a, std::uint64_t b) const {
        std::vector<std::pair<float, float>> items;
        for (std::uint64_t i = a; i <= b; ++i) items.emplace_back(d_.targets(j, i), d_.w(i));
        return directMedian(items);
    }

    double outputImpurity(std::uint64_t j, std::uint64_t a, std::uint64_t b) const {
        // An empty range has impurity 0, which also covers b < a.
        if (b < a) return 0.0;
        const double W = weight(a, b);
        if (c_ == Criterion::AbsoluteError) {
            // The wavelet tree takes weighted sums as differences of prefix sums over the whole
            // sequence, so a NaN target makes the deviation of every range that ends at or after
            // it NaN, whether or not the range holds it.
            if (!(W > 0.0)) return 0.0;
            // Scans from sample 0, not from a, following the prefix-sum behaviour described above.
            for (std::uint64_t i = 0; i <= b; ++i)
                if (std::isnan(d_.targets(j, i))) return std::numeric_limits<double>::quiet_NaN();
            return median(j, a, b).deviation;
        }
        if (!(W > 0.0)) return 0.0;
        if (c_ == Criterion::SquaredError) {
            // Two-pass weighted variance: mean first, then squared residuals, which avoids
            // cancellation in the sums.
            double mean = 0.0;
            for (std::uint64_t i = a; i <= b; ++i) mean += static_cast<double>(d_.w(i)) * d_.targets(j, i) / W;
            double v = 0.0;
            for (std::uint64_t i = a; i <= b; ++i) {
                const double r = d_.targets(j, i) - mean;
                v += static_cast<double>(d_.w(i)) * r * r;
            }
            return v / W;
        }
        const std::vector<double> h = stats(a, b)[j];
        double acc = 0.0;
        for (double count : h) {
            const double p = count / W;
            if (c_ == Criterion::Gini) acc += p * p;
            // Zero probabilities are skipped because 0 * log2(0) would be NaN.
            if (c_ == Criterion::Entropy && p > 0.0) acc += p * std::log2(p);
        }
        return c_ == Criterion::Gini ? 1.0 - acc : -acc;
    }

    Criterion c_;
    const SortedData& d_;
};

// Raw samples with duplicated and adjacent float values, NaN and infinities, sorted with
// sortSamplesByFeature; about half the data sets keep the non-finite tail after the finite
// values, where the sweep has to stop.
SortedData randomData(Criterion c, std::mt19937_64& rng) {
    // Both helpers draw from the shared generator, so a data set is fixed by the seed and by how
    // many draws came before it.
    const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto unit = [&]() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); };
    // Includes one and two floats above 1.0 and a duplicate 2.0, so equal values and the
    // single-precision gap rule are exercised.
    const float pool[] = {-1.0f, 0.0f, 1.0f, std::nextafter(1.0f, 2.0f), 1.0f + 2 * std::numeric_limits<float>::epsilon(),
                          1.5f,  2.0f, 2.0f, 3.0f, 7.25f};
    // About 12% of the raw values are drawn from here.
    const float nonFinite[] = {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};

    // Draws again when a data set would be empty.
    for (;;) {
        const int raw = uniform(1, 11);
        arma::Row<float> values(raw);
        for (int i = 0; i < raw; ++i)
            values(i) = unit() < 0.12 ? nonFinite[uniform(0, 2)] : pool[uniform(0, std::size(pool) - 1)];
        const SortedSampleOrder sorted = sortSamplesByFeature(values);
        const std::uint64_t n = unit() < 0.5 ? values.n_elem : sorted.finiteCount;
        // n is 0 when every value is non-finite and only the finite ones are kept.
        if (n == 0) continue;
        // Raw sample positions in sorted order; only the first n are kept.
        const arma::Col<unsigned long long> order = sorted.order.head(n);

        SortedData d;
        d.x.set_size(n);
        for (std::uint64_t k = 0; k < n; ++k) d.x(k) = values(order(k));

        // Mode 0 gives unit weights, mode 1 integers 0 to 3 (zero-weight intervals included), and
        // mode 2 floats in [0.125, 4).
        const int weightMode = uniform(0, 2);
        arma::Row<float> rawWeights;  // empty: every weight 1
        if (weightMode > 0) {
            rawWeights.set_size(raw);
            for (int i = 0; i < raw; ++i)
                rawWeights(i) = weightMode == 1 ? static_cast<float>(uniform(0, 3))
                                                : static_cast<float>(0.125 + 3.875 * unit());
        }
        // Raw weights are indexed by original sample and reordered to follow the sorted values.
        d.w = weightsInSampleOrder(order, rawWeights);

        // Labels and targets are both filled for every output, so the same data serves any
        // criterion.
        d.outputs = uniform(1, 3);
        d.labels.set_size(d.outputs, n);
        d.targets.set_size(d.outputs, n);
        for (std::uint64_t j = 0; j < d.outputs; ++j) {
            d.classes.push_back(uniform(2, 4));
            const bool smallPool = unit() < 0.5;
            for (std::uint64_t k = 0; k < n; ++k) {
                d.labels(j, k) = uniform(0, static_cast<int>(d.classes[j]) - 1);
                // The small pool gives multiples of 0.75 in [-1.5, 1.5], producing tied targets
                // for the median rule; otherwise targets are uniform in [-3, 3).
                d.targets(j, k) = smallPool ? static_cast<float>(uniform(-2, 2)) * 0.75f
                                            : static_cast<float>(-3.0 + 6.0 * unit());
                // NaN targets are generated only for absolute error, about 4% of entries.
                if (c == Criterion::AbsoluteError && unit() < 0.04) d.targets(j, k) = kNaN;
            }
        }
        return d;
    }
}

// Shapes must match exactly; entries are compared with the relative tolerance.
void expectStats(const OutputStats& got, const OutputStats& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t j = 0; j < got.size(); ++j) {
        ASSERT_EQ(got[j].size(), want[j].size());
        for (std::size_t k = 0; k < got[j].size(); ++k) EXPECT_NEAR_OR_NAN(got[j][k], want[j][k]);
    }
}

// Base is fixed at compile time; the branch picks class or value predictions for it.
template <typename Base>
void expectPrediction(Criterion c, Base& splitter, const Oracle& oracle, const UnivariateSplitCandidate& node) {
    if constexpr (std::is_same_v<Base, ClassificationSplitterBase>) {
        EXPECT_EQ(splitter.predict(node), oracle.predictClasses(node.start, node.end));
    } else {
        // Squared-error prediction of a zero-weight interval must throw rather than return 0/0.
        if (c == Criterion::SquaredError && !(node.weight > 0.0)) {
            EXPECT_THROW(splitter.predict(node), std::runtime_error);
            return;
        }
        const std::vector<float> got = splitter.predict(node);
        const std::vector<double> want = oracle.predictValues(node.start, node.end);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t j = 0; j < got.size(); ++j) {
            // Absolute error must return the float of the oracle's double median exactly, NaN for
            // NaN; squared error only within 1e-6.
            if (c == Criterion::AbsoluteError)
                EXPECT_TRUE(std::isnan(got[j]) ? std::isnan(want[j]) : got[j] == static_cast<float>(want[j]))
                    << got[j] << " vs " << want[j];
            else
                EXPECT_TRUE(near(got[j], want[j], 1e-6)) << got[j] << " vs " << want[j];
        }
    }
}

// Grows the whole tree depth-first (left child first) and checks every node on the way.
template <typename Base>
void checkTree(Criterion c, Base& splitter, const SortedData& d, std::uint64_t m) {
    const Oracle oracle(c, d);
    const std::uint64_t n = d.w.n_elem;

    // A fresh root spans every sample, has no bound above it and records no split.
    UnivariateSplitCandidate root = splitter.makeRoot();
    EXPECT_EQ(root.depth, 0u);
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.end, n - 1);
    EXPECT_EQ(root.count, n);
    EXPECT_EQ(root.upperBound, kInf);
    EXPECT_EQ(root.gain, 0.0);
    EXPECT_EQ(root.threshold, 0.0);

    // Depth-first: the left child is pushed last, so it is popped first.
    std::vector<UnivariateSplitCandidate> stack{root};
    while (!stack.empty()) {
        UnivariateSplitCandidate node = stack.back();
        stack.pop_back();
        SCOPED_TRACE(::testing::Message() << "node [" << node.start << ", " << node.end << "] depth " << node.depth);

        EXPECT_EQ(node.count, node.end - node.start + 1);
        EXPECT_NEAR_OR_NAN(node.weight, oracle.weight(node.start, node.end));
        EXPECT_NEAR_OR_NAN(node.impurity, oracle.impurity(node.start, node.end));
        // The splitter's own impurity query must agree with the oracle, as well as the value
        // stored on the candidate.
        EXPECT_NEAR_OR_NAN(splitter.partitionImpurity(node), oracle.impurity(node.start, node.end));
        expectStats(splitter.partitionStats(node), oracle.stats(node.start, node.end));
        expectPrediction(c, splitter, oracle, node);

        const ExpectedSplit expected = oracle.sweep(node, m);
        const UnivariateSplitCandidate before = node;
        // The search must throw, and the node is not grown further.
        if (expected.throws) {
            EXPECT_THROW(splitter.findBestSplit(node, m), std::runtime_error);
            continue;
        }
        const bool found = splitter.findBestSplit(node, m);
        ASSERT_EQ(found, expected.chosen >= 0);
        if (!found) {
            // A search that finds nothing must leave every field bit-for-bit as it was.
            EXPECT_TRUE(sameBits(node, before)) << "a failed search changed the candidate";
            continue;
        }

        const std::uint64_t i = node.rightStart;
        const auto cut = std::find_if(expected.cuts.begin(), expected.cuts.end(), [&](const Cut& k) { return k.i == i; });
        // Any found split must sit at one of the oracle's admissible positions, even when ties
        // allow several.
        ASSERT_NE(cut, expected.cuts.end()) << "split at an inadmissible position " << i;
        const Cut& best = expected.cuts[expected.chosen];
        // The position is pinned only when the best score is unique.
        if (expected.unique) {
            EXPECT_EQ(i, best.i);
        }
        // Score recomputed from the fields the splitter stored, checked against both the best and
        // the chosen cut.
        const double score = (-node.rightWeight) * node.rightImpurity - node.leftImpurity * node.leftWeight;
        EXPECT_NEAR_OR_NAN(score, best.score);
        EXPECT_NEAR_OR_NAN(score, cut->score);
        // Exact equality: the splitter is expected to form the same double midpoint as the oracle.
        EXPECT_EQ(node.threshold, cut->threshold);
        EXPECT_EQ(node.leftStart, node.start);
        EXPECT_EQ(node.leftEnd, i - 1);
        EXPECT_EQ(node.rightEnd, node.end);
        EXPECT_EQ(node.leftCount, i - node.start);
        EXPECT_EQ(node.rightCount, node.end - i + 1);
        EXPECT_NEAR_OR_NAN(node.leftWeight, cut->wL);
        EXPECT_NEAR_OR_NAN(node.rightWeight, cut->wR);
        EXPECT_NEAR_OR_NAN(node.leftImpurity, cut->impL);
        EXPECT_NEAR_OR_NAN(node.rightImpurity, cut->impR);
        EXPECT_NEAR_OR_NAN(node.gain, cut->gain);
        // Recording a split leaves the node's depth and bound unchanged.
        EXPECT_EQ(node.depth, before.depth);
        EXPECT_EQ(node.upperBound, before.upperBound);

        // Children come right first, then left.
        const std::vector<UnivariateSplitCandidate> children = splitter.makeChildren(node);
        ASSERT_EQ(children.size(), 2u);
        const UnivariateSplitCandidate& right = children[0];
        const UnivariateSplitCandidate& left = children[1];
        // Each child starts with no split recorded and one level deeper.
        for (const auto* child : {&right, &left}) {
            EXPECT_EQ(child->depth, node.depth + 1);
            EXPECT_EQ(child->gain, 0.0);
            EXPECT_EQ(child->threshold, 0.0);
            // Only small index values occur here, so a zero sum means each of these fields is
            // zero.
            EXPECT_EQ(child->leftStart + child->leftEnd + child->rightStart + child->rightEnd, 0u);
            EXPECT_EQ(child->leftCount + child->rightCount, 0u);
            EXPECT_EQ(child->leftWeight + child->rightWeight + child->leftImpurity + child->rightImpurity, 0.0);
        }
        // A child keeps the weight summed over its own samples in order, not the sweep's
        // difference of prefix sums; its impurity comes from its own sums too.
        EXPECT_EQ(right.start, i);
        EXPECT_EQ(right.end, node.end);
        EXPECT_EQ(right.count, node.rightCount);
        // Bitwise: the weight must be the in-order sum over the child's own samples.
        EXPECT_SAME_DOUBLE(right.weight, oracle.weight(right.start, right.end));
        EXPECT_NEAR_OR_NAN(right.impurity, node.rightImpurity);
        // The right child keeps the parent's bound; the left child is bounded by the threshold.
        EXPECT_EQ(right.upperBound, node.upperBound);
        EXPECT_EQ(left.start, node.start);
        EXPECT_EQ(left.end, i - 1);
        EXPECT_EQ(left.count, node.leftCount);
        EXPECT_SAME_DOUBLE(left.weight, oracle.weight(left.start, left.end));
        EXPECT_NEAR_OR_NAN(left.impurity, node.leftImpurity);
        EXPECT_EQ(left.upperBound, node.threshold);
        // Both children are grown further, so every interval in the tree is checked.
        stack.push_back(right);
        stack.push_back(left);
    }
}

class SplitterOracle : public ::testing::TestWithParam<Criterion> {};

TEST_P(SplitterOracle, MatchesBruteForceOnEveryNode) {
    const Criterion c = GetParam();
    // A fixed seed per criterion makes every failing trial reproducible from its trial number.
    std::mt19937_64 rng(0x5eed0000u + static_cast<unsigned>(c));
    // Each trial grows eight trees: with and without forgetting, for each m from 0 to 3.
    for (int trial = 0; trial < 1500; ++trial) {
        const SortedData d = randomData(c, rng);
        // Forgetting split intervals reuses their pool entries; every node must still read its own.
        for (const bool forgets : {false, true})
        for (std::uint64_t m : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " minLeafSize " << m << " n " << d.w.n_elem
                                              << " outputs " << d.outputs << " forgets " << forgets);
            // m = 0 admits cuts regardless of side sizes, so the side-size checks are tested at
            // both extremes.
            if (isClassification(c)) {
                auto splitter = makeClassificationSplitter(c, d);
                // Set before makeRoot is called, so the whole growth of this tree uses that mode.
                splitter->forgetsSplitIntervals = forgets;
                checkTree(c, *splitter, d, m);
            } else {
                auto splitter = makeRegressionSplitter(c, d);
                splitter->forgetsSplitIntervals = forgets;
                checkTree(c, *splitter, d, m);
            }
            // Returns on the first failure so one bad data set does not flood the output with
            // repeated failures.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The same four criteria as the tie test, named through criterionName.
INSTANTIATE_TEST_SUITE_P(AllCriteria, SplitterOracle,
                         ::testing::Values(Criterion::Gini, Criterion::Entropy, Criterion::SquaredError,
                                           Criterion::AbsoluteError),
                         [](const auto& info) { return criterionName(info.param); });

}  // namespace
}  // namespace mrv::testing
