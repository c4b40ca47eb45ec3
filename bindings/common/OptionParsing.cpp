/*
 * Parses Python option values into native tree settings. Criteria and feature types go through
 * parseToken, which normalises the text with normalizeToken and looks it up in a fixed table of
 * accepted spellings, several of them mapping to one value. max_features, features and num_classes
 * are inspected by Python type, with bool rejected before the Integral test because bool counts as
 * Integral. Each rejected value raises std::invalid_argument naming the forms that are accepted.
 */
#include "bindings/common/OptionParsing.hpp"

#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace py = pybind11;

namespace mrv::bindings {
namespace {

// A lowercase spelling paired with the value it selects; the tables are static constexpr arrays of
// these.
template <typename T>
struct TokenChoice {
    std::string_view token;
    T value;
};

// The message quotes the text as the caller gave it, not its normalised form.
template <typename T, std::size_t N>
T parseToken(const std::string& text, const std::array<TokenChoice<T>, N>& choices,
             std::string_view messagePrefix) {
    // For example, " Gini " becomes "gini" and matches; the scan is linear and the first match
    // wins.
    const std::string token = normalizeToken(text);
    for (const auto& choice : choices) {
        if (token == choice.token) return choice.value;
    }
    // The suffix closes the quote that the prefix opens, e.g. "...; got 'foo'".
    throw std::invalid_argument(std::string(messagePrefix) + text + "'");
}

// Compares the type pointer itself, so only Python's bool matches and plain ints do not.
bool isExactlyBool(const py::handle& value) { return Py_TYPE(value.ptr()) == &PyBool_Type; }

}  // namespace

// Trailing space is found first, and the leading scan stops at that end, so an all-space string
// such as "   " ends with end = begin = 0 and becomes "".
std::string normalizeToken(std::string token) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t end = token.size();
    while (end > 0 && isSpace(token[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isSpace(token[begin])) ++begin;
    // Erasing the tail first leaves the index begin still valid for the second erase.
    token.erase(end);
    token.erase(0, begin);
    // The cast to unsigned char avoids passing a negative char to tolower, whose behaviour is
    // undefined for such values.
    for (char& c : token) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return token;
}

LearningCriterion parseClassificationCriterion(const std::string& criterion) {
    static constexpr std::array<TokenChoice<LearningCriterion>, 3> choices{{
        {"gini", LearningCriterion::Gini},
        {"entropy", LearningCriterion::Entropy},
        {"log_loss", LearningCriterion::Entropy},
    }};
    return parseToken(criterion, choices,
                      "criterion must be 'gini', 'entropy', or 'log_loss'; got '");
}

LearningCriterion parseRegressionCriterion(const std::string& criterion) {
    static constexpr std::array<TokenChoice<LearningCriterion>, 5> choices{{
        {"squared_error", LearningCriterion::SquaredError},
        {"mse", LearningCriterion::SquaredError},
        {"friedman_mse", LearningCriterion::SquaredError},
        {"absolute_error", LearningCriterion::AbsoluteError},
        {"mae", LearningCriterion::AbsoluteError},
    }};
    return parseToken(
        criterion, choices,
        "criterion must be 'squared_error', 'mse', 'absolute_error', or 'mae'; got '");
}

FeatureType parseFeatureType(const std::string& type) {
    static constexpr std::array<TokenChoice<FeatureType>, 5> choices{{
        {"continuous", FeatureType::Continuous},
        {"numeric", FeatureType::Continuous},
        {"categorical", FeatureType::Categorical},
        {"one_hot", FeatureType::Categorical},
        {"onehot", FeatureType::Categorical},
    }};
    return parseToken(type, choices, "feature type must be 'continuous' or 'categorical'; got '");
}

FeatureBaggingFn parseMaxFeatures(const py::handle& maxFeatures) {
    // None means every feature, the same as an int of 0 below.
    if (maxFeatures.is_none()) return FeatureBaggingFn(&selectAllFeatures);
    if (py::isinstance<py::str>(maxFeatures)) {
        const std::string token = normalizeToken(maxFeatures.cast<std::string>());
        if (token == "sqrt") return makeFeatureBaggingSqrt();
        if (token == "log2") return makeFeatureBaggingLog2();
        // Unlike parseToken, this message quotes the normalised token.
        throw std::invalid_argument("max_features string must be 'sqrt' or 'log2'; got '" + token +
                                    "'");
    }
    // bool is an Integral subclass; True must not mean a cap of one feature.
    if (isExactlyBool(maxFeatures)) throw std::invalid_argument("max_features cannot be bool");

    // numbers.Integral and numbers.Real also cover NumPy scalar types, since NumPy registers them
    // with these abstract classes.
    const py::module_ numbers = py::module_::import("numbers");
    if (py::isinstance(maxFeatures, numbers.attr("Integral"))) {
        // A value too large for int64 raises the binding layer's cast error.
        const auto count = maxFeatures.cast<std::int64_t>();
        if (count < 0) throw std::invalid_argument("max_features int must be non-negative");
        if (count == 0) return FeatureBaggingFn(&selectAllFeatures);
        return makeFeatureBaggingCap(static_cast<std::uint64_t>(count));
    }
    if (py::isinstance(maxFeatures, numbers.attr("Real"))) {
        const auto fraction = maxFeatures.cast<double>();
        // For example, 0.5 is accepted while 0.0 and 1.5 are rejected; NaN fails both comparisons
        // and is rejected too.
        if (fraction > 0.0 && fraction <= 1.0) return makeFeatureBaggingFraction(fraction);
        throw std::invalid_argument("max_features float must satisfy 0 < max_features <= 1");
    }
    // Anything else, such as a list or a complex number, ends here.
    throw std::invalid_argument(
        "max_features must be None, a non-negative int, a float in (0, 1], or the string "
        "'sqrt' / 'log2'");
}

std::vector<FeatureInfo> parseFeatureInfos(const py::handle& features) {
    if (features.is_none()) throw std::invalid_argument("features is required");
    // Only a list or a list subclass passes; a tuple is refused.
    if (!py::isinstance<py::list>(features)) {
        throw std::invalid_argument("features must be a list of feature dicts");
    }
    std::vector<FeatureInfo> infos;
    for (const py::handle item : features) {
        if (!py::isinstance<py::dict>(item)) {
            throw std::invalid_argument("each feature must be a dict with 'type' and 'indices'");
        }
        const auto entry = py::reinterpret_borrow<py::dict>(item);
        if (!entry.contains("type") || !entry.contains("indices")) {
            throw std::invalid_argument("each feature dict must contain 'type' and 'indices'");
        }
        FeatureInfo info;

        const py::object typeValue = entry["type"];
        // A type value that is not a str is parsed from its str() text.
        const py::str typeText = py::isinstance<py::str>(typeValue)
                                     ? py::reinterpret_borrow<py::str>(typeValue)
                                     : py::str(typeValue);
        info.type = parseFeatureType(typeText.cast<std::string>());

        // Any iterable is accepted; a list is used as it is.
        const py::list indices(entry["indices"]);
        // Sized from the list length; each element is cast to unsigned long long, so a negative
        // index raises a cast error.
        info.indices.set_size(indices.size());
        for (std::size_t i = 0; i < info.indices.n_elem; ++i) {
            info.indices(i) = indices[i].cast<unsigned long long>();
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<std::uint64_t> parseNumClasses(const py::handle& numClasses) {
    const py::module_ numbers = py::module_::import("numbers");
    // Checked before Integral, since True would otherwise read as 1.
    if (isExactlyBool(numClasses)) throw std::invalid_argument("num_classes cannot be bool");
    if (py::isinstance(numClasses, numbers.attr("Integral"))) {
        // A single int yields a one-entry vector that applies to every output.
        return {numClasses.cast<std::uint64_t>()};
    }
    {
        // Iterability is probed through the C API so that a non-iterable raises ValueError with
        // this message; PyErr_Clear discards the TypeError that Python set.
        PyObject* probe = PyObject_GetIter(numClasses.ptr());
        if (probe == nullptr) {
            PyErr_Clear();
            throw std::invalid_argument("num_classes must be an int or a sequence of ints");
        }
        // The probe iterator is released; the loop below fetches its own.
        Py_DECREF(probe);
    }
    std::vector<std::uint64_t> counts;
    for (const py::handle item : numClasses) counts.push_back(item.cast<std::uint64_t>());
    // An empty iterable is refused, since no output count could be taken from it.
    if (counts.empty()) {
        throw std::invalid_argument("num_classes sequence must contain at least one output count");
    }
    return counts;
}

}  // namespace mrv::bindings
