// The set of nodes that may still be split while a tree-shaped structure grows. The growth loop
// sees only this interface; the concrete frontier decides the expansion order.
#pragma once

#include <cstdint>

namespace mrv::frontiers {

template <typename T>
class IFrontier {
public:
    virtual ~IFrontier() = default;

    // The element pop would remove. Requires a non-empty frontier (unchecked).
    virtual T& top() = 0;
    // Requires a non-empty frontier (unchecked).
    virtual void pop() = 0;
    virtual void push(const T& node) = 0;
    virtual std::uint64_t size() const = 0;
    virtual bool empty() const { return size() == 0; }

    // Nodes may own vectors; the growth loop hands over children it no longer needs.
    virtual void push(T&& node) = 0;

protected:
    IFrontier() = default;
    IFrontier(const IFrontier&) = default;
    IFrontier& operator=(const IFrontier&) = default;
};

}  // namespace mrv::frontiers
