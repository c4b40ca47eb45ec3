/*
 * Puts the base's out-of-line destructor and the shared not-trained error in this one translation
 * unit.
 */
#include "core/discretizers/InnerDiscretizerBase.hpp"

#include <stdexcept>

namespace mrv {

InnerDiscretizerBase::~InnerDiscretizerBase() = default;

void throwDiscretizerNotTrained() {
    throw std::runtime_error("Cannot use discretizer outputs without first training it");
}

}  // namespace mrv
