/*
 * Checks the factory makeBranchAssignment in three ways. For nested leaf stats it checks which
 * concrete class and processor each criterion builds, and how many outputs it aggregates. It
 * checks which criteria or missing inputs each overload rejects, with the exact
 * std::invalid_argument text. It checks how the QUENTARO_MAE_BACKEND environment variable selects
 * the absolute-error back end. Every case builds from the same two-leaf Inputs, and address
 * comparisons show that built assignments keep references to the caller's map and values rather
 * than copies. The environment fixture restores the variable after each test, so cases do not leak
 * into one another.
 */
#include "core/branching/MakeBranchAssignment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/branching/AbsoluteErrorBranchAssignment.hpp"
#include "core/branching/AbsoluteErrorBranchAssignmentBst.hpp"
#include "core/branching/AbsoluteErrorBranchAssignmentSort.hpp"
#include "core/branching/LeafAggregationBranchAssignment.hpp"

namespace {

using mrv::LearningCriterion;
using mrv::OutputStats;
using Aggregation = mrv::leaf_aggregate::LeafAggregationBranchAssignment<std::vector<double>>;

// Casting a raw integer lets the tables pass values outside the named enumerators (3, 5, 7, -1),
// which reach the factory's fallback branches.
LearningCriterion code(std::int32_t value) { return static_cast<LearningCriterion>(value); }

// Returns the what() text of any std::exception the callable throws. If nothing is thrown it
// returns "<no exception>", so a comparison against an expected message fails visibly instead of
// passing.
template <typename F>
std::string messageOf(F&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// Two leaves with two outputs each, in both statistics layouts.
struct Inputs {
    // Leaf 0 goes to partition 0 and leaf 1 to partition 1, so with k = 2 each partition holds
    // exactly one leaf.
    std::vector<std::uint64_t> map{0, 1};
    // Per leaf, per output, the statistic vector: two outputs of two values each.
    std::vector<OutputStats> nested{{{1.0, 2.0}, {3.0, 4.0}}, {{2.0, 1.0}, {1.0, 5.0}}};
    // Empty per-leaf statistics; the flat overload's absolute-error path reads sample values from
    // ys and ws instead.
    std::vector<std::vector<double>> flat{{}, {}};
    std::vector<double> weights{3.0, 3.0};
    // Sample counts 2 and 3 equal the number of values per leaf in ys. With one leaf per
    // partition, they are also the expected partition sample counts.
    std::vector<std::uint64_t> counts{2, 3};
    // One output per leaf: leaf 0 holds {1, 2} with weights {1, 2}, leaf 1 holds {3, 4, 5} with
    // weights {1, 1, 1}. The weight totals are 3 and 3, matching weights.
    std::vector<std::vector<std::vector<float>>> ys{{{1.0f, 2.0f}}, {{3.0f, 4.0f, 5.0f}}};
    std::vector<std::vector<float>> ws{{1.0f, 2.0f}, {1.0f, 1.0f, 1.0f}};
};

// ---------------------------------------------------------------------------------------------
// Nested-statistics overload

struct NestedCase {
    std::string name;
    LearningCriterion criterion;
    std::vector<std::uint64_t> classesPerOutput;
    std::uint64_t numOutputs;
    // Pointers to the expected typeid results, compared against the dynamic types of the built
    // objects.
    const std::type_info* assignmentType;
    const std::type_info* processorType;
    // Expected numOutputs of the aggregation, which is also the length of each partition's
    // statistics.
    std::uint64_t aggregatedOutputs;
};

class NestedDispatch : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedDispatch, BuildsTheCriterionsClassAndProcessor) {
    const NestedCase& c = GetParam();
    Inputs in;
    auto built = mrv::makeBranchAssignment(c.criterion, in.map, 2, in.nested, in.weights, in.counts,
                                           c.classesPerOutput, c.numOutputs);
    ASSERT_NE(built, nullptr);
    // typeid of a dereferenced polymorphic object yields its dynamic type, so this checks the
    // exact class and not only a base.
    EXPECT_EQ(typeid(*built), *c.assignmentType);
    // A failed reference dynamic_cast throws std::bad_cast, which fails the test.
    auto& a = dynamic_cast<Aggregation&>(*built);
    EXPECT_EQ(typeid(*a.processor), *c.processorType);
    EXPECT_EQ(a.numOutputs, c.aggregatedOutputs);
    // For Entropy with classesPerOutput {2}, this is 1 even though each leaf carries two outputs.
    EXPECT_EQ(a.partitionStats[0].size(), c.aggregatedOutputs);
    // Same address: the assignment refers to in.map, which therefore has to outlive built.
    EXPECT_EQ(&a.assignments, &in.map);
    EXPECT_EQ(a.partitionSampleCounts, (std::vector<std::uint64_t>{2, 3}));
}

// The name generator turns each case's name field into the test name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Criteria, NestedDispatch,
    ::testing::Values(
        // Classification aggregates one output per class count, whatever numOutputs says.
        NestedCase{"Entropy", LearningCriterion::Entropy, {2}, 2, &typeid(mrv::EntropyBranchAssignment),
                   &typeid(mrv::leaf_aggregate::EntropyProcessor), 1},
        NestedCase{"Gini", LearningCriterion::Gini, {2, 2}, 0, &typeid(mrv::GiniBranchAssignment),
                   &typeid(mrv::leaf_aggregate::GiniProcessor), 2},
        // Regression aggregates numOutputs outputs and never reads classesPerOutput.
        NestedCase{"SquaredErrorNoClasses", LearningCriterion::SquaredError, {}, 2,
                   &typeid(mrv::SquaredErrorBranchAssignment), &typeid(mrv::leaf_aggregate::SquaredErrorProcessor), 2},
        NestedCase{"SquaredErrorIgnoresClasses", LearningCriterion::SquaredError, {5, 5, 5}, 1,
                   &typeid(mrv::SquaredErrorBranchAssignment), &typeid(mrv::leaf_aggregate::SquaredErrorProcessor), 1}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
    std::string name;
    LearningCriterion criterion;
    std::vector<std::uint64_t> classesPerOutput;
    // Exact what() text the call must produce.
    std::string message;
};

class NestedErrors : public ::testing::TestWithParam<ErrorCase> {};

// The map is invalid too: these errors come before anything is built.
TEST_P(NestedErrors, RefusedWithInvalidArgument) {
    const ErrorCase& c = GetParam();
    Inputs in;
    // Partition 9 is out of range for k = 2. If map checks ran first, the message comparison below
    // would fail.
    in.map = {0, 9};
    // The call runs twice: once to check the exception type, once through messageOf to check its
    // text.
    EXPECT_THROW(mrv::makeBranchAssignment(c.criterion, in.map, 2, in.nested, in.weights, in.counts,
                                           c.classesPerOutput, 2),
                 std::invalid_argument);
    EXPECT_EQ(messageOf([&] {
                  mrv::makeBranchAssignment(c.criterion, in.map, 2, in.nested, in.weights, in.counts,
                                            c.classesPerOutput, 2);
              }),
              c.message);
}

// Shared by AbsoluteError and by every raw code in the table below.
const std::string kNestedOnly = "makeBranchAssignment: nested leaf stats overload supports SquaredError/Entropy/Gini only";

INSTANTIATE_TEST_SUITE_P(
    Table, NestedErrors,
    ::testing::Values(
        ErrorCase{"EntropyNoClasses", LearningCriterion::Entropy, {},
                  "makeBranchAssignment(Entropy): classesPerOutput must be non-empty"},
        ErrorCase{"GiniNoClasses", LearningCriterion::Gini, {},
                  "makeBranchAssignment(Gini): classesPerOutput must be non-empty"},
        ErrorCase{"AbsoluteError", LearningCriterion::AbsoluteError, {2}, kNestedOnly},
        ErrorCase{"Code3", code(3), {2}, kNestedOnly}, ErrorCase{"Code5", code(5), {2}, kNestedOnly},
        ErrorCase{"CodeMinus1", code(-1), {2}, kNestedOnly}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Flat-statistics overload

struct FlatCase {
    std::string name;
    LearningCriterion criterion;
    bool withYs, withWs;
    std::string message;
};

class FlatErrors : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatErrors, RefusedWithInvalidArgument) {
    const FlatCase& c = GetParam();
    Inputs in;
    // Captures by reference, so both checks call with the same inputs and pointers.
    auto call = [&] {
        // nullptr stands for an absent per-leaf sample or weight table.
        mrv::makeBranchAssignment(c.criterion, in.map, 2, in.flat, in.weights, in.counts, c.withYs ? &in.ys : nullptr,
                                  c.withWs ? &in.ws : nullptr);
    };
    EXPECT_THROW(call(), std::invalid_argument);
    EXPECT_EQ(messageOf(call), c.message);
}

const std::string kNeedsNested =
    "makeBranchAssignment: SquaredError/Entropy/Gini require nested leaf stats (use the nested-stats overload)";
const std::string kNeedsValues = "makeBranchAssignment(AbsoluteError): maeLeafYs and maeLeafWs required";
const std::string kUnsupported = "makeBranchAssignment: unsupported learning criterion";

// Entropy, Gini and SquaredError are refused whether or not ys and ws are given. AbsoluteError is
// refused when either pointer is null. Raw codes get kUnsupported even with both present.
INSTANTIATE_TEST_SUITE_P(Table, FlatErrors,
                         ::testing::Values(FlatCase{"Entropy", LearningCriterion::Entropy, true, true, kNeedsNested},
                                           FlatCase{"Gini", LearningCriterion::Gini, true, true, kNeedsNested},
                                           FlatCase{"SquaredError", LearningCriterion::SquaredError, false, false,
                                                    kNeedsNested},
                                           FlatCase{"NoYs", LearningCriterion::AbsoluteError, false, true, kNeedsValues},
                                           FlatCase{"NoWs", LearningCriterion::AbsoluteError, true, false, kNeedsValues},
                                           FlatCase{"NoYsNoWs", LearningCriterion::AbsoluteError, false, false,
                                                    kNeedsValues},
                                           FlatCase{"Code3", code(3), true, true, kUnsupported},
                                           FlatCase{"Code7", code(7), true, true, kUnsupported},
                                           FlatCase{"CodeMinus1", code(-1), true, true, kUnsupported}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// QUENTARO_MAE_BACKEND

class MaeBackendEnvironment : public ::testing::Test {
protected:
    static constexpr const char* kName = "QUENTARO_MAE_BACKEND";
    // Saves the value only when it is set; otherwise saved_ stays empty and TearDown unsets the
    // variable.
    void SetUp() override {
        if (const char* v = std::getenv(kName)) saved_ = v;
    }
    void TearDown() override { set(saved_); }
    // POSIX setenv with overwrite 1 replaces any current value; an empty optional removes the
    // variable instead.
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(kName, value->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    // The class of the back end the factory built over two leaves with one output each.
    static const std::type_info& factoryChoice() {
        Inputs in;
        auto built = mrv::makeBranchAssignment(LearningCriterion::AbsoluteError, in.map, 2, in.flat, in.weights,
                                               in.counts, &in.ys, &in.ws);
        EXPECT_NE(built, nullptr);
        // All three back ends are checked through this shared base.
        auto& a = dynamic_cast<mrv::AbsoluteErrorBranchAssignmentBase&>(*built);
        EXPECT_EQ(&a.assignments, &in.map);
        // The back end refers to the caller's ys rather than holding its own table.
        EXPECT_EQ(&a.leafYs, &in.ys);
        // Each leaf's ys has one output row.
        EXPECT_EQ(a.numOutputs, 1u);
        EXPECT_EQ(a.partitionSampleCounts, (std::vector<std::uint64_t>{2, 3}));
        // {1, 2} weighted {1, 2} and {3, 4, 5}: deviations 1/3 and 2/3.
        EXPECT_NEAR(a.objective(), (1.0 / 3 * 3 + 2.0 / 3 * 3) / 6, 1e-15);
        // type_info objects have static storage duration, so the returned reference stays valid
        // after built is destroyed.
        return typeid(*built);
    }

private:
    std::optional<std::string> saved_;
};

// Only the exact spellings "sort", "Sort", "bst" and "Bst" pick a non-default back end. Other case
// variants, surrounding whitespace, suffixes and an unset variable all fall back to Default.
TEST_F(MaeBackendEnvironment, ValuesAreComparedByteForByte) {
    using B = mrv::AbsoluteErrorBackend;
    const struct {
        std::optional<std::string> value;
        B backend;
    } table[] = {
        {std::nullopt, B::Default}, {"", B::Default},      {"sort", B::Sort},     {"Sort", B::Sort},
        {"SORT", B::Default},       {"sOrt", B::Default},  {" sort", B::Default}, {"sort ", B::Default},
        {"sorted", B::Default},     {"bst", B::Bst},       {"Bst", B::Bst},       {"BST", B::Default},
        {"bsT", B::Default},        {"bst\n", B::Default}, {"default", B::Default},
    };
    for (const auto& row : table) {
        set(row.value);
        // The streamed note names the failing row, either quoted or as "unset".
        EXPECT_EQ(mrv::absoluteErrorBackendFromEnvironment(), row.backend) << (row.value ? "'" + *row.value + "'" : "unset");
    }
}

// The chosen class follows each change of the variable, including back to Sort at the end, so the
// factory does not keep an earlier choice. "SORT" and unset both yield
// AbsoluteErrorBranchAssignment.
TEST_F(MaeBackendEnvironment, FactoryReadsTheVariableAtEveryCall) {
    set("Sort");
    EXPECT_EQ(factoryChoice(), typeid(mrv::AbsoluteErrorBranchAssignmentSort));
    set("bst");
    EXPECT_EQ(factoryChoice(), typeid(mrv::AbsoluteErrorBranchAssignmentBst));
    set("SORT");
    EXPECT_EQ(factoryChoice(), typeid(mrv::AbsoluteErrorBranchAssignment));
    set(std::nullopt);
    EXPECT_EQ(factoryChoice(), typeid(mrv::AbsoluteErrorBranchAssignment));
    set("sort");
    EXPECT_EQ(factoryChoice(), typeid(mrv::AbsoluteErrorBranchAssignmentSort));
}

}  // namespace
