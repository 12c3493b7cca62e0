// The radix sort of the matching's packed pairs.
#include "vexil/matching_sorts.h"

#include <array>

namespace Vexil {

namespace {

// Sorts `count` pairs whose halves are below 2^16: each is packed into a 32-bit key, the current
// index above the `previousBits` bits of the previous one (so the keys have the pairs' order), and
// the keys are sorted by as few passes of up to 11-bit digits as their bits need.
void sortSmallPairs(uint64_t* values, size_t count, uint32_t currentBits, uint32_t previousBits) {
    thread_local std::vector<uint32_t> keys;
    thread_local std::vector<uint32_t> scratch;
    keys.resize(count);
    scratch.resize(count);
    detail::DigitRadixSort radix(currentBits + previousBits);
    for (size_t i = 0; i < count; i++) {
        keys[i] = (pairCurrent(values[i]) << previousBits) | pairPrevious(values[i]);
        radix.count(keys[i]);
    }
    const uint32_t* from = radix.sort(keys.data(), scratch.data(), count, [](uint32_t key) { return key; });
    const uint32_t previousMask = (1u << previousBits) - 1;
    for (size_t i = 0; i < count; i++) {
        values[i] = packPair(from[i] >> previousBits, from[i] & previousMask);
    }
}

} // namespace

void sortUniquePairs(std::vector<uint64_t>& values) {
    const size_t count = values.size();
    // Pairs often come in order already (draws in the order of their matrices).
    if (count > 1 && !std::is_sorted(values.begin(), values.end())) {
        uint64_t anyBits = 0;
        for (uint64_t value : values) {
            anyBits |= value;
        }
        if ((anyBits & 0xFFFF0000FFFF0000ull) == 0) {
            sortSmallPairs(values.data(), count, uint32_t(std::bit_width(pairCurrent(anyBits))),
                           uint32_t(std::bit_width(pairPrevious(anyBits))));
            values.erase(std::unique(values.begin(), values.end()), values.end());
            return;
        }
        thread_local std::vector<uint64_t> scratch;
        scratch.resize(count);
        uint64_t* from = values.data();
        uint64_t* to = scratch.data();
        for (uint32_t shift = 0; shift < 64; shift += 8) {
            if (((anyBits >> shift) & 0xFF) == 0) {
                continue; // every value has 0 here: already in order by this byte
            }
            std::array<size_t, 256> offsets{};
            for (size_t i = 0; i < count; i++) {
                offsets[(from[i] >> shift) & 0xFF]++;
            }
            size_t sum = 0;
            for (size_t& offset : offsets) {
                const size_t bucket = offset;
                offset = sum;
                sum += bucket;
            }
            for (size_t i = 0; i < count; i++) {
                to[offsets[(from[i] >> shift) & 0xFF]++] = from[i];
            }
            std::swap(from, to);
        }
        if (from != values.data()) {
            std::copy(from, from + count, values.data());
        }
    }
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace Vexil
