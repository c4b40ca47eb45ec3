// Stable radix sort of 32-bit keys that carry a 32-bit index: the one sort of a fit's features,
// and of the target runs the absolute-error structures order, where a comparison sort of
// indirect keys would cost several times as much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mrv {

// The bits of a float that is not NaN as an unsigned key in the same order (−infinity lowest);
// −0 and +0, equal as floats, share a key.
inline std::uint32_t orderedBits(float value) {
    if (value == 0.0f) value = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// An entry of the sort: key in the high 32 bits, index in the low 32.
inline std::uint64_t keyedEntry(std::uint32_t key, std::uint32_t index) {
    return std::uint64_t{key} << 32 | index;
}
inline std::uint32_t entryKey(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
inline std::uint32_t entryIndex(std::uint64_t entry) { return static_cast<std::uint32_t>(entry & 0xFFFFFFFFu); }

// From about this many entries the radix sort beats a comparison sort; below it, clearing the
// digit histograms costs more than the comparisons.
inline constexpr std::size_t kRadixSortPaysFrom = 256;

// Sorts entries that come in index order by key; equal keys keep their index order.
void radixSortByKey(std::vector<std::uint64_t>& entries);
// The same over entries[0, n), with buffer (room for n) as scratch; returns whichever of the two
// holds the sorted entries. For a caller that sorts many arrays with the same storage.
std::uint64_t* radixSortByKey(std::uint64_t* entries, std::uint64_t* buffer, std::size_t n);

}  // namespace mrv
