// The trees' random engine: MT19937-64 with its published parameters, output for output the
// engine the standard library names std::mt19937_64. It is our own so that the state refill
// chooses the twist matrix by a mask: the library's refill branches on the low bit of every
// word, a coin flip the processor mispredicts half the time, and the coordinate descent draws
// once per bin and pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mrv {

class Mt19937_64 {
public:
    using result_type = std::uint64_t;
    static constexpr std::uint64_t default_seed = 5489;

    Mt19937_64() { seed(default_seed); }
    explicit Mt19937_64(result_type value) { seed(value); }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }

    void seed(result_type value = default_seed) {
        state_[0] = value;
        for (std::size_t i = 1; i < kStateSize; ++i) {
            const std::uint64_t previous = state_[i - 1];
            state_[i] = kInitMultiplier * (previous ^ (previous >> 62)) + i;
        }
        next_ = kStateSize;
    }

    result_type operator()() {
        if (next_ >= kStateSize) refill();
        return temper(state_[next_++]);
    }

    // The words of the state that the next draws will temper, in order, after a refill if none
    // is left: a loop that draws many outputs can read them here, temper each itself and then
    // skip past those it used, keeping the engine's position in a register meanwhile.
    std::span<const std::uint64_t> pendingWords() {
        if (next_ >= kStateSize) refill();
        return {state_.data() + next_, kStateSize - next_};
    }
    // Moves past `used` of the pending words, as that many draws would (used <= their number).
    void skip(std::size_t used) { next_ += used; }
    static result_type temper(std::uint64_t y) {
        y ^= (y >> 29) & 0x5555555555555555ULL;
        y ^= (y << 17) & 0x71d67fffeda60000ULL;
        y ^= (y << 37) & 0xfff7eee000000000ULL;
        y ^= y >> 43;
        return y;
    }

    void discard(unsigned long long count) {
        for (; count > 0; --count) (void)(*this)();
    }

    friend bool operator==(const Mt19937_64& a, const Mt19937_64& b) {
        // Every state word and the read position, as the library engine compares.
        return a.next_ == b.next_ && a.state_ == b.state_;
    }

private:
    static constexpr std::size_t kStateSize = 312;
    static constexpr std::size_t kShift = 156;
    static constexpr std::uint64_t kMatrix = 0xb5026f5aa96619e9ULL;
    static constexpr std::uint64_t kUpperMask = 0xffffffff80000000ULL;  // the upper 33 bits
    static constexpr std::uint64_t kLowerMask = 0x000000007fffffffULL;
    static constexpr std::uint64_t kInitMultiplier = 6364136223846793005ULL;

    static std::uint64_t twist(std::uint64_t current, std::uint64_t following, std::uint64_t shifted) {
        const std::uint64_t y = (current & kUpperMask) | (following & kLowerMask);
        return shifted ^ (y >> 1) ^ ((std::uint64_t{0} - (y & 1)) & kMatrix);
    }

    // Three loops so that each reads words at fixed offsets and the compiler can vectorise
    // them: every word is replaced from the old value of the next one and the new value of the
    // one kShift further on (modulo the state size), as the published algorithm orders it.
    void refill() {
        std::uint64_t* x = state_.data();
        for (std::size_t k = 0; k < kStateSize - kShift; ++k) x[k] = twist(x[k], x[k + 1], x[k + kShift]);
        for (std::size_t k = kStateSize - kShift; k < kStateSize - 1; ++k)
            x[k] = twist(x[k], x[k + 1], x[k - (kStateSize - kShift)]);
        x[kStateSize - 1] = twist(x[kStateSize - 1], x[0], x[kShift - 1]);
        next_ = 0;
    }

    std::array<std::uint64_t, kStateSize> state_{};
    std::size_t next_ = kStateSize;
};

}  // namespace mrv
