// A strict weak order on floating-point values with every NaN after every number, for sorts
// and ordered containers that NaN can reach: plain less-than is not a strict weak order once
// NaN is present, and the standard algorithms' behaviour is then undefined.
#pragma once

#include <cmath>

namespace mrv {

struct NanLastLess {
    template <typename T>
    bool operator()(T a, T b) const noexcept {
        return a < b || (!std::isnan(a) && std::isnan(b));
    }
};

}  // namespace mrv
