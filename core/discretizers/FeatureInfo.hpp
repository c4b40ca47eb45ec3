// One logical feature: its type and the rows of X that make it up.
#pragma once

#include <cstdint>

#include "core/Arma.hpp"

namespace mrv {

// Any value other than Categorical is treated as continuous by the discretizer factories.
enum class FeatureType : std::int32_t {
    Continuous = 0,
    Categorical = 1,
};

struct FeatureInfo {
    FeatureType type = FeatureType::Continuous;
    // Rows of X (columns of the caller's array), in the order given; a categorical feature may
    // span several one-hot rows.
    arma::Col<unsigned long long> indices;
};

}  // namespace mrv
