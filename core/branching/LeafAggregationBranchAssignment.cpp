#include "core/branching/LeafAggregationBranchAssignment.hpp"

namespace mrv::leaf_aggregate {

template class LeafAggregationBranchAssignment<std::vector<double>>;

}  // namespace mrv::leaf_aggregate
