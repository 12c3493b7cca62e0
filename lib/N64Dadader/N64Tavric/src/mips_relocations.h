#pragma once
// The ELF MIPS relocation types a translated word carries.

#include <cstdint>

namespace N64Tavric::detail {

inline constexpr uint8_t reloc_mips_26 = 4;
inline constexpr uint8_t reloc_mips_hi16 = 5;
inline constexpr uint8_t reloc_mips_lo16 = 6;

} // namespace N64Tavric::detail
