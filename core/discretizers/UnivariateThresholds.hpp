// Read access to a univariate discretizer's bin upper bounds, for code that only has the
// discretizer as an InnerDiscretizerBase (the tree export).
#pragma once

#include <vector>

namespace mrv {

class UnivariateThresholds {
public:
    UnivariateThresholds() = default;
    UnivariateThresholds(const UnivariateThresholds&) = default;
    UnivariateThresholds& operator=(const UnivariateThresholds&) = default;

    virtual ~UnivariateThresholds();

    // Ascending upper bounds of the leaf bins, the last +infinity; empty before training.
    virtual const std::vector<double>& thresholds() const = 0;
};

}  // namespace mrv
