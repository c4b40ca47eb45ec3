// What a router keeps once a tree node holds it.
#pragma once

#include "core/discretizers/InnerDiscretizerBase.hpp"

namespace mrv {

// Releases the training records of a router stored in a node: its per-bin sample lists,
// statistics, predictions, counts and weights. The node holds its own copies of the per-bin
// figures; routing, the export and the refinement read only the router's splits, its bounds and
// (categorical routers) its number of bins, which stay. Stand-alone discretizers never pass through here: their
// outputs expose all of it.
void keepRoutingStateOnly(InnerDiscretizerBase& router) noexcept;

}  // namespace mrv
