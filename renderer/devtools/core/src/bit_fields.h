#pragma once
// A field of a command or register word, for the inspector's decoding.

#include <cstdint>

namespace Vexil::Inspector {

// The `count` bits of `value` from bit `first` on.
inline uint32_t bits(uint32_t value, uint32_t first, uint32_t count) { return (value >> first) & ((1u << count) - 1u); }

} // namespace Vexil::Inspector
