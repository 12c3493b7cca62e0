#pragma once
// What each MIPS construct becomes in translated code. Generated sources include this header
// and call these helpers; they are small inline functions so that the host compiler folds them
// into the translated function (translated functions themselves are never inlined into each
// other: see the build rules for translated code).
//
// Registers hold 32-bit results sign-extended to 64 bits; every helper keeps that. The
// multiply/divide registers hi and lo and the FPU condition flag are locals of the translated
// function, passed here by reference.

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tavric/contract.h"
#include "tavric/host_call.h"
#include "tavric/rdram.h"

namespace tavric::op {

// ---------------------------------------------------------------------------------------------
// Small conversions
inline constexpr gpr sext32(uint32_t v) { return host_call::sign_extend(v); }
inline gpr sext16(uint16_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int16_t>(v))); }
inline constexpr uint32_t lo32(gpr v) { return host_call::low_word(v); }
inline uint32_t f32_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float bits_f32(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint64_t f64_bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
inline double bits_f64(uint64_t u) {
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Integer arithmetic and logic. No overflow exception is ever raised (add, addi and sub
// behave as addu, addiu and subu).
inline gpr addu(gpr rs, gpr rt) { return sext32(lo32(rs) + lo32(rt)); }
inline gpr addiu(gpr rs, int16_t imm) { return sext32(lo32(rs) + static_cast<uint32_t>(static_cast<int32_t>(imm))); }
inline gpr subu(gpr rs, gpr rt) { return sext32(lo32(rs) - lo32(rt)); }
inline gpr and_(gpr rs, gpr rt) { return rs & rt; }
inline gpr or_(gpr rs, gpr rt) { return rs | rt; }
inline gpr xor_(gpr rs, gpr rt) { return rs ^ rt; }
inline gpr nor(gpr rs, gpr rt) { return ~(rs | rt); }
inline gpr andi(gpr rs, uint16_t imm) { return rs & imm; }
inline gpr ori(gpr rs, uint16_t imm) { return rs | imm; }
inline gpr xori(gpr rs, uint16_t imm) { return rs ^ imm; }
inline gpr lui(uint16_t imm) { return sext32(static_cast<uint32_t>(imm) << 16); }
inline gpr slt(gpr rs, gpr rt) { return static_cast<int64_t>(rs) < static_cast<int64_t>(rt) ? 1 : 0; }
inline gpr slti(gpr rs, int16_t imm) { return static_cast<int64_t>(rs) < static_cast<int64_t>(imm) ? 1 : 0; }
inline gpr sltu(gpr rs, gpr rt) { return rs < rt ? 1 : 0; }
// The immediate is sign-extended to 64 bits, then compared unsigned.
inline gpr sltiu(gpr rs, int16_t imm) { return rs < static_cast<gpr>(static_cast<int64_t>(imm)) ? 1 : 0; }

// 32-bit shifts work on the low word and sign-extend the result.
inline gpr sll(gpr rt, unsigned sa) { return sext32(lo32(rt) << (sa & 31)); }
inline gpr srl(gpr rt, unsigned sa) { return sext32(lo32(rt) >> (sa & 31)); }
inline gpr sra(gpr rt, unsigned sa) {
    return sext32(static_cast<uint32_t>(static_cast<int32_t>(lo32(rt)) >> (sa & 31)));
}
inline gpr sllv(gpr rt, gpr rs) { return sll(rt, static_cast<unsigned>(rs & 31)); }
inline gpr srlv(gpr rt, gpr rs) { return srl(rt, static_cast<unsigned>(rs & 31)); }
inline gpr srav(gpr rt, gpr rs) { return sra(rt, static_cast<unsigned>(rs & 31)); }

// 64-bit operations on full register values.
inline gpr daddu(gpr rs, gpr rt) { return rs + rt; }
inline gpr daddiu(gpr rs, int16_t imm) { return rs + static_cast<gpr>(static_cast<int64_t>(imm)); }
inline gpr dsubu(gpr rs, gpr rt) { return rs - rt; }
inline gpr dsll(gpr rt, unsigned sa) { return rt << (sa & 31); }
inline gpr dsrl(gpr rt, unsigned sa) { return rt >> (sa & 31); }
inline gpr dsra(gpr rt, unsigned sa) { return static_cast<gpr>(static_cast<int64_t>(rt) >> (sa & 31)); }
inline gpr dsll32(gpr rt, unsigned sa) { return rt << ((sa & 31) + 32); }
inline gpr dsrl32(gpr rt, unsigned sa) { return rt >> ((sa & 31) + 32); }
inline gpr dsra32(gpr rt, unsigned sa) { return static_cast<gpr>(static_cast<int64_t>(rt) >> ((sa & 31) + 32)); }
inline gpr dsllv(gpr rt, gpr rs) { return rt << (rs & 63); }
inline gpr dsrlv(gpr rt, gpr rs) { return rt >> (rs & 63); }
inline gpr dsrav(gpr rt, gpr rs) { return static_cast<gpr>(static_cast<int64_t>(rt) >> (rs & 63)); }

// ---------------------------------------------------------------------------------------------
// Multiply and divide: results go to the function-local hi and lo.
inline void mult(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(lo32(rs))) * static_cast<int32_t>(lo32(rt));
    lo = sext32(static_cast<uint32_t>(p));
    hi = sext32(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32));
}
inline void multu(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const uint64_t p = static_cast<uint64_t>(lo32(rs)) * lo32(rt);
    lo = sext32(static_cast<uint32_t>(p));
    hi = sext32(static_cast<uint32_t>(p >> 32));
}
inline void div(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const int64_t n = static_cast<int32_t>(lo32(rs));
    const int64_t d = static_cast<int32_t>(lo32(rt));
    if (d == 0) {
        lo = n < 0 ? 1 : static_cast<gpr>(-1);
        hi = sext32(lo32(rs));
        return;
    }
    // In 64 bits the most negative word divided by -1 does not overflow; cutting to 32 bits
    // gives lo = that value and hi = 0, as the console does.
    lo = sext32(static_cast<uint32_t>(n / d));
    hi = sext32(static_cast<uint32_t>(n % d));
}
inline void divu(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const uint32_t n = lo32(rs);
    const uint32_t d = lo32(rt);
    if (d == 0) {
        lo = ~gpr{0};
        hi = sext32(n);
        return;
    }
    lo = sext32(n / d);
    hi = sext32(n % d);
}
inline void dmult(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const __int128 p = static_cast<__int128>(static_cast<int64_t>(rs)) * static_cast<int64_t>(rt);
    lo = static_cast<gpr>(p);
    hi = static_cast<gpr>(static_cast<unsigned __int128>(p) >> 64);
}
inline void dmultu(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const unsigned __int128 p = static_cast<unsigned __int128>(rs) * rt;
    lo = static_cast<gpr>(p);
    hi = static_cast<gpr>(p >> 64);
}
inline void ddiv(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    const int64_t n = static_cast<int64_t>(rs);
    const int64_t d = static_cast<int64_t>(rt);
    if (d == 0) {
        lo = n < 0 ? 1 : static_cast<gpr>(-1);
        hi = rs;
        return;
    }
    if (n == INT64_MIN && d == -1) {
        lo = rs;
        hi = 0;
        return;
    }
    lo = static_cast<gpr>(n / d);
    hi = static_cast<gpr>(n % d);
}
inline void ddivu(gpr rs, gpr rt, gpr& hi, gpr& lo) {
    if (rt == 0) {
        lo = ~gpr{0};
        hi = rs;
        return;
    }
    lo = rs / rt;
    hi = rs % rt;
}

// ---------------------------------------------------------------------------------------------
// Memory. The effective address is base + sign-extended offset in 64 bits; its low 32 bits
// name the console address, whose host location follows the layout rules of tavric/rdram.h.
inline uint32_t host_offset(gpr base, int16_t offset) {
    return rdram::offset(static_cast<uint32_t>(base + static_cast<gpr>(static_cast<int64_t>(offset))));
}
inline uint32_t load_word(const uint8_t* rdram, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, rdram + off, 4);
    return v;
}
inline void store_word(uint8_t* rdram, uint32_t off, uint32_t v) { std::memcpy(rdram + off, &v, 4); }
inline uint16_t load_halfword(const uint8_t* rdram, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, rdram + rdram::halfword_offset(off), 2);
    return v;
}
inline void store_halfword(uint8_t* rdram, uint32_t off, uint16_t v) {
    std::memcpy(rdram + rdram::halfword_offset(off), &v, 2);
}
inline uint8_t load_byte(const uint8_t* rdram, uint32_t off) { return rdram[rdram::byte_offset(off)]; }
inline void store_byte(uint8_t* rdram, uint32_t off, uint8_t v) { rdram[rdram::byte_offset(off)] = v; }

