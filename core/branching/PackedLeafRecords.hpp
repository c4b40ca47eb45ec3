// Leaf data of the aggregation assignments laid out for coordinate descent, which visits the
// leaves in random order: one leaf's weight, sample count and statistics share one fixed-stride
// record (one cache line for up to six statistics), so a visit costs one miss, and the next
// visits' records can be prefetched.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/discretizers/BinStatsView.hpp"

namespace mrv::leaf_aggregate {

class PackedLeafRecords {
public:
    // Builds the records when every leaf has at least numOutputs vectors and output o has the
    // same length in every leaf; returns false (and builds nothing) otherwise. The values are
    // copied: the records do not follow later changes of the caller's vectors.
    bool build(BinStatsView leafStats, const std::vector<double>& leafWeights,
               const std::vector<std::uint64_t>& leafSampleCounts, std::size_t numOutputs) {
        const std::size_t n = leafStats.size();
        if (n == 0 || leafStats.outputCount(0) < numOutputs) return false;
        std::vector<std::size_t> lengths(numOutputs);
        std::size_t width = 0;
        for (std::size_t o = 0; o < numOutputs; ++o) {
            lengths[o] = leafStats.entries(0, o).size();
            width += lengths[o];
        }
        // Strides of 4 or a multiple of 8 doubles keep 64-byte aligned records from straddling
        // a line boundary more than their size requires.
        const std::size_t used = kHeader + width;
        const std::size_t stride = used <= 4 ? 4 : (used + 7) / 8 * 8;

        // The shape is checked as the leaves are copied: one pass over leaves that lie apart.
        std::vector<double> storage(n * stride + kAlignSlack, 0.0);
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        const std::size_t offset = ((kLineBytes - address % kLineBytes) % kLineBytes) / sizeof(double);
        for (std::size_t b = 0; b < n; ++b) {
            if (leafStats.outputCount(b) < numOutputs) return false;
            double* record = storage.data() + offset + b * stride;
            record[0] = leafWeights[b];
            record[1] = std::bit_cast<double>(leafSampleCounts[b]);
            double* values = record + kHeader;
            for (std::size_t o = 0; o < numOutputs; ++o) {
                const std::span<const double> output = leafStats.entries(b, o);
                if (output.size() != lengths[o]) return false;
                values = copyValues(output, values);
            }
        }
        storage_ = std::move(storage);
        offset_ = offset;
        stride_ = stride;
        width_ = width;
        lengths_ = std::move(lengths);
        return true;
    }

    const double* record(std::uint64_t leaf) const { return storage_.data() + offset_ + leaf * stride_; }
    static double weight(const double* record) { return record[0]; }
    static std::uint64_t sampleCount(const double* record) { return std::bit_cast<std::uint64_t>(record[1]); }
    static const double* values(const double* record) { return record + kHeader; }
    std::size_t stride() const { return stride_; }

    // Per output, the length of its statistics vector in every leaf.
    const std::vector<std::size_t>& lengths() const { return lengths_; }
    // The number of statistics per leaf (all outputs).
    std::size_t width() const { return width_; }

private:
    static constexpr std::size_t kHeader = 2;  // weight, sample count
    static constexpr std::size_t kLineBytes = 64;
    static constexpr std::size_t kAlignSlack = kLineBytes / sizeof(double) - 1;

    // A pair, the statistics of one output's variance, by two stores: a copy of a length known
    // only at run time is a library call, for as many leaves as there are samples.
    static double* copyValues(std::span<const double> from, double* to) {
        if (from.size() == 2) {
            to[0] = from[0];
            to[1] = from[1];
            return to + 2;
        }
        return std::copy(from.begin(), from.end(), to);
    }

    std::vector<double> storage_;
    std::size_t offset_ = 0;  // first element of storage_ on a line boundary
    std::size_t stride_ = 0;
    std::size_t width_ = 0;
    std::vector<std::size_t> lengths_;
};

inline bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace mrv::leaf_aggregate
