// Working memory of the node optimisation. The sweep driver owns one for the whole refinement, so
// the buffers keep their capacity from node to node and from sweep to sweep instead of being
// allocated again for every candidate router.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"

namespace mrv::tao {

struct NodeScratch {
    // X's columns of the node's care samples, in care-sample order: the only samples a
    // candidate's score reads, so a candidate routes these rather than the whole X.
    arma::Mat<float> careFeatures;
    // One candidate's bin per care sample.
    arma::Row<unsigned long long> careBins;
    // One candidate's bin per row of the reduced problem, as its training binned them.
    std::vector<std::uint64_t> rowBins;
};

}  // namespace mrv::tao
