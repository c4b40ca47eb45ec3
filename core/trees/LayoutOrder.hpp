// Compile-time guard for records whose member order is shared with another extension module:
// both modules compile the same headers, and a reordering here must fail the build rather than
// silently change what the other side reads.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace mrv {

constexpr bool offsetsAscending(std::initializer_list<std::size_t> offsets) {
    bool first = true;
    std::size_t previous = 0;
    for (const std::size_t offset : offsets) {
        if (!first && !(previous < offset)) {
            return false;
        }
        first = false;
        previous = offset;
    }
    return true;
}

}  // namespace mrv
