// The criterion code shared by trees, discretizers, splitters and branch assignments.
#pragma once

#include <cstdint>

namespace mrv {

// 32-bit on purpose: the value crosses into another extension module through the tree layout.
// 3 is never produced; every switch over it rejects unknown values.
enum class LearningCriterion : std::int32_t {
    Entropy = 0,
    Gini = 1,
    SquaredError = 2,
    AbsoluteError = 4,
};

}  // namespace mrv