inline gpr lw(const uint8_t* rdram, gpr base, int16_t offset) {
    return sext32(load_word(rdram, host_offset(base, offset)));
}
inline gpr lwu(const uint8_t* rdram, gpr base, int16_t offset) { return load_word(rdram, host_offset(base, offset)); }
inline gpr lh(const uint8_t* rdram, gpr base, int16_t offset) {
    return sext16(load_halfword(rdram, host_offset(base, offset)));
}
inline gpr lhu(const uint8_t* rdram, gpr base, int16_t offset) {
    return load_halfword(rdram, host_offset(base, offset));
}
inline gpr lb(const uint8_t* rdram, gpr base, int16_t offset) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int8_t>(load_byte(rdram, host_offset(base, offset)))));
}
inline gpr lbu(const uint8_t* rdram, gpr base, int16_t offset) { return load_byte(rdram, host_offset(base, offset)); }
inline gpr ld(const uint8_t* rdram, gpr base, int16_t offset) {
    const uint32_t off = host_offset(base, offset);
    return (gpr{load_word(rdram, off)} << 32) | load_word(rdram, off + 4);
}
inline void sw(uint8_t* rdram, gpr base, int16_t offset, gpr rt) {
    store_word(rdram, host_offset(base, offset), lo32(rt));
}
inline void sh(uint8_t* rdram, gpr base, int16_t offset, gpr rt) {
    store_halfword(rdram, host_offset(base, offset), static_cast<uint16_t>(rt));
}
inline void sb(uint8_t* rdram, gpr base, int16_t offset, gpr rt) {
    store_byte(rdram, host_offset(base, offset), static_cast<uint8_t>(rt));
}
inline void sd(uint8_t* rdram, gpr base, int16_t offset, gpr rt) {
    const uint32_t off = host_offset(base, offset);
    store_word(rdram, off, static_cast<uint32_t>(rt >> 32));
    store_word(rdram, off + 4, static_cast<uint32_t>(rt));
}

