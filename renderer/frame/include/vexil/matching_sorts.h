#pragma once
// The two sorts of the matching, on storage kept per thread from batch to batch.
//
// sortUniquePairs sorts packed pairs (current << 32 | previous) with a least-significant-digit-first
// radix sort, then drops repeats; a list already in order is not sorted again. Pairs whose halves
// are below 2^16 (as a frame's are) are packed into 32-bit keys of just the bits the halves use and
// sorted by as few digits of up to 11 bits as those need (two for indices below 2048); others by
// bytes, skipping every byte position that is 0 in every value. stableMergeSort sorts
// candidate and key lists, keeping equal elements in their order, with a buffer of half the list and insertion sort for
// runs of up to 32 elements. stableSortByCost gives the merge sort's order for a `cost <` order
// with a radix sort over the costs' bits, in as few digits as the spread of the costs needs.
//
// Threads: any; each thread has its own scratch storage.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vexil {

// Ascending, without repeats.
void sortUniquePairs(std::vector<uint64_t>& values);

inline constexpr uint64_t packPair(uint32_t current, uint32_t previous) { return (uint64_t(current) << 32) | previous; }
inline constexpr uint32_t pairCurrent(uint64_t pair) { return uint32_t(pair >> 32); }
inline constexpr uint32_t pairPrevious(uint64_t pair) { return uint32_t(pair); }

namespace detail {

inline constexpr size_t InsertionSortLimit = 32;

template <typename T, typename Less>
void insertionSort(T* values, size_t count, Less& less) {
    for (size_t i = 1; i < count; i++) {
        T value = values[i];
        size_t j = i;
        // Strictly less: an equal element stays behind the ones before it.
        while (j > 0 && less(value, values[j - 1])) {
            values[j] = values[j - 1];
            j--;
        }
        values[j] = value;
    }
}

template <typename T, typename Less>
void mergeSort(T* values, size_t count, T* buffer, Less& less) {
    if (count <= InsertionSortLimit) {
        insertionSort(values, count, less);
        return;
    }
    const size_t half = count / 2;
    mergeSort(values, half, buffer, less);
    mergeSort(values + half, count - half, buffer, less);
    if (!less(values[half], values[half - 1])) {
        return; // already in order
    }
    // The left half moves to the buffer; the merge writes from the front and never overtakes the
    // right half's next element.
    std::copy(values, values + half, buffer);
    size_t left = 0;
    size_t right = half;
    size_t out = 0;
    while (left < half && right < count) {
        // The left element wins ties: stable.
        if (less(values[right], buffer[left])) {
            values[out++] = values[right++];
        } else {
            values[out++] = buffer[left++];
        }
    }
    while (left < half) {
        values[out++] = buffer[left++];
    }
}

// A least-significant-digit-first radix sort over keys of `keyBits` bits (1 to 32) by as few
// digits of up to 11 bits as they need (three at most): each key is counted as it is made, then
// `sort` moves the elements between two buffers a digit at a time.
class DigitRadixSort {
public:
    static constexpr uint32_t MaxDigitBits = 11;

    explicit DigitRadixSort(uint32_t keyBits)
        : passes((keyBits + MaxDigitBits - 1) / MaxDigitBits), digitBits((keyBits + passes - 1) / passes),
          digitMask((1u << digitBits) - 1) {
        for (uint32_t pass = 0; pass < passes; pass++) {
            std::fill_n(histograms[pass].begin(), digitMask + 1, 0u);
        }
    }

    void count(uint32_t key) {
        for (uint32_t pass = 0; pass < passes; pass++) {
            histograms[pass][(key >> (pass * digitBits)) & digitMask]++;
        }
    }

    // Sorts the `size` elements of `from`, whose keys (`key(element)`) were all counted, with `to`
    // as room for as many; returns the one of the two that holds them sorted.
    template <typename T, typename Key>
    T* sort(T* from, T* to, size_t size, Key key) {
        for (uint32_t pass = 0; pass < passes; pass++) {
            std::array<uint32_t, 1u << MaxDigitBits>& offsets = histograms[pass];
            const uint32_t shift = pass * digitBits;
            uint32_t sum = 0;
            for (uint32_t d = 0; d <= digitMask; d++) {
                const uint32_t bucket = offsets[d];
                offsets[d] = sum;
                sum += bucket;
            }
            for (size_t i = 0; i < size; i++) {
                to[offsets[(key(from[i]) >> shift) & digitMask]++] = from[i];
            }
            std::swap(from, to);
        }
        return from;
    }

private:
    uint32_t passes;
    uint32_t digitBits;
    uint32_t digitMask;
    std::array<std::array<uint32_t, 1u << MaxDigitBits>, 3> histograms;
};

} // namespace detail

// Sorts `values` by `less` (a strict weak order), keeping equal elements in their order.
template <typename T, typename Less>
void stableMergeSort(std::vector<T>& values, Less less) {
    if (values.size() <= detail::InsertionSortLimit) {
        detail::insertionSort(values.data(), values.size(), less);
        return;
    }
    thread_local std::vector<T> buffer;
    buffer.resize(values.size() / 2 + 1);
    detail::mergeSort(values.data(), values.size(), buffer.data(), less);
}

} // namespace Vexil

namespace Vexil {

// Sorts `values` by ascending cost(value) (a float), keeping equal costs in their order: the order
// stableMergeSort gives with `cost(a) < cost(b)`. The costs are turned into unsigned keys of the
// same order (-0 and +0 one key), less the smallest key, and sorted by a least-significant-digit
// first radix sort with as few digits of up to 11 bits as the largest key needs (at most two while
// the costs lie within about half a power of two of each other); a list with a NaN cost, which `<`
// cannot order, takes the merge sort.
template <typename T, typename Cost>
void stableSortByCost(std::vector<T>& values, Cost cost) {
    const auto less = [&cost](const T& a, const T& b) { return cost(a) < cost(b); };
    const size_t count = values.size();
    if (count <= detail::InsertionSortLimit) {
        detail::insertionSort(values.data(), count, less);
        return;
    }
    struct Keyed {
        uint32_t key;
        uint32_t index;
    };
    thread_local std::vector<Keyed> keyed;
    thread_local std::vector<Keyed> scratch;
    thread_local std::vector<T> sorted;
    keyed.resize(count);
    scratch.resize(count);
    uint32_t smallest = UINT32_MAX;
    uint32_t largest = 0;
    for (size_t i = 0; i < count; i++) {
        float c = cost(values[i]);
        if (c != c) {
            stableMergeSort(values, less);
            return;
        }
        if (c == 0.0f) {
            c = 0.0f; // -0 sorts with +0
        }
        const uint32_t bits = std::bit_cast<uint32_t>(c);
        const uint32_t key = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        keyed[i] = {key, uint32_t(i)};
        smallest = std::min(smallest, key);
        largest = std::max(largest, key);
    }
    if (smallest == largest) {
        return; // one cost: already in order
    }
    detail::DigitRadixSort radix(uint32_t(std::bit_width(largest - smallest)));
    for (size_t i = 0; i < count; i++) {
        keyed[i].key -= smallest;
        radix.count(keyed[i].key);
    }
    const Keyed* from = radix.sort(keyed.data(), scratch.data(), count, [](const Keyed& k) { return k.key; });
    sorted.resize(count);
    for (size_t i = 0; i < count; i++) {
        sorted[i] = values[from[i].index];
    }
    values.swap(sorted);
}

} // namespace Vexil
