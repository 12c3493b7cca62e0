#pragma once
// The game's calling convention as this module's host functions see it: a0 to a3 in r4 to r7,
// 32-bit results sign-extended into the 64-bit register image.

#include <cstdint>

#include "tavric/contract.h"

namespace tavriciled {

// Argument register a<index> (0 to 3) as a 32-bit value.
inline uint32_t call_arg(const CpuContext* ctx, int index) {
    switch (index) {
    case 0:
        return static_cast<uint32_t>(ctx->r4);
    case 1:
        return static_cast<uint32_t>(ctx->r5);
    case 2:
        return static_cast<uint32_t>(ctx->r6);
    default:
        return static_cast<uint32_t>(ctx->r7);
    }
}

inline gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

} // namespace tavriciled
