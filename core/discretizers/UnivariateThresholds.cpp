/*
 * Holds the interface's out-of-line virtual destructor.
 */
#include "core/discretizers/UnivariateThresholds.hpp"

namespace mrv {

UnivariateThresholds::~UnivariateThresholds() = default;

}  // namespace mrv
