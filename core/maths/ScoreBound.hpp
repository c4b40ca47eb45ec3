// Division-free tests that a threshold can only lose. A sweep keeps a running best of
//     score = (-wR) * impR - impL * wL,
// which is almost never beaten, and each side's impurity costs two or three divisions. These
// bounds multiply the comparison through by the positive wL * wR instead and add a margin of
// 2^-30 relative, some 2^23 times every rounding of the exact score and of the test itself. So
// losing() can only answer true when the score the sweep would compute is certainly <= best;
// the sweep then skips the position exactly as its own `best >= score` test would, and every
// other position is scored as before. Outside the conditions each bound states, it answers
// false.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/maths/DoublePair.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mrv::bound {

inline constexpr double kMargin = 0x1p-30;
inline constexpr double kNever = -HUGE_VAL;  // a best no test can beat: losing() stays false

// Squared error, one output. A side with sums s1 = Σw·y, s2 = Σw·y² and weight w > 0 has
// w * impurity = s2 - s1²/w in real arithmetic, so the real score is
//     F = s1L²/wL + s1R²/wR - (s2L + s2R),
// and the computed one (variancePair, then the score line) is within 18u·A + β of it, where
// u = 2^-53, A = |s2L| + |s2R| + s1L²/wL + s1R²/wR and β <= 2^-1072·(1 + wL + wR) collects the
// absolute errors of products that underflow.
//
// Valid when every weight is a finite float >= 0, the node's sums are finite (so are its float
// targets) and it has at most 2^24 samples. Then each moved term a = (y·w)·y is >= 0, and the
// node's Σw·y² S2 is the sum of the same terms, so 0 <= s2L, |s2R| <= 2·S2·(1 + 2^-26) and the
// two lanes, one adding and one subtracting each term, drift from S2 by at most 5·count·u·S2:
// s2L + s2R >= S2 - δ with δ = count·2^-50·S2, which leaves a constant per sweep. Moreover
// |s1| < 2^312, S2 < 2^440, a positive prefix-sum difference w lies in [2^-149, 2^183] (prefix
// sums of floats are multiples of 2^-149), and no intermediate of the exact score nor of this
// test overflows, so a skipped score is a finite number. Multiplied by wL·wR:
//     skip iff (s1L²·wR + s1R²·wL)·(1 + ε) < ((best - ε·|best|) + (S2 - δ - ε·S2)) · wL·wR.
// The best's magnitude is kept within [2^-500, 2^400]: above, the products could overflow;
// below, β and the test's own underflows could exceed the margin ε·|best|·wL·wR. A NaN,
// infinite or out-of-range best disables the test (a NaN best takes every later score). A side of
// weight 0 (its impurity is 0 in the exact score) makes wL·wR = 0: the test's right-hand side is
// then 0 or NaN, its left-hand side >= 0, and it never skips.
class VarianceScoreBound {
public:
    // nodeSquares: S2; count: the node's samples; valid: the weight and sum conditions above.
    VarianceScoreBound(bool valid, double nodeSquares, std::uint64_t count)
        : valid_(valid && count <= (std::uint64_t{1} << 24) && nodeSquares >= 0.0 && std::isfinite(nodeSquares)),
          lowSquares_(nodeSquares - nodeSquares * (static_cast<double>(count) * 0x1p-50 + kMargin)) {}

    void setBest(double best) {
        const double magnitude = std::fabs(best);
        lowBest_ = valid_ && magnitude >= 0x1p-500 && magnitude <= 0x1p400
                       ? (best - kMargin * magnitude) + lowSquares_
                       : kNever;
    }

    // s1: the two sides' Σw·y (left in lane 0); wL, wR: the weights the score uses.
    bool losing(DoublePair s1, double wL, double wR) const {
        const DoublePair square = s1 * s1;
        const double lhs = square[0] * wR + square[1] * wL;
        return lhs + kMargin * lhs < lowBest_ * (wL * wR);
    }

    // losing() of two positions at once, lane by lane with the same operations: whether both
    // lose. s1L, s1R: each position's left and right Σw·y; wL, wR: their weights.
    bool bothLosing(DoublePair s1L, DoublePair s1R, DoublePair wL, DoublePair wR) const {
        const DoublePair lhs = (s1L * s1L) * wR + (s1R * s1R) * wL;
        const DoublePair low = {lowBest_, lowBest_};
        const auto loses = lhs + kMargin * lhs < low * (wL * wR);
#if defined(__SSE2__)
        // Both lanes' signs in one instruction, where taking the lanes apart took four.
        return _mm_movemask_pd(reinterpret_cast<__m128d>(loses)) == 3;
#else
        return (loses[0] & loses[1]) != 0;
#endif
    }

private:
    bool valid_;
    double lowSquares_;
    double lowBest_ = kNever;
};

// Whether every weight is a finite float >= 0: one branch-free pass (NaN fails both tests).
inline bool nonNegativeFinite(const float* weights, std::size_t n) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = weights[i];
        bad |= static_cast<unsigned>(!(w >= 0.0f)) | static_cast<unsigned>(!(w <= 0x1.fffffep127f));
    }
    return bad == 0;
}

