// An ordered map kept as one sorted vector of (key, value) pairs. The interval tree of a
// univariate discretizer ends with about as many leaves as there are samples, all inserted in
// key order once the growth ends; a node-based map spent an allocation per leaf, here there is
// one. Inserting or erasing in the middle costs a shift of the later entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace mrv {

template <typename Key, typename Value>
class SortedVectorMap {
public:
    using value_type = std::pair<Key, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() { entries.clear(); }
    void reserve(std::size_t count) { entries.reserve(count); }
    // Frees the storage too.
    void release() { std::vector<value_type>().swap(entries); }

    const Value* find(const Key& key) const {
        const auto it = lowerBound(key);
        return it != entries.end() && it->first == key ? &it->second : nullptr;
    }

    void insert_or_assign(const Key& key, const Value& value) {
        // Appending in key order, the way the growth fills it, needs no search.
        if (entries.empty() || entries.back().first < key) {
            entries.emplace_back(key, value);
            return;
        }
        const auto it = lowerBound(key);
        if (it != entries.end() && it->first == key) {
            it->second = value;
        } else {
            entries.emplace(it, key, value);
        }
    }

    // Returns the number of entries removed (0 or 1).
    std::size_t erase(const Key& key) {
        const auto it = lowerBound(key);
        if (it == entries.end() || !(it->first == key)) return 0;
        entries.erase(it);
        return 1;
    }

private:
    typename std::vector<value_type>::iterator lowerBound(const Key& key) {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const value_type& entry, const Key& k) { return entry.first < k; });
    }
    typename std::vector<value_type>::const_iterator lowerBound(const Key& key) const {
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const value_type& entry, const Key& k) { return entry.first < k; });
    }

    std::vector<value_type> entries;  // ascending by key, keys unique
};

}  // namespace mrv
