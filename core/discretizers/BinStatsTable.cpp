#include "core/discretizers/BinStatsTable.hpp"

#include <stdexcept>
#include <utility>

namespace mrv {

namespace {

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
    table.values.assign(bins * rowWidth, 0.0);
    table.widths = widths;
    table.binCount = bins;
    return table;
}

BinStatsTable BinStatsTable::uniform(std::size_t bins, std::vector<std::uint64_t> widths, std::vector<double> values) {
    std::size_t rowWidth = 0;
    for (const std::uint64_t width : widths) rowWidth += width;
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
        other.widths.clear();
        other.binStarts.clear();
        other.outputEnds.clear();
        other.values.clear();
    }
    return *this;
}

void BinStatsTable::append(const Nested& nested) {
    binCount = nested.size();
    std::size_t total = 0;
    bool uniform = true;
    for (const Bin& bin : nested) {
        for (const std::vector<double>& output : bin) total += output.size();
        uniform = uniform && sameShape(bin, nested.front());
    }
    values.reserve(total);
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

std::size_t BinStatsTable::outputCount(std::size_t bin) const {
    if (bin >= binCount) throw std::out_of_range("BinStatsTable: bin out of range");
    if (binStarts.empty()) return widths.size();
    return binStarts[bin + 1] - binStarts[bin];
}

std::span<const double> BinStatsTable::entries(std::size_t bin, std::size_t output) const {
    if (output >= outputCount(bin)) throw std::out_of_range("BinStatsTable: output out of range");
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

std::span<double> BinStatsTable::entries(std::size_t bin, std::size_t output) {
    const std::span<const double> e = std::as_const(*this).entries(bin, output);
    return {values.data() + (e.data() - values.data()), e.size()};
}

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
