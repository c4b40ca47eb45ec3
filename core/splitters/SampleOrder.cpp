#include "core/splitters/SampleOrder.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/maths/FloatOrder.hpp"
#include "core/maths/RadixSort.hpp"

namespace mrv {

namespace {

// orderedBits' inverse, but for −0, whose key is +0's.
float valueOfKey(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? (key & 0x7FFFFFFFu) : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The finite values as sorted keyed entries (key in the high 32 bits, index in the low 32), and
// the indices of the others in index order; n below 2^32. keys and buffer have room for n
// entries; returns the sorted entries (in one of the two) and their number.
template <typename Index>
std::pair<const std::uint64_t*, std::uint64_t> sortFiniteKeys(const float* values, std::uint64_t n,
                                                              std::uint64_t* keys, std::uint64_t* buffer,
                                                              std::vector<Index>& missing) {
    std::uint64_t finite = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (std::isfinite(values[i])) {
            keys[finite++] = keyedEntry(orderedBits(values[i]), static_cast<std::uint32_t>(i));
        } else {
            missing.push_back(static_cast<Index>(i));
        }
    }
    return {radixSortByKey(keys, buffer, finite), finite};
}

}  // namespace

std::uint64_t sortEntriesByValue(const float* values, std::uint64_t n, SortedEntry* out, EntrySortScratch& scratch) {
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("sortEntriesByValue: more values than 32-bit positions hold");
    // Grown, never shrunk: only a longer feature than any before writes new memory.
    if (scratch.keys.size() < n) scratch.keys.resize(n);
    if (scratch.buffer.size() < n) scratch.buffer.resize(n);
    scratch.missing.clear();
    const auto [sorted, finite] =
        sortFiniteKeys(values, n, scratch.keys.data(), scratch.buffer.data(), scratch.missing);
    for (std::uint64_t k = 0; k < finite; ++k) {
        const std::uint32_t i = entryIndex(sorted[k]);
        float value = valueOfKey(entryKey(sorted[k]));
        if (value == 0.0f) value = values[i];  // which zero it was
        out[k] = {value, i};
    }
    std::uint64_t k = finite;
    for (const std::uint32_t i : scratch.missing) out[k++] = {values[i], i};
    return finite;
}

SortedSampleOrder sortSamplesByFeature(const arma::Row<float>& values) {
    const std::uint64_t n = values.n_elem;
    std::vector<unsigned long long> missing;
    SortedSampleOrder result;
    result.order.set_size(n);
    std::uint64_t k = 0;

    if (n <= std::numeric_limits<std::uint32_t>::max()) {
        // Both arrays are written before they are read.
        const auto keys = std::make_unique_for_overwrite<std::uint64_t[]>(n);
        const auto buffer = std::make_unique_for_overwrite<std::uint64_t[]>(n);
        const auto [sorted, finite] = sortFiniteKeys(values.memptr(), n, keys.get(), buffer.get(), missing);
        result.finiteCount = finite;
        for (; k < finite; ++k) result.order[k] = entryIndex(sorted[k]);
    } else {
        // Each index travels with its value, so that the sort compares without a random read per
        // comparison; ties by index, as the radix sort leaves them.
        struct Keyed {
            float value;
            unsigned long long index;
        };
        std::vector<Keyed> finite;
        finite.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            if (std::isfinite(values[i])) {
                finite.push_back({values[i], i});
            } else {
                missing.push_back(i);
            }
        }
        // Only finite values are sorted, where this is plain less-than; the NaN-last order keeps
        // it a strict weak order even so.
        std::sort(finite.begin(), finite.end(), [](const Keyed& a, const Keyed& b) {
            return NanLastLess{}(a.value, b.value) || (!NanLastLess{}(b.value, a.value) && a.index < b.index);
        });
        result.finiteCount = finite.size();
        for (const Keyed& entry : finite) result.order[k++] = entry.index;
    }
    for (unsigned long long index : missing) result.order[k++] = index;
    return result;
}

arma::Row<float> weightsInSampleOrder(const arma::Col<unsigned long long>& order, const arma::Row<float>& weights) {
    if (weights.is_empty()) return arma::Row<float>(order.n_elem, arma::fill::ones);
    arma::Row<float> sorted(order.n_elem, arma::fill::none);  // every entry is written below
    for (arma::uword k = 0; k < order.n_elem; ++k) {
        const unsigned long long index = order[k];
        if (index >= weights.n_elem)
            throw std::invalid_argument("sample_weights index out of range for training sample order");
        sorted[k] = weights[index];
    }
    return sorted;
}

}  // namespace mrv
