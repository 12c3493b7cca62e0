#pragma once
// Copies of up to 64 bytes by two moves of one fixed size, the second overlapping the first, so
// the compiler emits moves of the caller's vector width and no call.

#include <cstdint>

namespace Vexil::detail {

inline __attribute__((always_inline)) void copyUpTo64(uint8_t* destination, const uint8_t* source, uint32_t count) {
    if (count >= 32) {
        __builtin_memcpy(destination, source, 32);
        __builtin_memcpy(destination + count - 32, source + count - 32, 32);
    } else if (count >= 16) {
        __builtin_memcpy(destination, source, 16);
        __builtin_memcpy(destination + count - 16, source + count - 16, 16);
    } else if (count >= 8) {
        __builtin_memcpy(destination, source, 8);
        __builtin_memcpy(destination + count - 8, source + count - 8, 8);
    } else if (count >= 4) {
        __builtin_memcpy(destination, source, 4);
        __builtin_memcpy(destination + count - 4, source + count - 4, 4);
    } else if (count > 0) {
        destination[0] = source[0];
        destination[count / 2] = source[count / 2];
        destination[count - 1] = source[count - 1];
    }
}

} // namespace Vexil::detail
