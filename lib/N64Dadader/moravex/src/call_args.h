#pragma once
// The game's calling convention as host replacements see it.

#include <cstdint>

#include "tavric/contract.h"
#include "tavric/rdram.h"

namespace moravex::args {

inline uint32_t a0(const CpuContext* ctx) { return static_cast<uint32_t>(ctx->r4); }
inline uint32_t a1(const CpuContext* ctx) { return static_cast<uint32_t>(ctx->r5); }
inline uint32_t a2(const CpuContext* ctx) { return static_cast<uint32_t>(ctx->r6); }
inline uint32_t a3(const CpuContext* ctx) { return static_cast<uint32_t>(ctx->r7); }

// The 32-bit argument at sp + offset on the game's stack (offset 0x10 is the fifth argument).
inline uint32_t stack_word(const uint8_t* rdram, const CpuContext* ctx, uint32_t offset) {
    return tavric::rdram::read_u32(rdram, static_cast<uint32_t>(ctx->r29) + offset);
}

// A 64-bit argument in a register pair, high word first.
inline uint64_t pair(gpr high, gpr low) {
    return (uint64_t{static_cast<uint32_t>(high)} << 32) | static_cast<uint32_t>(low);
}

inline gpr sign_extend(uint32_t v) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

inline void set_v0(CpuContext* ctx, uint32_t v) {
    ctx->r2 = sign_extend(v);
}

// A 64-bit result: high word in v0, low word in v1, each sign-extended.
inline void set_v0_v1(CpuContext* ctx, uint64_t v) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(v >> 32));
    ctx->r3 = sign_extend(static_cast<uint32_t>(v));
}

} // namespace moravex::args
