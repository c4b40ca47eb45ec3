#include "core/splitters/SampleOrder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/maths/FloatOrder.hpp"

namespace mrv {

namespace {

// The bits of a finite float as an unsigned key in the same order; −0 and +0, equal as floats,
// share a key.
std::uint32_t orderedBits(float value) {
    if (value == 0.0f) value = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// Sorts entries[0, n) (key in the high 32 bits, sample index in the low 32) by the lowest
// `Digits` digits of the key (of 11, 11 and 10 bits), into entries or buffer (true: buffer; it
// holds n): stable counting passes, so equal values keep their order. A pass whose digit is the
// same everywhere would only copy: it is skipped.
template <int Digits>
bool lsdSortByKey(std::uint64_t* entries, std::uint64_t* buffer, std::size_t n) {
    constexpr int kShifts[3] = {32, 43, 54};
    constexpr std::size_t kSlots = (std::size_t{1} << 11) + 1;
    // One read counts every digit; each pass then only moves.
    std::array<std::array<std::size_t, kSlots>, Digits> histograms{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t e = entries[i];
        for (int pass = 0; pass < Digits; ++pass) ++histograms[pass][((e >> kShifts[pass]) & 0x7FF) + 1];
    }
    bool inBuffer = false;
    for (int pass = 0; pass < Digits; ++pass) {
        const int shift = kShifts[pass];
        std::size_t* const counts = histograms[pass].data();
        if (std::any_of(counts, counts + kSlots, [&](std::size_t c) { return c == n; })) continue;
        for (std::size_t d = 1; d < kSlots; ++d) counts[d] += counts[d - 1];
        std::uint64_t* const from = inBuffer ? buffer : entries;
        std::uint64_t* const to = inBuffer ? entries : buffer;
        for (std::size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 0x7FF]++] = from[i];
        inBuffer = !inBuffer;
    }
    return inBuffer;
}

// Entries up to this many (16 bytes each with the buffer) sort within the caches by digits alone.
constexpr std::size_t kCachedEntries = std::size_t{1} << 17;
// Below this, a bucket is sorted by comparison: it costs less than clearing two histograms.
constexpr std::size_t kComparedBucket = 128;

// Sorts entries, which come in index order, by key: stable counting passes of 11, 11 and 10
// bits, so equal values keep their index order. A fit sorts every continuous feature once.
// Many entries are first spread by the key's top 10 bits, one pass through memory, and each
// bucket then sorted by the other 22 within the caches, where three passes over the whole array
// would each miss on almost every write. Both give the same order.
void radixSortByKey(std::vector<std::uint64_t>& entries) {
    const std::size_t n = entries.size();
    constexpr int kTopShift = 54;
    constexpr std::size_t kBuckets = std::size_t{1} << (64 - kTopShift);
    std::vector<std::size_t> starts;
    if (n > kCachedEntries) {
        starts.assign(kBuckets + 1, 0);
        for (const std::uint64_t e : entries) ++starts[(e >> kTopShift) + 1];
    }
    // One bucket for all would be spread for nothing.
    const bool spread = !starts.empty() && std::none_of(starts.begin(), starts.end(), [n](std::size_t c) { return c == n; });
    std::vector<std::uint64_t> buffer(n);
    if (!spread) {
        if (lsdSortByKey<3>(entries.data(), buffer.data(), n)) entries.swap(buffer);
        return;
    }
    for (std::size_t d = 1; d <= kBuckets; ++d) starts[d] += starts[d - 1];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const std::uint64_t e : entries) buffer[next[e >> kTopShift]++] = e;
    // buffer now holds the buckets in order; each is sorted in place, with the same stretch of
    // entries as scratch, and the whole ends in buffer.
    for (std::size_t b = 0; b < kBuckets; ++b) {
        std::uint64_t* const bucket = buffer.data() + starts[b];
        const std::size_t size = starts[b + 1] - starts[b];
        if (size <= kComparedBucket) {
            // The entries are distinct (their indices differ) and came in index order, which the
            // spreading kept: ascending whole entries is the stable order by key.
            std::sort(bucket, bucket + size);
            continue;
        }
        // The top digit is the bucket's own: the two below it remain.
        std::uint64_t* const scratch = entries.data() + starts[b];
        if (lsdSortByKey<2>(bucket, scratch, size)) std::copy(scratch, scratch + size, bucket);
    }
    entries.swap(buffer);
}

// orderedBits' inverse, but for −0, whose key is +0's.
float valueOfKey(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? (key & 0x7FFFFFFFu) : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The finite values as sorted keyed entries (key in the high 32 bits, index in the low 32), and
// the indices of the others in index order; n below 2^32.
template <typename Index>
void sortFiniteKeys(const float* values, std::uint64_t n, std::vector<std::uint64_t>& finite,
                    std::vector<Index>& missing) {
    finite.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (std::isfinite(values[i])) {
            finite.push_back(std::uint64_t{orderedBits(values[i])} << 32 | i);
        } else {
            missing.push_back(i);
        }
    }
    radixSortByKey(finite);
}

}  // namespace

std::uint64_t sortEntriesByValue(const float* values, std::uint64_t n, SortedEntry* out) {
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("sortEntriesByValue: more values than 32-bit positions hold");
    std::vector<std::uint64_t> finite;
    std::vector<std::uint64_t> missing;
    sortFiniteKeys(values, n, finite, missing);
    std::uint64_t k = 0;
    for (const std::uint64_t entry : finite) {
        const auto i = static_cast<std::uint32_t>(entry & 0xFFFFFFFFu);
        float value = valueOfKey(static_cast<std::uint32_t>(entry >> 32));
        if (value == 0.0f) value = values[i];  // which zero it was
        out[k++] = {value, i};
    }
    for (const std::uint64_t i : missing) out[k++] = {values[i], static_cast<std::uint32_t>(i)};
    return finite.size();
}

SortedSampleOrder sortSamplesByFeature(const arma::Row<float>& values) {
    const std::uint64_t n = values.n_elem;
    std::vector<unsigned long long> missing;
    SortedSampleOrder result;
    result.order.set_size(n);
    std::uint64_t k = 0;

    if (n <= std::numeric_limits<std::uint32_t>::max()) {
        std::vector<std::uint64_t> finite;
        sortFiniteKeys(values.memptr(), n, finite, missing);
        result.finiteCount = finite.size();
        for (const std::uint64_t entry : finite) result.order[k++] = entry & 0xFFFFFFFFu;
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
