// Each continuous feature sorted once per fit. Every open node owns one segment of each
// feature's order, and a split partitions its segments stably into its children's, so that a
// node's order is the one a stable sort of its own samples would give, without that sort.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/Arma.hpp"
#include "core/discretizers/FeatureInfo.hpp"
#include "core/maths/RankBits.hpp"
#include "core/splitters/SampleOrder.hpp"

namespace mrv {

class PresortedOrders {
public:
    // Sorts every row of X that a continuous feature reads first; the root is node 0 with every
    // sample. With more samples than 32-bit positions hold nothing is sorted and covers() is
    // false.
    PresortedOrders(const arma::Mat<float>& X, const std::vector<FeatureInfo>& features);

    bool covers(std::uint64_t row) const { return row < slotOfRow.size() && slotOfRow[row] >= 0; }

    // Makes node `id` (with these samples, in ascending index order) the one feature() reads.
    void enterNode(std::uint64_t id, const arma::uvec& samples);
    // Whether enterNode found the node's segments.
    bool entered() const { return current != nullptr; }
    // The entered node's order of a covered row: positions among its samples, finite values
    // ascending (ties by position) then the non-finite ones by position, and the finite values in
    // that order. The outputs are resized, so buffers are reused across calls.
    void feature(std::uint64_t row, arma::Col<unsigned long long>& order, std::uint64_t& finiteCount,
                 arma::Row<float>& finiteValues) const;

    // Partitions node `id`'s segments into `children` child segments, child p taking the samples
    // whose bin binToPartition sends to p, in the order of the node's. The children become nodes
    // once adoptChildren names them; the node itself is released.
    void split(std::uint64_t id, const arma::uvec& samples, const std::vector<std::uint64_t>& sampleBins,
               const std::vector<std::uint64_t>& binToPartition, std::uint64_t children);
    void adoptChildren(const std::vector<std::uint64_t>& childIds);
    // A node that will not be split gives up its segment.
    void release(std::uint64_t id) { segments.erase(id); }

private:
    // A sample's value travels with its position among the node's samples, so that a node reads
    // its order and values straight, and a split renumbers positions for the children.
    using Entry = SortedEntry;
    struct Segment {
        std::uint64_t begin = 0;
        std::uint64_t count = 0;
        std::vector<std::uint32_t> finiteCounts;  // per slot
    };

    std::uint64_t n = 0;
    std::vector<std::int64_t> slotOfRow;  // per row of X, -1 when not sorted
    std::vector<std::uint64_t> rowOfSlot;
    std::vector<Entry> entries;           // slot s: entries[s * n ..]
    std::unordered_map<std::uint64_t, Segment> segments;
    std::vector<Segment> pending;         // the last split's children, by partition
    const Segment* current = nullptr;
    // Where a parent position goes: its child and its position among the child's samples.
    struct Routed {
        std::uint64_t child;
        std::uint32_t position;
    };
    // Any number of children: per parent position, its child above bit `shift` and its position
    // within that child below it.
    template <typename Word>
    struct WordRoute {
        const Word* route;
        unsigned shift;
        std::uint64_t child(std::uint64_t position) const { return route[position] >> shift; }
        Routed operator()(std::uint64_t position) const {
            const Word r = route[position];
            return {static_cast<std::uint64_t>(r >> shift),
                    static_cast<std::uint32_t>(r & ((Word{1} << shift) - 1))};
        }
    };
    // Two children: a bit per parent position, set for the second child; a position's place in
    // its child is the number of positions before it there.
    struct TwoWayRoute {
        const RankBlock* blocks;
        std::uint64_t child(std::uint64_t position) const {
            return (blocks[position / 64].bits >> (position % 64)) & 1;
        }
    };
    static void moveTwoWay(const Entry* segment, std::uint64_t from, std::uint64_t to, TwoWayRoute route,
                           Entry*& first, Entry*& second);
    template <typename Word>
    static void fillRoute(const std::vector<std::uint64_t>& sampleBins,
                          const std::vector<std::uint64_t>& binToPartition, std::uint64_t children, std::uint64_t m,
                          std::vector<Word>& route, unsigned shift);
    // Moves every segment of `parent` into the pending children, each stably.
    template <typename Route>
    void moveSegments(const Segment& parent, const std::vector<std::uint64_t>& sizes, Route route);

    std::vector<std::uint32_t> route32;
    std::vector<std::uint64_t> route64;
    std::vector<RankBlock> twoWay;
    std::vector<Entry> scratch;
};

}  // namespace mrv
