#pragma once
// The workload's map from a matrix's physical address to the transforms made from it (an index
// into modelGroupIndices or projGroupIndices), several per address, in the order they were added.
//
// A frame adds one entry per world transform, and most frames add a new one before every vertex
// load, while look-ups (editing transform groups by address) and walks in address order (the
// dump) are rare. So entries are appended to one flat array, and it is put in address order
// (stable, so equal addresses keep the order they were added in) only when it is read and an
// entry arrived out of order since. Reading sorts in place; like the rest of the workload it
// belongs to one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vexil {

class MatrixAddressMap {
public:
    using value_type = std::pair<uint32_t, uint32_t>; // address, transform index
    using const_iterator = std::vector<value_type>::const_iterator;

    // Inline wherever it is called: a frame adds an entry before most vertex loads.
    [[gnu::always_inline]] void emplace(uint32_t address, uint32_t index) {
        if (!entries.empty() && address < entries.back().first) {
            ordered = false;
        }
        entries.emplace_back(address, index);
    }
    void insert(const value_type& entry) { emplace(entry.first, entry.second); }
    // Empties the map and keeps its storage.
    void clear() {
        entries.clear();
        ordered = true;
    }
    bool empty() const { return entries.empty(); }
    size_t size() const { return entries.size(); }

    // In address order, equal addresses in the order they were added.
    const_iterator begin() const {
        order();
        return entries.cbegin();
    }
    const_iterator end() const {
        order();
        return entries.cend();
    }
    // The entries of one address, in the order they were added.
    std::pair<const_iterator, const_iterator> equal_range(uint32_t address) const {
        order();
        const auto byAddress = [](const value_type& entry, uint32_t key) { return entry.first < key; };
        const const_iterator first = std::lower_bound(entries.cbegin(), entries.cend(), address, byAddress);
        const_iterator last = first;
        while (last != entries.cend() && last->first == address) {
            ++last;
        }
        return {first, last};
    }

private:
    void order() const {
        if (!ordered) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const value_type& a, const value_type& b) { return a.first < b.first; });
            ordered = true;
        }
    }

    // Mutable: putting the entries in order changes nothing a reader sees.
    mutable std::vector<value_type> entries;
    mutable bool ordered = true;
};

} // namespace Vexil
