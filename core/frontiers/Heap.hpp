// Best-first frontier: a binary max-heap on the nodes' gain.
//
// The sift procedures are written out rather than taken from <algorithm> because the order in
// which equal gains leave the heap decides which of several equally good nodes is expanded
// first, and so which structure a leaf budget produces; a library heap is free to break those
// ties another way.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/frontiers/IFrontier.hpp"

namespace mrv::frontiers {

// Weak total order of doubles: -0 and +0 are equal, all NaNs of one sign are equal, positive
// NaNs rank above +inf and negative NaNs below -inf, everything else is numeric. A plain < is
// not a strict weak order once NaN appears, and a heap built on it could lose its invariant.
inline bool weakOrderLess(double a, double b) noexcept {
    const auto rank = [](double x) { return std::isnan(x) ? (std::signbit(x) ? 0 : 2) : 1; };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) {
        return ra < rb;
    }
    return ra == 1 && a < b;
}

// a is below b when a's gain precedes b's.
struct GainBelow {
    template <typename T>
    bool operator()(const T& a, const T& b) const noexcept {
        return weakOrderLess(a.gain, b.gain);
    }
};

template <typename T>
class Heap : public IFrontier<T> {
public:
    T& top() override { return nodes_.front(); }

    // The old top goes to the last slot, the hole left at the root walks down to a leaf (right
    // child unless it is strictly below the left one; a lone left child at the end is taken), and
    // the former last element is sifted up from there.
    void pop() override {
        const std::size_t n = nodes_.size();
        if (n > 1) {
            T moved = std::move(nodes_[n - 1]);
            nodes_[n - 1] = std::move(nodes_[0]);
            const std::size_t len = n - 1;  // the heap proper, without the old top
            std::size_t hole = 0;
            while (hole < (len - 1) / 2) {
                std::size_t child = 2 * (hole + 1);
                if (below_(nodes_[child], nodes_[child - 1])) {
                    --child;
                }
                nodes_[hole] = std::move(nodes_[child]);
                hole = child;
            }
            if (len % 2 == 0 && hole == (len - 2) / 2) {
                const std::size_t child = 2 * hole + 1;
                nodes_[hole] = std::move(nodes_[child]);
                hole = child;
            }
            siftUp(hole, std::move(moved));
        }
        nodes_.pop_back();
    }

    void push(const T& node) override {
        nodes_.push_back(node);
        siftUpLast();
    }

    void push(T&& node) override {
        nodes_.push_back(std::move(node));
        siftUpLast();
    }

    std::uint64_t size() const override { return static_cast<std::uint64_t>(nodes_.size()); }

private:
    void siftUpLast() {
        const std::size_t last = nodes_.size() - 1;
        T moved = std::move(nodes_[last]);
        siftUp(last, std::move(moved));
    }

    // Places value at hole or above it, moving parents down while they are strictly below it.
    void siftUp(std::size_t hole, T&& value) {
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!below_(nodes_[parent], value)) {
                break;
            }
            nodes_[hole] = std::move(nodes_[parent]);
            hole = parent;
        }
        nodes_[hole] = std::move(value);
    }

    std::vector<T> nodes_;
    [[no_unique_address]] GainBelow below_;
};

}  // namespace mrv::frontiers
