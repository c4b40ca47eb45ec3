// The objects behind the Python models of MorvaneTrees. The refinement module finds these
// wrappers through pybind11's shared type registry and follows `tree` to rewrite the tree in
// place, so both modules are built from this one definition and the first two members keep their
// place: the owning tree pointer, then the criterion string as the user passed it. The empty
// base only marks them for the check that refuses instances whose __init__ never ran.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "bindings/common/ConstructedInstance.hpp"
#include "bindings/trees/ModelUse.hpp"
#include "core/trees/ClassificationMorvaneTree.hpp"
#include "core/trees/RegressionMorvaneTree.hpp"
#include "core/trees/TreeParams.hpp"

namespace mrv::bindings {

// The numeric constructor options of both model classes, taken as they arrive: the tree
// constructors are the only ones to check them.
struct TreeOptions {
    std::uint64_t numPartitions = 2;
    TreeGrowthParams outerParams;  // partition penalty always 0
    TreeGrowthParams innerParams;  // partition penalty always 0
    CoordinateDescentParams cdParams;
    std::uint64_t randomState = 42;
    std::uint64_t pairwiseCandidates = 0;
    double pairwisePenalty = 0.0;
};

struct ClassificationMorvaneTreePy : RequiresConstruction {
    // Parses the criterion, then max_features, then num_classes, then builds the tree; the first
    // failure ends construction.
    ClassificationMorvaneTreePy(std::string criterion, pybind11::object numClasses,
                                pybind11::object maxFeatures, const TreeOptions& options);

    std::unique_ptr<ClassificationMorvaneTree> tree;
    std::string criterionName;  // exactly as passed, blanks and capitals kept
    ModelUseCounter use;
};

struct RegressionMorvaneTreePy : RequiresConstruction {
    // Parses the criterion, then max_features, then builds the tree.
    RegressionMorvaneTreePy(std::string criterion, pybind11::object maxFeatures,
                            const TreeOptions& options);

    std::unique_ptr<RegressionMorvaneTree> tree;
    std::string criterionName;  // exactly as passed, blanks and capitals kept
    ModelUseCounter use;
};

}  // namespace mrv::bindings
