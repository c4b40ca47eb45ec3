// The slot of the leaf interval that starts at each sorted position of a growth, or none. A
// growth under a leaf budget keeps it in pages made on the first leaf that starts in them: a tree
// of a few leaves over a million samples touches a few pages, where one entry per position cost
// every router of every node a fill and two scans of eight bytes per sample. A growth without a
// budget, which may end with a leaf per sample, keeps one entry per position in one array: pages
// of it, made and freed one by one, stayed in the heap and raised the fit's resident peak.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mrv {

class SlotByStart {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Forgets every slot; room for starts 0 .. positions - 1, more as later starts need it, in
    // pages or in one array.
    void reset(std::uint64_t positions, bool paged) {
        release();
        paged_ = paged;
        if (paged) {
            pages_.resize(static_cast<std::size_t>((positions + kPageMask) >> kPageBits));
        } else {
            whole_.assign(static_cast<std::size_t>(positions), kNone);
        }
    }

    // The slot of the leaf that starts at `start` (kNone: none), to read or to set. The reference
    // lasts until the next call.
    std::size_t& operator[](std::uint64_t start) {
        if (!paged_) {
            if (start >= whole_.size()) whole_.resize(static_cast<std::size_t>(start) + 1, kNone);
            return whole_[start];
        }
        const auto page = static_cast<std::size_t>(start >> kPageBits);
        if (page >= pages_.size()) pages_.resize(page + 1);
        std::unique_ptr<std::size_t[]>& entries = pages_[page];
        if (entries == nullptr) {
            entries = std::make_unique_for_overwrite<std::size_t[]>(kPageSize);
            std::fill(entries.get(), entries.get() + kPageSize, kNone);
        }
        return entries[start & kPageMask];
    }

    // Calls f(slot) for every start that has one, in ascending order of start.
    template <typename F>
    void forEach(F&& f) const {
        for (const std::size_t slot : whole_)
            if (slot != kNone) f(slot);
        for (const std::unique_ptr<std::size_t[]>& entries : pages_) {
            if (entries == nullptr) continue;
            for (std::size_t i = 0; i < kPageSize; ++i)
                if (entries[i] != kNone) f(entries[i]);
        }
    }

    // The number of starts that have a slot.
    std::size_t count() const {
        std::size_t n = 0;
        for (const std::size_t slot : whole_) n += slot != kNone ? 1 : 0;
        for (const std::unique_ptr<std::size_t[]>& entries : pages_) {
            if (entries == nullptr) continue;
            for (std::size_t i = 0; i < kPageSize; ++i) n += entries[i] != kNone ? 1 : 0;
        }
        return n;
    }

    // Frees every slot.
    void release() {
        std::vector<std::unique_ptr<std::size_t[]>>().swap(pages_);
        std::vector<std::size_t>().swap(whole_);
    }

private:
    static constexpr unsigned kPageBits = 10;  // 8 KiB of slots per page
    static constexpr std::uint64_t kPageSize = std::uint64_t{1} << kPageBits;
    static constexpr std::uint64_t kPageMask = kPageSize - 1;

    bool paged_ = false;
    std::vector<std::unique_ptr<std::size_t[]>> pages_;  // paged: per page its slots, or none yet
    std::vector<std::size_t> whole_;                     // not paged: a slot per position
};

}  // namespace mrv
