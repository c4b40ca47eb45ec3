/*
 * Holds per-bin, per-output statistic vectors flattened into one values array, in bin order and
 * then output order. When every bin has the same shape, widths alone gives each output's length
 * and binStarts and outputEnds stay empty. Otherwise outputEnds holds the end offset in values of
 * each output in turn, and binStarts holds, per bin, the index of its first output in outputEnds.
 * bin and nested read the table back through outputCount and entries.
 */
#include "core/discretizers/BinStatsTable.hpp"

#include <stdexcept>
#include <utility>

namespace mrv {

namespace {

// Two bins match when they have the same number of outputs and output o has the same length in
// both; the values themselves are not compared.
bool sameShape(const BinStatsTable::Bin& a, const BinStatsTable::Bin& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t o = 0; o < a.size(); ++o) {
        if (a[o].size() != b[o].size()) return false;
    }
    return true;
}

}  // namespace

BinStatsTable::BinStatsTable(const Nested& nested) { append(nested); }

BinStatsTable BinStatsTable::zeros(std::size_t bins, const std::vector<std::uint64_t>& widths) {
    BinStatsTable table;
    std::size_t rowWidth = 0;
    for (const std::uint64_t width : widths) rowWidth += width;
    // With 3 bins and widths {2, 1}, a row is 3 doubles and values holds 9 zeros, always in the
    // uniform layout.
    table.values.assign(bins * rowWidth, 0.0);
    table.widths = widths;
    table.binCount = bins;
    return table;
}

BinStatsTable BinStatsTable::uniform(std::size_t bins, std::vector<std::uint64_t> widths, std::vector<double> values) {
    std::size_t rowWidth = 0;
    for (const std::uint64_t width : widths) rowWidth += width;
    // For 2 bins with widths {2, 1}, values must hold exactly 6 numbers; any other count throws
    // before the table takes the vectors.
    if (values.size() != bins * rowWidth) throw std::invalid_argument("BinStatsTable: values do not fill the bins");
    BinStatsTable table;
    table.values = std::move(values);
    table.widths = std::move(widths);
    table.binCount = bins;
    return table;
}

BinStatsTable::BinStatsTable(std::initializer_list<Bin> bins) { append(Nested(bins)); }

BinStatsTable::BinStatsTable(BinStatsTable&& other) noexcept
    : binCount(std::exchange(other.binCount, 0)),
      widths(std::move(other.widths)),
      binStarts(std::move(other.binStarts)),
      outputEnds(std::move(other.outputEnds)),
      values(std::move(other.values)) {}

BinStatsTable& BinStatsTable::operator=(BinStatsTable&& other) noexcept {
    if (this != &other) {
        binCount = std::exchange(other.binCount, 0);
        widths = std::move(other.widths);
        binStarts = std::move(other.binStarts);
        outputEnds = std::move(other.outputEnds);
        values = std::move(other.values);
        // A move-assigned vector is only left valid, not necessarily empty, so these clears make
        // the source an empty table that matches its binCount of 0.
        other.widths.clear();
        other.binStarts.clear();
        other.outputEnds.clear();
        other.values.clear();
    }
    return *this;
}

// Called by the constructors on a fresh table. Example: bins {{1,2},{3}} and {{4},{5,6}} differ in
// shape, so values becomes 1 to 6, outputEnds becomes [2, 3, 4, 6] and binStarts becomes [0, 2,
// 4]. Had the second bin been {{4,5},{6}}, widths would be [2, 1] and both index arrays would stay
// empty.
void BinStatsTable::append(const Nested& nested) {
    binCount = nested.size();
    std::size_t total = 0;
    bool uniform = true;
    for (const Bin& bin : nested) {
        for (const std::vector<double>& output : bin) total += output.size();
        uniform = uniform && sameShape(bin, nested.front());
    }
    values.reserve(total);
    // An empty nested counts as uniform but records no widths, giving a table with no bins.
    if (uniform && !nested.empty()) {
        for (const std::vector<double>& output : nested.front()) widths.push_back(output.size());
    }
    if (!uniform) {
        binStarts.reserve(nested.size() + 1);
        binStarts.push_back(0);
    }
    for (const Bin& bin : nested) {
        for (const std::vector<double>& output : bin) {
            values.insert(values.end(), output.begin(), output.end());
            if (!uniform) outputEnds.push_back(values.size());
        }
        if (!uniform) binStarts.push_back(outputEnds.size());
    }
}

void BinStatsTable::throwOutOfRange(const char* what) { throw std::out_of_range(what); }

BinStatsTable::Bin BinStatsTable::bin(std::size_t b) const {
    Bin result(outputCount(b));
    for (std::size_t o = 0; o < result.size(); ++o) {
        const std::span<const double> e = entries(b, o);
        result[o].assign(e.begin(), e.end());
    }
    return result;
}

BinStatsTable::Nested BinStatsTable::nested() const {
    Nested result;
    result.reserve(binCount);
    for (std::size_t b = 0; b < binCount; ++b) result.push_back(bin(b));
    return result;
}

bool operator==(const BinStatsTable& a, const BinStatsTable& b) {
    // Whether a table is uniform follows from its nested value, so equal values have equal
    // arrays.
    return a.binCount == b.binCount && a.widths == b.widths && a.binStarts == b.binStarts &&
           a.outputEnds == b.outputEnds && a.values == b.values;
}

}  // namespace mrv
