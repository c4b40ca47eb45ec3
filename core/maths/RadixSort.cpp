#include "core/maths/RadixSort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mrv {

namespace {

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

}  // namespace

// Sorts entries, which come in index order, by key: stable counting passes of 11, 11 and 10
// bits, so equal values keep their index order. A fit sorts every continuous feature once.
// Many entries are first spread by the key's top 10 bits, one pass through memory, and each
// bucket then sorted by the other 22 within the caches, where three passes over the whole array
// would each miss on almost every write. Both give the same order.
std::uint64_t* radixSortByKey(std::uint64_t* entries, std::uint64_t* buffer, std::size_t n) {
    constexpr int kTopShift = 54;
    constexpr std::size_t kBuckets = std::size_t{1} << (64 - kTopShift);
    std::vector<std::size_t> starts;
    if (n > kCachedEntries) {
        starts.assign(kBuckets + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++starts[(entries[i] >> kTopShift) + 1];
    }
    // One bucket for all would be spread for nothing.
    const bool spread = !starts.empty() && std::none_of(starts.begin(), starts.end(), [n](std::size_t c) { return c == n; });
    if (!spread) return lsdSortByKey<3>(entries, buffer, n) ? buffer : entries;
    for (std::size_t d = 1; d <= kBuckets; ++d) starts[d] += starts[d - 1];
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) buffer[next[entries[i] >> kTopShift]++] = entries[i];
    // buffer now holds the buckets in order; each is sorted in place, with the same stretch of
    // entries as scratch, and the whole ends in buffer.
    for (std::size_t b = 0; b < kBuckets; ++b) {
        std::uint64_t* const bucket = buffer + starts[b];
        const std::size_t size = starts[b + 1] - starts[b];
        if (size <= kComparedBucket) {
            // The entries are distinct (their indices differ) and came in index order, which the
            // spreading kept: ascending whole entries is the stable order by key.
            std::sort(bucket, bucket + size);
            continue;
        }
        // The top digit is the bucket's own: the two below it remain.
        std::uint64_t* const scratch = entries + starts[b];
        if (lsdSortByKey<2>(bucket, scratch, size)) std::copy(scratch, scratch + size, bucket);
    }
    return buffer;
}

void radixSortByKey(std::vector<std::uint64_t>& entries) {
    std::vector<std::uint64_t> buffer(entries.size());
    if (radixSortByKey(entries.data(), buffer.data(), entries.size()) == buffer.data()) entries.swap(buffer);
}

}  // namespace mrv
