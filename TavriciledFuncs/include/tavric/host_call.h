#pragma once
// The game's calling convention as host functions see it: every host replacement, host patch
// and function exported to mod code that takes the `CpuContext` reads its arguments and writes
// its results through these helpers, and so will the code the live translator emits.
//
// Arguments: the first four 32-bit arguments in a0 to a3 (r4 to r7); a 64-bit argument in an
// aligned register pair, high word first (a0/a1 or a2/a3); the next arguments on the game's
// stack in `rdram` from sp + 0x10 on (sp is r29), a 64-bit one as two words, high word first;
// floating-point arguments in f12 and f14 (a single in the low half of its slot, a double in the
// whole slot).
//
// Results: a 32-bit result in v0 (r2); a 64-bit result in v0 (high word) and v1 (low word); a
// single in the low half of f0 (its high half is left as it was); a double in the whole of f0.
// Every 32-bit value in a 64-bit general register is kept sign-extended.
//
// The stack lies in game memory under the layout rules of tavric/rdram.h.

#include <cstdint>
#include <cstring>
#include <optional>

#include "tavric/contract.h"
#include "tavric/rdram.h"

namespace tavric::host_call {

// --- Values in 64-bit registers. ---

// A 32-bit value as a general register holds it: sign-extended to 64 bits.
constexpr gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// The 32-bit value a general register carries.
constexpr uint32_t low_word(gpr value) { return static_cast<uint32_t>(value); }

// A 64-bit value carried in two registers or two words, high word first.
constexpr uint64_t join_words(uint64_t high, uint64_t low) {
    return (uint64_t{static_cast<uint32_t>(high)} << 32) | static_cast<uint32_t>(low);
}

// --- Arguments. ---

// The register of argument a<index> (index 0 to 3).
inline const gpr& arg_register(const CpuContext* ctx, int index) {
    switch (index) {
    case 0: return ctx->r4;
    case 1: return ctx->r5;
    case 2: return ctx->r6;
    default: return ctx->r7;
    }
}
inline gpr& arg_register(CpuContext* ctx, int index) {
    return const_cast<gpr&>(arg_register(static_cast<const CpuContext*>(ctx), index));
}

// The 32-bit argument in a<index> (index 0 to 3).
inline uint32_t arg(const CpuContext* ctx, int index) { return low_word(arg_register(ctx, index)); }

// The 64-bit argument in the register pair from a<first> on (first 0 or 2).
inline uint64_t arg_u64(const CpuContext* ctx, int first) {
    return first == 0 ? join_words(ctx->r4, ctx->r5) : join_words(ctx->r6, ctx->r7);
}

// The single or double in f12 (index 0) or f14 (index 1).
inline float arg_f32(const CpuContext* ctx, int index) { return ((index & 1) == 0 ? ctx->f12 : ctx->f14).fl; }
inline double arg_f64(const CpuContext* ctx, int index) { return ((index & 1) == 0 ? ctx->f12 : ctx->f14).d; }

inline uint32_t stack_pointer(const CpuContext* ctx) { return low_word(ctx->r29); }

// The 32-bit word at sp + offset on the game's stack (offset 0x10 is the fifth argument), for
// callers that trust the game's stack pointer: the OS emulation's host replacements.
inline uint32_t stack_arg(const uint8_t* rdram, const CpuContext* ctx, uint32_t offset) {
    return rdram::read_u32(rdram, stack_pointer(ctx) + offset);
}
inline uint64_t stack_arg_u64(const uint8_t* rdram, const CpuContext* ctx, uint32_t offset) {
    return join_words(stack_arg(rdram, ctx, offset), stack_arg(rdram, ctx, offset + 4));
}

// The same, empty when the word lies outside committed game memory or is not aligned.
inline std::optional<uint32_t> checked_stack_arg(const uint8_t* rdram, const CpuContext* ctx, uint32_t offset) {
    return rdram::checked_read_u32(rdram, stack_pointer(ctx) + offset);
}

// --- Results. ---

inline void set_result(CpuContext* ctx, uint32_t value) { ctx->r2 = sign_extend(value); }
inline void set_result_u64(CpuContext* ctx, uint64_t value) {
    ctx->r2 = sign_extend(static_cast<uint32_t>(value >> 32));
    ctx->r3 = sign_extend(static_cast<uint32_t>(value));
}
inline void set_result_f32(CpuContext* ctx, float value) { ctx->f0.fl = value; }
inline void set_result_f64(CpuContext* ctx, double value) { ctx->f0.d = value; }

// --- Calls the host makes into game code (a game thread's entry). ---

inline void set_arg(CpuContext* ctx, int index, uint32_t value) { arg_register(ctx, index) = sign_extend(value); }
inline void set_stack_pointer(CpuContext* ctx, uint32_t sp) { ctx->r29 = sign_extend(sp); }

} // namespace tavric::host_call
