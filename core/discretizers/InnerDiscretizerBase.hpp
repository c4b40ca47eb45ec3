// The root type by which tree nodes hold a discretizer, and the discretizer operations every
// user calls. The order of the virtual operations is a binary contract between extension modules
// built from these headers: never reorder, insert or remove one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"

namespace mrv {

class InnerDiscretizerBase {
public:
    InnerDiscretizerBase() = default;
    InnerDiscretizerBase(const InnerDiscretizerBase&) = default;
    InnerDiscretizerBase& operator=(const InnerDiscretizerBase&) = default;

    virtual ~InnerDiscretizerBase();

    // Number of leaf bins; a univariate or categorical discretizer has one more bin, the
    // missing-value bin, which this does not count. Never throws.
    virtual std::uint64_t numLeaves() const = 0;
    virtual bool isTrained() const = 0;
    // One bin per column of X. Throws before training.
    virtual void transform(const arma::Mat<float>& X, arma::Row<unsigned long long>& out) const = 0;
    // The bin of one sample, given its values of the discretizer's columns in order.
    virtual std::uint64_t routeSample(const std::vector<float>& featureValues) const = 0;

    // Per-bin outputs; each throws before training.
    virtual const std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() const = 0;
    virtual std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() = 0;
    virtual const std::vector<std::uint64_t>& getLeafNodeSampleCounts() const = 0;
    virtual std::vector<std::uint64_t>& getLeafNodeSampleCounts() = 0;
    virtual const std::vector<double>& getLeafNodeWeights() const = 0;
    virtual std::vector<double>& getLeafNodeWeights() = 0;
};

// std::runtime_error "Cannot use discretizer outputs without first training it".
[[noreturn]] void throwDiscretizerNotTrained();

}  // namespace mrv