// ---------------------------------------------------------------------------------------------
// Floating-point registers. A single in an even register is the low half of its slot; an odd
// register goes through odd_single_ptr, which carries the FPU mode.
inline fpr& fslot(CpuContext* ctx, int n) { return (&ctx->f0)[n]; }
inline uint32_t* fword_ptr(CpuContext* ctx, int n) {
    return (n & 1) ? &ctx->odd_single_ptr[(n - 1) * 2] : &fslot(ctx, n).u32l;
}
inline uint32_t get_fw(CpuContext* ctx, int n) { return *fword_ptr(ctx, n); }
inline void set_fw(CpuContext* ctx, int n, uint32_t v) { *fword_ptr(ctx, n) = v; }
inline float get_fs(CpuContext* ctx, int n) { return bits_f32(get_fw(ctx, n)); }
inline void set_fs(CpuContext* ctx, int n, float v) { set_fw(ctx, n, f32_bits(v)); }
inline int32_t get_fsw(CpuContext* ctx, int n) { return static_cast<int32_t>(get_fw(ctx, n)); }
inline void set_fsw(CpuContext* ctx, int n, int32_t v) { set_fw(ctx, n, static_cast<uint32_t>(v)); }
inline double get_fd(CpuContext* ctx, int n) { return fslot(ctx, n).d; }
inline void set_fd(CpuContext* ctx, int n, double v) { fslot(ctx, n).d = v; }

