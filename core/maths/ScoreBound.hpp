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

#include "core/maths/DoublePair.hpp"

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
// Valid for float targets and weights, all finite, and fewer than 2^53 samples (the caller checks
// the node's sums and the total weight once per sweep): then |s1| < 2^312, |s2| < 2^440, a
// positive prefix-sum difference w lies in [2^-149, 2^183] (prefix sums of floats are multiples
// of 2^-149), and no intermediate of the exact score nor of this test overflows, so a skipped
// score is a finite number. The best's magnitude is kept within [2^-500, 2^400]: above, the
// test's products could overflow; below, the absolute errors β and the test's own underflows
// could exceed the margin ε·|best|·wL·wR. A NaN, infinite or out-of-range best disables the
// test (a NaN best takes every later score).
class VarianceScoreBound {
public:
    explicit VarianceScoreBound(bool valid) : valid_(valid) {}

    void setBest(double best) {
        const double magnitude = std::fabs(best);
        lowBest_ = valid_ && magnitude >= 0x1p-500 && magnitude <= 0x1p400 ? best - kMargin * magnitude : kNever;
    }

    // s1, s2: the two sides' sums (left in lane 0); wL, wR: the weights the score uses.
    bool losing(DoublePair s1, DoublePair s2, double wL, double wR) const {
        // A side of weight <= 0 has impurity 0 in the exact score, outside the identity above.
        if (!(wL > 0.0) || !(wR > 0.0)) return false;
        const DoublePair square = s1 * s1;
        const double lhs = square[0] * wR + square[1] * wL;
        const double rhs = (lowBest_ + (s2[0] + s2[1])) - kMargin * (std::fabs(s2[0]) + std::fabs(s2[1]));
        return lhs + kMargin * lhs < rhs * (wL * wR);
    }

private:
    bool valid_;
    double lowBest_ = kNever;
};

// Gini, one output of K classes, when every weight is a non-negative integer and their total is
// below 2^53: then every class count, side sum and prefix-sum difference is exact, a side's
// class sum S equals its weight w, and the node's weight W = wL + wR exactly. With
// T = Σc²/w², the real score is F = wL·TL + wR·TR - W and, as 0 <= T <= 1 and w >= 1, the
// computed one is within 9u·W of it with no underflow. Multiplied by wL·wR:
//     skip iff ΣcL²·wR + ΣcR²·wL < ((best + W) - ε·(|best| + W)) · wL·wR.
// A side of weight 0 makes both sides 0 and never skips.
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
        DoublePair squares = counts[0] * counts[0];
        for (std::size_t c = 1; c < K; ++c) squares += counts[c] * counts[c];
        return squares[0] * wR + squares[1] * wL < lowBest_ * (wL * wR);
    }

private:
    bool valid_;
    double nodeWeight_;
    double lowBest_ = kNever;
};

}  // namespace mrv::bound
