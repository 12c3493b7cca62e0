// The radix sort of the matching's packed pairs.
#include "vexil/matching_sorts.h"

#include <array>

namespace Vexil {

void sortUniquePairs(std::vector<uint64_t>& values) {
    const size_t count = values.size();
    // Pairs often come in order already (draws in the order of their matrices).
    if (count > 1 && !std::is_sorted(values.begin(), values.end())) {
        uint64_t anyBits = 0;
        for (uint64_t value : values) {
            anyBits |= value;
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