inline gpr mfc1(CpuContext* ctx, int fs) { return sext32(get_fw(ctx, fs)); }
inline void mtc1(CpuContext* ctx, int fs, gpr rt) { set_fw(ctx, fs, lo32(rt)); }
inline gpr dmfc1(CpuContext* ctx, int fs) { return fslot(ctx, fs).u64; }
inline void dmtc1(CpuContext* ctx, int fs, gpr rt) { fslot(ctx, fs).u64 = rt; }
inline void lwc1(const uint8_t* rdram, CpuContext* ctx, int ft, gpr base, int16_t offset) {
    set_fw(ctx, ft, load_word(rdram, host_offset(base, offset)));
}
inline void swc1(uint8_t* rdram, CpuContext* ctx, int ft, gpr base, int16_t offset) {
    store_word(rdram, host_offset(base, offset), get_fw(ctx, ft));
}
inline void ldc1(const uint8_t* rdram, CpuContext* ctx, int ft, gpr base, int16_t offset) {
    fslot(ctx, ft).u64 = ld(rdram, base, offset);
}
inline void sdc1(uint8_t* rdram, CpuContext* ctx, int ft, gpr base, int16_t offset) {
    sd(rdram, base, offset, fslot(ctx, ft).u64);
}

// Arithmetic is plain host arithmetic in the current rounding mode.
inline float add_s(float a, float b) { return a + b; }
inline float sub_s(float a, float b) { return a - b; }
inline float mul_s(float a, float b) { return a * b; }
inline float div_s(float a, float b) { return a / b; }
inline double add_d(double a, double b) { return a + b; }
inline double sub_d(double a, double b) { return a - b; }
inline double mul_d(double a, double b) { return a * b; }
inline double div_d(double a, double b) { return a / b; }
inline float sqrt_s(float a) { return sqrtf(a); }
inline double sqrt_d(double a) { return std::sqrt(a); }
inline float abs_s(float a) { return bits_f32(f32_bits(a) & 0x7FFFFFFFu); }
inline double abs_d(double a) { return bits_f64(f64_bits(a) & 0x7FFFFFFFFFFFFFFFull); }
inline float neg_s(float a) { return bits_f32(f32_bits(a) ^ 0x80000000u); }
inline double neg_d(double a) { return bits_f64(f64_bits(a) ^ 0x8000000000000000ull); }

inline double cvt_d_s(float a) { return static_cast<double>(a); }
inline float cvt_s_d(double a) { return static_cast<float>(a); }
inline float cvt_s_w(int32_t a) { return static_cast<float>(a); }
inline double cvt_d_w(int32_t a) { return static_cast<double>(a); }

// Conversions to a 32-bit integer. NaNs and values outside the 32-bit range give 0x80000000.
inline int32_t to_w(long v) { return (v < INT32_MIN || v > INT32_MAX) ? INT32_MIN : static_cast<int32_t>(v); }
inline int32_t cvt_w_s(float a) { return to_w(lrintf(a)); } // current rounding mode
inline int32_t cvt_w_d(double a) { return to_w(lrint(a)); } // current rounding mode
inline int32_t trunc_w_s(float a) {
    return (a != a || a >= 2147483648.0f || a < -2147483648.0f) ? INT32_MIN : static_cast<int32_t>(a);
}
inline int32_t trunc_w_d(double a) {
    return (a != a || a >= 2147483648.0 || a <= -2147483649.0) ? INT32_MIN : static_cast<int32_t>(a);
}

// Compares set the function-local condition flag; any comparison with a NaN is false.
inline bool c_eq_s(float a, float b) { return a == b; }
inline bool c_lt_s(float a, float b) { return a < b; }
inline bool c_le_s(float a, float b) { return a <= b; }
inline bool c_eq_d(double a, double b) { return a == b; }
inline bool c_lt_d(double a, double b) { return a < b; }
inline bool c_le_d(double a, double b) { return a <= b; }

// FPU control/status register 31: only the rounding mode is kept, in the host thread's
// floating-point environment.
inline gpr cfc1_31() {
    switch (fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}
inline void ctc1_31(gpr rt) { fesetround(tavric_rounding_modes[rt & 3]); }

} // namespace tavric::op
