#include "core/trees/PresortedOrders.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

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
    EntrySortScratch scratch;
    for (std::size_t s = 0; s < slots; ++s) {
        Entry* target = entries.data() + s * n;
        for (std::uint64_t i = 0; i < n; ++i) values[i] = target[i].value;
        root.finiteCounts[s] = static_cast<std::uint32_t>(sortEntriesByValue(values.memptr(), n, target, scratch));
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
    if (children == 2) {
        // A sample's child and its place among the child's samples come from one 16-byte read.
        // The split reads this at random once per entry, and at a million samples it is 250 KB
        // where a 32-bit route per position would be 4 MB.
        twoWay.assign((m + 63) / 64, RankBlock{});
        for (std::uint64_t i = 0; i < m; ++i) {
            if (binToPartition[sampleBins[i]] == 1) twoWay[i / 64].bits |= std::uint64_t{1} << (i % 64);
        }
        countBitsBefore(twoWay.data(), twoWay.size());
        moveSegments(parent, sizes, TwoWayRoute{twoWay.data()});
        return;
    }
    // The narrow route word when the child and the position fit in 32 bits together: the split
    // reads it at random once per entry, so its size is what the caches see.
    unsigned childBits = 1;
    while ((std::uint64_t{1} << childBits) < children) ++childBits;
    if (childBits < 32 && m <= (std::uint64_t{1} << (32 - childBits))) {
        fillRoute(sampleBins, binToPartition, children, m, route32, 32 - childBits);
        moveSegments(parent, sizes, WordRoute<std::uint32_t>{route32.data(), 32 - childBits});
    } else {
        fillRoute(sampleBins, binToPartition, children, m, route64, 32);
        moveSegments(parent, sizes, WordRoute<std::uint64_t>{route64.data(), 32});
    }
}

template <typename Word>
void PresortedOrders::fillRoute(const std::vector<std::uint64_t>& sampleBins,
                                const std::vector<std::uint64_t>& binToPartition, std::uint64_t children,
                                std::uint64_t m, std::vector<Word>& route, unsigned shift) {
    std::vector<std::uint64_t> cursor(children, 0);
    route.resize(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t p = binToPartition[sampleBins[i]];
        route[i] = static_cast<Word>(static_cast<Word>(p) << shift | static_cast<Word>(cursor[p]++));
    }
}

// Entries from .. to - 1 of a segment into the two children, each at its write position, which
// is left behind the last entry written. Cloned for processors with a popcount instruction (the
// build targets any x86-64, where a popcount is a dozen instructions); both write positions stay
// in registers, where through an array each store would wait for the previous entry's update.
[[gnu::target_clones("popcnt", "default")]]
void PresortedOrders::moveTwoWay(const Entry* segment, std::uint64_t from, std::uint64_t to,
                                 TwoWayRoute route, Entry*& first, Entry*& second) {
    Entry* toFirst = first;
    Entry* toSecond = second;
    for (std::uint64_t k = from; k < to; ++k) {
        const Entry e = segment[k];
        const std::uint64_t before = bitsBefore(route.blocks, e.position);
        const std::uint64_t child = route.child(e.position);
        // Chosen by a mask, not a branch: the child is a coin toss the predictor would lose.
        const std::uintptr_t pick = std::uintptr_t{0} - child;
        Entry* target = reinterpret_cast<Entry*>((reinterpret_cast<std::uintptr_t>(toFirst) & ~pick) |
                                                 (reinterpret_cast<std::uintptr_t>(toSecond) & pick));
        const std::uint64_t firstPosition = e.position - before;
        *target = {e.value, static_cast<std::uint32_t>((firstPosition & ~pick) | (before & pick))};
        toFirst += 1 - child;
        toSecond += child;
    }
    first = toFirst;
    second = toSecond;
}

template <typename Route>
void PresortedOrders::moveSegments(const Segment& parent, const std::vector<std::uint64_t>& sizes, Route route) {
    const std::uint64_t m = parent.count;
    const std::uint64_t children = sizes.size();
    // The first child is written in place: the parent's k-th entry of either kind (finite or
    // not) never goes beyond position k, and every entry up to k has been read by then. Only the
    // other children pass through the scratch array and are copied back behind it.
    const std::uint64_t firstSize = sizes[0];
    scratch.resize(m - firstSize);
    std::vector<std::uint64_t> missingCounts(children);
    std::vector<Entry*> finiteTarget(children), missingTarget(children);
    for (std::size_t s = 0; s < rowOfSlot.size(); ++s) {
        Entry* segment = entries.data() + s * n + parent.begin;
        const std::uint64_t finite = parent.finiteCounts[s];
        // The non-finite entries are few; counting them places each child's after its finite ones.
        std::fill(missingCounts.begin(), missingCounts.end(), std::uint64_t{0});
        for (std::uint64_t k = finite; k < m; ++k) ++missingCounts[route.child(segment[k].position)];
        for (std::uint64_t p = 0; p < children; ++p) {
            const std::uint64_t childFinite = sizes[p] - missingCounts[p];
            pending[p].finiteCounts[s] = static_cast<std::uint32_t>(childFinite);
            Entry* first = p == 0 ? segment : scratch.data() + (pending[p].begin - parent.begin - firstSize);
            finiteTarget[p] = first;
            missingTarget[p] = first + childFinite;
        }
        const auto move = [&](std::uint64_t from, std::uint64_t to, std::vector<Entry*>& targets) {
            if constexpr (std::is_same_v<Route, TwoWayRoute>) {
                moveTwoWay(segment, from, to, route, targets[0], targets[1]);
            } else {
                for (std::uint64_t k = from; k < to; ++k) {
                    const Entry e = segment[k];
                    const Routed r = route(e.position);
                    *targets[r.child]++ = {e.value, r.position};
                }
            }
        };
        move(0, finite, finiteTarget);
        move(finite, m, missingTarget);
        if (m > firstSize) std::memcpy(segment + firstSize, scratch.data(), (m - firstSize) * sizeof(Entry));
    }
}

void PresortedOrders::adoptChildren(const std::vector<std::uint64_t>& childIds) {
    if (childIds.size() == pending.size()) {
        for (std::size_t p = 0; p < pending.size(); ++p) segments.insert_or_assign(childIds[p], std::move(pending[p]));
    }
    pending.clear();
}

}  // namespace mrv
