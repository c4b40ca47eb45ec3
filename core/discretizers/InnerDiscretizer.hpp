// The per-bin outputs every discretizer fills when it trains. Concrete discretizers derive from
// it virtually, so that the training interface and the concrete class share one copy.
//
// Bin layout: bins are the discretizer's leaves in its own order; univariate and categorical
// discretizers append the missing-value bin after them, so their per-bin vectors have
// leafCount + 1 entries. The member order is a binary contract between extension modules built
// from these headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/discretizers/BinStatsTable.hpp"
#include "core/discretizers/BinStatsView.hpp"
#include "core/discretizers/InnerDiscretizerBase.hpp"

namespace mrv {

template <typename StatsEntry>
class InnerDiscretizer : public InnerDiscretizerBase {
public:
    InnerDiscretizer() = default;
    InnerDiscretizer(const InnerDiscretizer&) = default;
    InnerDiscretizer(InnerDiscretizer&&) = default;
    // No move assignment on purpose: every concrete class reaches this virtual base along two
    // paths, and an implicit move assignment may assign it once per path; a second move would
    // take the already emptied outputs. Copy assignment is safe to repeat.
    InnerDiscretizer& operator=(const InnerDiscretizer&) = default;

    std::uint64_t numLeaves() const override { return leafCount; }
    bool isTrained() const override { return trained == 1; }

    const std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() const override {
        requireTrained();
        return inSampleDiscretizations;
    }
    std::vector<std::vector<std::uint64_t>>& getInSampleDiscretizations() override {
        requireTrained();
        return inSampleDiscretizations;
    }
    const std::vector<std::uint64_t>& getLeafNodeSampleCounts() const override {
        requireTrained();
        return leafNodeSampleCounts;
    }
    std::vector<std::uint64_t>& getLeafNodeSampleCounts() override {
        requireTrained();
        return leafNodeSampleCounts;
    }
    const std::vector<double>& getLeafNodeWeights() const override {
        requireTrained();
        return leafNodeWeights;
    }
    std::vector<double>& getLeafNodeWeights() override {
        requireTrained();
        return leafNodeWeights;
    }

    std::int32_t trained = 0;
    // Per bin: the training sample indices (columns of X) that fell in it.
    std::vector<std::vector<std::uint64_t>> inSampleDiscretizations;
    std::vector<std::uint64_t> leafNodeSampleCounts;
    std::vector<double> leafNodeWeights;
    // Per bin, per output: a class-weight histogram, or {Σw·y, Σw·y²} for squared error.
    std::vector<std::vector<StatsEntry>> leafNodeStats;
    // May be overwritten from Python, so nothing derives a bin index from it.
    std::uint64_t leafCount = 0;
    // The routers a tree trains keep their per-bin sample lists in one array instead, and
    // inSampleDiscretizations stays empty: bin b's samples are
    // flatBinSamples[flatBinStarts[b] .. flatBinStarts[b + 1]). A grown-out router has about a
    // bin per sample, and a list per bin cost several times its one sample.
    std::vector<std::uint64_t> flatBinStarts;
    std::vector<std::uint64_t> flatBinSamples;
    // Likewise their per-bin statistics, when every bin has one shape: leafNodeStats then stays
    // empty and this table holds them.
    BinStatsTable flatLeafNodeStats;

    // The per-bin statistics, in whichever form they are kept.
    BinStatsView binStats() const {
        return flatLeafNodeStats.empty() ? BinStatsView(leafNodeStats) : BinStatsView(flatLeafNodeStats);
    }

    // The number of per-bin sample lists, in whichever form they are kept.
    std::size_t binListCount() const {
        return flatBinStarts.empty() ? inSampleDiscretizations.size() : flatBinStarts.size() - 1;
    }
    // The same, refusing an untrained discretizer as the accessors do.
    std::size_t trainedBinListCount() const {
        requireTrained();
        return binListCount();
    }
    // The samples of bin b; std::out_of_range for b >= binListCount().
    std::span<const std::uint64_t> binList(std::size_t b) const {
        if (flatBinStarts.empty()) return inSampleDiscretizations.at(b);
        if (b + 1 >= flatBinStarts.size()) throw std::out_of_range("binList: bin index out of range");
        return {flatBinSamples.data() + flatBinStarts[b], flatBinSamples.data() + flatBinStarts[b + 1]};
    }

protected:
    void requireTrained() const {
        if (trained != 1) {
            throwDiscretizerNotTrained();
        }
    }
};

extern template class InnerDiscretizer<std::vector<double>>;

}  // namespace mrv
