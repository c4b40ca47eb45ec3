// Preparation of the sorted arrays a splitter is built over.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Arma.hpp"

namespace mrv {

struct SortedSampleOrder {
    // Sample indices: the finite values in ascending order, then the non-finite ones (NaN,
    // ±infinity) in index order.
    arma::Col<unsigned long long> order;
    std::uint64_t finiteCount = 0;
};

// Equal values keep their index order (the sort is stable).
SortedSampleOrder sortSamplesByFeature(const arma::Row<float>& values);

// A sorted sample with its value beside it.
struct SortedEntry {
    float value;
    std::uint32_t position;
};

// What sortEntriesByValue keeps from one call to the next: a fit sorts each of its features with
// the same arrays, where fresh ones would each be zeroed by the system page by page.
struct EntrySortScratch {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> buffer;
    std::vector<std::uint32_t> missing;
};

// The order of sortSamplesByFeature over values[0 .. n), written as out[k] = {values[i], i} for
// its k-th index i; returns the finite count. For n below 2^32 only. The values are read in index
// order alone, so a caller laying out large sorted arrays pays no random read per entry.
std::uint64_t sortEntriesByValue(const float* values, std::uint64_t n, SortedEntry* out, EntrySortScratch& scratch);

// weights[order[k]] for each k, or all ones when weights is empty. Throws std::invalid_argument
// when an order entry is not a valid index into weights.
arma::Row<float> weightsInSampleOrder(const arma::Col<unsigned long long>& order, const arma::Row<float>& weights);

}  // namespace mrv
