#include "core/discretizers/InnerDiscretizer.hpp"

namespace mrv {

// Emits the single instantiation that the header's extern template declaration makes other files
// rely on.
template class InnerDiscretizer<std::vector<double>>;

}  // namespace mrv
