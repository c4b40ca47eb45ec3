// A map from an interval (start, end) of sorted positions to one 64-bit value. An interval tree
// grown down to pure bins makes about as many entries as there are samples, so a node per entry
// cost a splitter more in allocation than its sweeps cost in arithmetic. Here the entries live
// in one flat array, chained per start position from a table indexed by start: a start names one
// to a few intervals (the left children of left children), and the growth visits neighbouring
// starts together, so a lookup touches memory the last one touched. An erased entry's slot is
// taken by the next insertion. The start table comes in pages made on the first insertion into
// them: a tree of a few leaves over a million samples touches a few pages, not eight bytes per
// sample, and every splitter of every node makes two tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace mrv {

class IntervalTable {
public:
    // Room for intervals starting at 0 .. positions - 1.
    explicit IntervalTable(std::uint64_t positions = 0)
        : positions_(positions), pages((positions >> kPageBits) + ((positions & kPageMask) != 0 ? 1 : 0)) {}

    // The value stored for (start, end), or nullptr.
    const std::uint64_t* find(std::uint64_t start, std::uint64_t end) const {
        if (start >= positions_) return nullptr;
        const std::uint64_t* page = pages[start >> kPageBits].get();
        if (page == nullptr) return nullptr;
        for (std::uint64_t e = page[start & kPageMask]; e != kNone; e = entries[e].next)
            if (entries[e].end == end) return &entries[e].value;
        return nullptr;
    }

    // Throws std::logic_error for a start outside the positions the table was made for.
    void insertOrAssign(std::uint64_t start, std::uint64_t end, std::uint64_t value) {
        if (start >= positions_) throw std::logic_error("IntervalTable: start outside the sorted positions");
        std::unique_ptr<std::uint64_t[]>& page = pages[start >> kPageBits];
        if (page == nullptr) {
            page = std::make_unique_for_overwrite<std::uint64_t[]>(kPageSize);
            std::fill(page.get(), page.get() + kPageSize, kNone);
        }
        std::uint64_t& first = page[start & kPageMask];
        for (std::uint64_t e = first; e != kNone; e = entries[e].next) {
            if (entries[e].end == end) {
                entries[e].value = value;
                return;
            }
        }
        if (freeSlot != kNone) {
            const std::uint64_t e = freeSlot;
            freeSlot = entries[e].next;
            --freeCount;
            entries[e] = {end, value, first};
            first = e;
            return;
        }
        entries.push_back({end, value, first});
        first = entries.size() - 1;
    }

    // Removes (start, end); returns whether it was there.
    bool erase(std::uint64_t start, std::uint64_t end) {
        if (start >= positions_) return false;
        std::uint64_t* page = pages[start >> kPageBits].get();
        if (page == nullptr) return false;
        std::uint64_t* link = &page[start & kPageMask];
        for (std::uint64_t e = *link; e != kNone; e = *link) {
            if (entries[e].end == end) {
                *link = entries[e].next;
                entries[e].next = freeSlot;
                freeSlot = e;
                ++freeCount;
                return true;
            }
            link = &entries[e].next;
        }
        return false;
    }

    // The number of intervals stored.
    std::size_t size() const { return entries.size() - freeCount; }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    static constexpr unsigned kPageBits = 9;  // 4 KiB of starts per page
    static constexpr std::uint64_t kPageSize = std::uint64_t{1} << kPageBits;
    static constexpr std::uint64_t kPageMask = kPageSize - 1;

    struct Entry {
        std::uint64_t end;
        std::uint64_t value;
        std::uint64_t next;  // the previous entry of the same start, or kNone
    };

    std::uint64_t positions_;
    // Per start its newest entry, or kNone; a missing page holds only kNone.
    std::vector<std::unique_ptr<std::uint64_t[]>> pages;
    std::vector<Entry> entries;
    std::uint64_t freeSlot = kNone;  // the last erased slot; erased slots chain through `next`
    std::size_t freeCount = 0;
};

}  // namespace mrv
