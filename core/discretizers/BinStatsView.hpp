// Read access to a discretizer's per-bin statistics in either of the forms it keeps them: nested
// vectors (stand-alone discretizers, categorical and pair routers) or one flat table (the
// univariate routers a tree trains, which have about a bin per sample). Borrows what it views.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/discretizers/BinStatsTable.hpp"

namespace mrv {

class BinStatsView {
public:
    using Nested = std::vector<std::vector<std::vector<double>>>;  // per bin, per output

    // Implicit, so that nested statistics are passed as they are.
    BinStatsView(const Nested& nested) : nested_(&nested) {}
    BinStatsView(const BinStatsTable& table) : table_(&table) {}

    // One bin: its outputs' entries. Holds its own copy of the view, so that it may outlive a
    // temporary one.
    class Bin;

    std::size_t size() const { return nested_ != nullptr ? nested_->size() : table_->size(); }
    bool empty() const { return size() == 0; }
    // Nested statistics are read unchecked, as their own indexing reads them; a table checks
    // (std::out_of_range).
    Bin operator[](std::size_t bin) const;
    std::size_t outputCount(std::size_t bin) const {
        return nested_ != nullptr ? (*nested_)[bin].size() : table_->outputCount(bin);
    }
    std::span<const double> entries(std::size_t bin, std::size_t output) const {
        if (nested_ != nullptr) return (*nested_)[bin][output];
        return table_->entries(bin, output);
    }

    // A table holding the same values.
    BinStatsTable table() const { return nested_ != nullptr ? BinStatsTable(*nested_) : *table_; }

private:
    const Nested* nested_ = nullptr;
    const BinStatsTable* table_ = nullptr;
};

class BinStatsView::Bin {
public:
    std::size_t size() const { return view_.outputCount(bin_); }
    std::span<const double> operator[](std::size_t output) const { return view_.entries(bin_, output); }

private:
    friend class BinStatsView;
    Bin(BinStatsView view, std::size_t bin) : view_(view), bin_(bin) {}
    BinStatsView view_;
    std::size_t bin_;
};

inline BinStatsView::Bin BinStatsView::operator[](std::size_t bin) const { return Bin(*this, bin); }

}  // namespace mrv