// The first i whose value is not finite (|v| above the largest float, or NaN), or n. Blocks are
// tested whole, so that the test vectorises; only the block that holds one is searched.
inline std::size_t firstNonFinite(const float* values, std::size_t n) {
    constexpr std::size_t kBlock = 64;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = n - start < kBlock ? n : start + kBlock;
        unsigned bad = 0;
        for (std::size_t i = start; i < end; ++i)
            bad |= static_cast<unsigned>(!(std::fabs(values[i]) <= 0x1.fffffep127f));
        if (bad == 0) continue;
        for (std::size_t i = start; i < end; ++i)
            if (!(std::fabs(values[i]) <= 0x1.fffffep127f)) return i;
    }
    return n;
}

// Whether every weight is an integer >= 0 (and finite). A float of 2^23 or more is an integer; a
// smaller one must survive truncation.
inline bool nonNegativeWhole(const float* weights, std::size_t n) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float w = weights[i];
        const float cut = w >= 0.0f && w < 0x1p23f ? static_cast<float>(static_cast<std::int32_t>(w)) : w;
        bad |= static_cast<unsigned>(!(w >= 0.0f)) | static_cast<unsigned>(!(w <= 0x1.fffffep127f)) |
               static_cast<unsigned>(cut != w);
    }
    return bad == 0;
}

// Gini, one output of K classes, when every weight is a non-negative integer and their total is
// below 2^53: then every class count, side sum and prefix-sum difference is exact, a side's
// class sum S equals its weight w, and the node's weight W = wL + wR exactly. With
// T = Σc²/w², the real score is F = wL·TL + wR·TR - W and, as 0 <= T <= 1 and w >= 1, the
// computed one is within 9u·W of it with no underflow. Multiplied by wL·wR:
//     skip iff ΣcL²·wR + ΣcR²·wL < ((best + W) - ε·(|best| + W)) · wL·wR.
// A side of weight 0 makes both sides of the test 0 (or the right one NaN): it never skips.
class GiniScoreBound {
public:
    // nodeWeight: W, as the prefix sums give it; valid: the integer condition above holds.
    GiniScoreBound(bool valid, double nodeWeight) : valid_(valid), nodeWeight_(nodeWeight) {}

    void setBest(double best) {
        lowBest_ = valid_ && std::isfinite(best)
                       ? (best + nodeWeight_) - kMargin * (std::fabs(best) + nodeWeight_)
                       : kNever;
    }

    template <std::size_t K>
    bool losing(const DoublePair (&counts)[K], double wL, double wR) const {
        return losingSquares(sumOfSquares(counts), wL, wR);
    }

    // The same test from ΣcL² and ΣcR² (lanes 0 and 1), for a sweep that keeps them as it goes.
    bool losingSquares(DoublePair squares, double wL, double wR) const {
        return squares[0] * wR + squares[1] * wL < lowBest_ * (wL * wR);
    }

    // Whether every position from this one up to the one with moved[c] more samples of each
    // class c on the left loses, where moved[c] is at most the right side's count of c. Between
    // the two, the left counts grow one sample at a time, so every position's counts lie in the
    // box counts + [0, moved]. Over that box the real score is convex (each of its terms, a
    // square over a positive weight, is convex in the counts), so it is largest at one of the
    // box's 2^K corners. Each corner is a state of whole, non-negative counts like any
    // position's, which losingSquares tests unchanged; its squares stay below 2^53 (counts
    // below 2^26) and are formed exactly.
    // Every corner is tested, without a branch between them: which one fails is unpredictable.
    template <std::size_t K>
    bool losingBox(const DoublePair (&counts)[K], double wL, double wR, const double (&moved)[K]) const {
        DoublePair square[K][2];
        for (std::size_t c = 0; c < K; ++c) {
            const DoublePair shifted = counts[c] + DoublePair{moved[c], -moved[c]};
            square[c][0] = counts[c] * counts[c];
            square[c][1] = shifted * shifted;
        }
        bool loses = true;
        for (unsigned corner = 0; corner < (1u << K); ++corner) {
            DoublePair squares = square[0][corner & 1u];
            double shift = corner & 1u ? moved[0] : 0.0;
            for (std::size_t c = 1; c < K; ++c) {
                const unsigned side = (corner >> c) & 1u;
                squares += square[c][side];
                shift += side != 0 ? moved[c] : 0.0;
            }
            loses &= losingSquares(squares, wL + shift, wR - shift);
        }
        return loses;
    }

    template <std::size_t K>
    static DoublePair sumOfSquares(const DoublePair (&counts)[K]) {
        DoublePair squares = counts[0] * counts[0];
        for (std::size_t c = 1; c < K; ++c) squares += counts[c] * counts[c];
        return squares;
    }

private:
    bool valid_;
    double nodeWeight_;
    double lowBest_ = kNever;
};

}  // namespace mrv::bound
