#include "bindings/trees/TreeExport.hpp"

#include <stdexcept>

namespace mrv::bindings {

pybind11::dict exportTree(ClassificationMorvaneTreePy&) {
    throw std::runtime_error("tree_export is not built yet");
}

pybind11::dict exportTree(RegressionMorvaneTreePy&) {
    throw std::runtime_error("tree_export is not built yet");
}

}  // namespace mrv::bindings
