// Per-bin statistics (per bin, per output, a list of numbers) in flat arrays. A fully
// grown router has about one bin per sample; as nested vectors each bin cost two heap blocks
// and three vector headers, several times the numbers themselves. Every bin of one table
// normally has the same shape (the same number of entries for each output): then the shape is
// kept once. A table whose bins differ keeps an offset per bin and per bin output as well, so
// that any nested value round-trips exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

namespace mrv {

class BinStatsTable {
public:
    using Bin = std::vector<std::vector<double>>;  // per output
    using Nested = std::vector<Bin>;                // per bin

    BinStatsTable() = default;
    // `bins` bins of the same shape, every entry 0: output o has widths[o] entries.
    static BinStatsTable zeros(std::size_t bins, const std::vector<std::uint64_t>& widths);
    // `bins` bins of the same shape whose entries are `values`, bin by bin, output by output;
    // std::invalid_argument when their number is not bins times the widths' sum.
    static BinStatsTable uniform(std::size_t bins, std::vector<std::uint64_t> widths, std::vector<double> values);
    // Implicit, so that a nested value can be assigned as it is.
    BinStatsTable(const Nested& nested);
    BinStatsTable(std::initializer_list<Bin> bins);
    BinStatsTable(const BinStatsTable&) = default;
    BinStatsTable& operator=(const BinStatsTable&) = default;
    // A moved-from table is empty, as a moved-from vector is.
    BinStatsTable(BinStatsTable&& other) noexcept;
    BinStatsTable& operator=(BinStatsTable&& other) noexcept;

    // The number of bins.
    std::size_t size() const { return binCount; }
    bool empty() const { return binCount == 0; }
    // Inline, as the branch search reads every bin's entries through these several times.
    std::size_t outputCount(std::size_t bin) const {
        if (bin >= binCount) throwOutOfRange("BinStatsTable: bin out of range");
        if (binStarts.empty()) return widths.size();
        return binStarts[bin + 1] - binStarts[bin];
    }
    // The entries of output `output` of bin `bin`; both are bounds-checked (std::out_of_range).
    std::span<const double> entries(std::size_t bin, std::size_t output) const {
        if (output >= outputCount(bin)) throwOutOfRange("BinStatsTable: output out of range");
        if (binStarts.empty()) {
            std::size_t rowWidth = 0;
            std::size_t offset = 0;
            for (std::size_t o = 0; o < widths.size(); ++o) {
                if (o < output) offset += widths[o];
                rowWidth += widths[o];
            }
            return {values.data() + bin * rowWidth + offset, widths[output]};
        }
        const std::size_t j = binStarts[bin] + output;
        const std::size_t begin = j == 0 ? 0 : outputEnds[j - 1];
        return {values.data() + begin, outputEnds[j] - begin};
    }
    std::span<double> entries(std::size_t bin, std::size_t output) {
        const std::span<const double> e = std::as_const(*this).entries(bin, output);
        return {values.data() + (e.data() - values.data()), e.size()};
    }

    Bin bin(std::size_t b) const;
    Nested nested() const;

    // Equal when the nested values are equal.
    friend bool operator==(const BinStatsTable& a, const BinStatsTable& b);
    friend bool operator==(const BinStatsTable& a, const Nested& b) { return a == BinStatsTable(b); }

private:
    [[noreturn]] static void throwOutOfRange(const char* what);
    void append(const Nested& nested);
    std::uint64_t binCount = 0;
    // Uniform tables: per output, the entries of every bin.
    std::vector<std::uint64_t> widths;
    // Ragged tables only (empty otherwise): bin b's outputs are outputEnds[binStarts[b] ..
    // binStarts[b + 1]), and output j's entries end at values[outputEnds[j]].
    std::vector<std::uint64_t> binStarts;
    std::vector<std::uint64_t> outputEnds;
    std::vector<double> values;  // bin by bin, output by output
};

}  // namespace mrv
