// Last-in-first-out frontier: depth-first growth, the node pushed last expanded next. A vector
// rather than a deque: a deque frees and reallocates a block each time a depth-first walk goes
// back and forth across one of its block edges, which a grown-out interval tree does per node.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/frontiers/IFrontier.hpp"

namespace mrv::frontiers {

template <typename T>
class Stack : public IFrontier<T> {
public:
    T& top() override { return nodes_.back(); }
    void pop() override { nodes_.pop_back(); }
    void push(const T& node) override { nodes_.push_back(node); }
    void push(T&& node) override { nodes_.push_back(std::move(node)); }
    std::uint64_t size() const override { return static_cast<std::uint64_t>(nodes_.size()); }

private:
    std::vector<T> nodes_;
};

}  // namespace mrv::frontiers
