#pragma once
// Scalar forms of the vector unit's arithmetic, written per lane in 64-bit integers: the
// references that the vector library and the commands are checked against.

#include <cstdint>

namespace audio_test {

// The accumulator of one lane: a signed 48-bit value.
inline int64_t wrap48(int64_t v) {
    const uint64_t u = static_cast<uint64_t>(v) & 0xFFFFFFFFFFFFull;
    return (u & 0x800000000000ull) != 0 ? static_cast<int64_t>(u | 0xFFFF000000000000ull) : static_cast<int64_t>(u);
}

inline int16_t clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// clamp16 of accumulator bits 47..16.
inline int16_t acc_clamp(int64_t acc) { return clamp16(wrap48(acc) >> 16); }

// The low slice when bits 47..16 fit in 16 signed bits, else 0 (negative) or 0xFFFF (positive).
inline uint16_t acc_low_or_clamp(int64_t acc) {
    const int64_t hm = wrap48(acc) >> 16;
    if (hm < -32768) {
        return 0;
    }
    if (hm > 32767) {
        return 0xFFFF;
    }
    return static_cast<uint16_t>(acc & 0xFFFF);
}

inline int64_t u16(int16_t v) { return static_cast<uint16_t>(v); }

// (2·s·t + 0x8000) >> 16, saturated.
inline int16_t mulf(int16_t s, int16_t t) { return acc_clamp(2 * int64_t{s} * t + 0x8000); }

// The 32-bit value that accumulator bits 47..16 hold after summing at bit 16.
inline int32_t sum_at_bit16(int64_t sum) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum)));
}

} // namespace audio_test
