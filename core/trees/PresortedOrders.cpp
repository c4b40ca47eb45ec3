#include "core/trees/PresortedOrders.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/splitters/SampleOrder.hpp"

namespace mrv {

PresortedOrders::PresortedOrders(const arma::Mat<float>& X, const std::vector<FeatureInfo>& features)
    : n(X.n_cols) {
    if (n >= std::numeric_limits<std::uint32_t>::max()) return;
    slotOfRow.assign(X.n_rows, -1);
    for (const FeatureInfo& info : features) {
        if (info.type != FeatureType::Continuous || info.indices.n_elem == 0) continue;
        const std::uint64_t row = info.indices(0);
        if (row >= X.n_rows || slotOfRow[row] >= 0) continue;
        slotOfRow[row] = static_cast<std::int64_t>(rowOfSlot.size());
        rowOfSlot.push_back(row);
    }
    if (rowOfSlot.empty()) return;

    Segment root;
    root.count = n;
    root.finiteCounts.resize(rowOfSlot.size());
    const std::size_t slots = rowOfSlot.size();
    entries.resize(slots * n);
    // X keeps a column per sample: one pass over it fills every slot's values, where reading a
    // row alone would stream all of X once per feature.
    for (std::uint64_t i = 0; i < n; ++i) {
        const float* column = X.colptr(i);
        for (std::size_t s = 0; s < slots; ++s) entries[s * n + i].value = column[rowOfSlot[s]];
    }
    arma::Row<float> values(n, arma::fill::none);  // every entry is written below
    for (std::size_t s = 0; s < slots; ++s) {
        Entry* target = entries.data() + s * n;
        for (std::uint64_t i = 0; i < n; ++i) values[i] = target[i].value;
        root.finiteCounts[s] = static_cast<std::uint32_t>(sortEntriesByValue(values.memptr(), n, target));
    }
    segments.emplace(0, std::move(root));
}

void PresortedOrders::enterNode(std::uint64_t id, const arma::uvec& samples) {
    current = nullptr;
    const auto it = segments.find(id);
    if (it != segments.end() && it->second.count == samples.n_elem) current = &it->second;
}

void PresortedOrders::feature(std::uint64_t row, arma::Col<unsigned long long>& order, std::uint64_t& finiteCount,
                              arma::Row<float>& finiteValues) const {
    if (current == nullptr || !covers(row)) throw std::logic_error("PresortedOrders: no order for this node");
    const std::size_t slot = static_cast<std::size_t>(slotOfRow[row]);
    const std::uint64_t m = current->count;
    const Entry* segment = entries.data() + slot * n + current->begin;
    finiteCount = current->finiteCounts[slot];
    order.set_size(m);
    finiteValues.set_size(finiteCount);
    unsigned long long* positions = order.memptr();
    float* values = finiteValues.memptr();
    for (std::uint64_t k = 0; k < finiteCount; ++k) {
        positions[k] = segment[k].position;
        values[k] = segment[k].value;
    }
    for (std::uint64_t k = finiteCount; k < m; ++k) positions[k] = segment[k].position;
}

void PresortedOrders::split(std::uint64_t id, const arma::uvec& samples, const std::vector<std::uint64_t>& sampleBins,
                            const std::vector<std::uint64_t>& binToPartition, std::uint64_t children) {
    pending.clear();
    current = nullptr;
    const auto it = segments.find(id);
    if (it == segments.end()) return;
    const Segment parent = std::move(it->second);
    segments.erase(it);
    const std::uint64_t m = parent.count;
    if (m != samples.n_elem || sampleBins.size() != m) return;

    std::vector<std::uint64_t> sizes(children, 0);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t p = binToPartition.at(sampleBins[i]);
        if (p >= children) throw std::logic_error("PresortedOrders: partition out of range");
        ++sizes[p];
    }
    pending.resize(children);
    std::uint64_t begin = parent.begin;
    for (std::uint64_t p = 0; p < children; ++p) {
        pending[p].begin = begin;
        pending[p].count = sizes[p];
        pending[p].finiteCounts.resize(rowOfSlot.size());
        begin += sizes[p];
    }
    // The narrow route word when the child and the position fit in 32 bits together: the split
    // reads it at random once per entry, so its size is what the caches see.
    unsigned childBits = 1;
    while ((std::uint64_t{1} << childBits) < children) ++childBits;
    if (childBits < 32 && m <= (std::uint64_t{1} << (32 - childBits))) {
        partition(parent, sampleBins, binToPartition, sizes, route32, 32 - childBits);
    } else {
        partition(parent, sampleBins, binToPartition, sizes, route64, 32);
    }
}

template <typename Word>
void PresortedOrders::partition(const Segment& parent, const std::vector<std::uint64_t>& sampleBins,
                                const std::vector<std::uint64_t>& binToPartition,
                                const std::vector<std::uint64_t>& sizes, std::vector<Word>& route, unsigned shift) {
    const std::uint64_t m = parent.count;
    const std::uint64_t children = sizes.size();
    const Word positionMask = (Word{1} << shift) - 1;
    std::vector<std::uint64_t> cursor(children, 0);
    route.resize(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t p = binToPartition[sampleBins[i]];
        route[i] = static_cast<Word>(static_cast<Word>(p) << shift | static_cast<Word>(cursor[p]++));
    }

    scratch.resize(m);
    std::vector<std::uint64_t> finiteCursor(children), missingCursor(children);
    for (std::size_t s = 0; s < rowOfSlot.size(); ++s) {
        Entry* segment = entries.data() + s * n + parent.begin;
        const std::uint64_t finite = parent.finiteCounts[s];
        // The non-finite entries are few; counting them places each child's after its finite ones.
        std::fill(missingCursor.begin(), missingCursor.end(), std::uint64_t{0});
        for (std::uint64_t k = finite; k < m; ++k) ++missingCursor[route[segment[k].position] >> shift];
        for (std::uint64_t p = 0; p < children; ++p) {
            const std::uint64_t start = pending[p].begin - parent.begin;
            const std::uint64_t childFinite = sizes[p] - missingCursor[p];
            pending[p].finiteCounts[s] = static_cast<std::uint32_t>(childFinite);
            finiteCursor[p] = start;
            missingCursor[p] = start + childFinite;
        }
        const auto move = [&](std::uint64_t from, std::uint64_t to, std::vector<std::uint64_t>& cursors) {
            for (std::uint64_t k = from; k < to; ++k) {
                const Entry e = segment[k];
                const Word r = route[e.position];
                scratch[cursors[r >> shift]++] = {e.value, static_cast<std::uint32_t>(r & positionMask)};
            }
        };
        move(0, finite, finiteCursor);
        move(finite, m, missingCursor);
        std::memcpy(segment, scratch.data(), m * sizeof(Entry));
    }
}

void PresortedOrders::adoptChildren(const std::vector<std::uint64_t>& childIds) {
    if (childIds.size() == pending.size()) {
        for (std::size_t p = 0; p < pending.size(); ++p) segments.insert_or_assign(childIds[p], std::move(pending[p]));
    }
    pending.clear();
}

}  // namespace mrv
