#pragma once
// The two sorts of the matching, on storage kept per thread from batch to batch.
//
// sortUniquePairs sorts packed pairs (current << 32 | previous) with a least-significant-byte-first
// radix sort, skipping every byte position that is 0 in every value (the pairs of a frame use a few
// low bytes of each half), then drops repeats. stableMergeSort sorts candidate and key lists,
// keeping equal elements in their order, with a buffer of half the list and insertion sort for
// runs of up to 32 elements.
//
// Threads: any; each thread has its own scratch storage.

#include <algorithm>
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
