// Python option values to the native settings the trees consume. Every rejected value is a
// std::invalid_argument (ValueError in Python); a value the binding layer cannot convert to a
// native number is its cast error; Python errors met while probing a value propagate as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/discretizers/FeatureInfo.hpp"
#include "core/maths/LearningCriterion.hpp"
#include "core/trees/FeatureBagging.hpp"

namespace mrv::bindings {

// Trimmed of leading and trailing isspace bytes, then lowercased byte by byte (default locale:
// ASCII only; every byte of a multi-byte UTF-8 character passes unchanged).
std::string normalizeToken(std::string token);

// Gini, or Entropy for "entropy" / "log_loss".
LearningCriterion parseClassificationCriterion(const std::string& criterion);
// SquaredError for "squared_error" / "mse" / "friedman_mse", AbsoluteError for
// "absolute_error" / "mae".
LearningCriterion parseRegressionCriterion(const std::string& criterion);
// Continuous for "continuous" / "numeric", Categorical for "categorical" / "one_hot" / "onehot".
FeatureType parseFeatureType(const std::string& type);

// None, "sqrt", "log2", a non-negative int (0 = all features) or a float in (0, 1].
FeatureBaggingFn parseMaxFeatures(const pybind11::handle& maxFeatures);
// A list of dicts {"type": ..., "indices": [...]}, in list order.
std::vector<FeatureInfo> parseFeatureInfos(const pybind11::handle& features);
// An int (one entry for all outputs) or a non-empty iterable of ints (one per output).
std::vector<std::uint64_t> parseNumClasses(const pybind11::handle& numClasses);

}  // namespace mrv::bindings
