/*
 * Explicit instantiations of the two Splitter bases the header declares extern.
 */
#include "core/splitters/Splitter.hpp"

namespace mrv {

template class Splitter<std::vector<double>, std::vector<unsigned long long>>;
template class Splitter<std::vector<double>, std::vector<float>>;

}  // namespace mrv
