#pragma once
// The registers a generated function holds in host registers, chosen from its words before its
// first instruction (live_register_plan.cpp), and the host registers they are held in.
//
// Register plan of every generated function (System V):
//   rbx  rdram, as passed           rbp  ctx
//   r12  the FPU condition          r13  hi            r14  lo
//   r15, r8 to r11, rsi, rdi        general registers the function holds (and r12 to r14 in
//                                   a function that has no use for their usual contents)
//   xmm2 to xmm15                   FPR slots the function holds
//   rax, rcx, rdx, xmm0, xmm1 and the 8 bytes at [rsp]: scratch, dead across every operation and
//   every call. rdx holds the odd-single pointer while an operation reaches an odd single
//   register.
// The prologue pushes rbx, rbp, r12 to r15 and reserves 8 bytes, which leaves rsp 16-byte
// aligned for calls; every return jumps to the one epilogue at the function's end, so the body
// has one frame layout and one unwind rule.
//
// Held registers: before a function's first instruction, the generator chooses from its words
// the general registers and FPR slots it uses most (uses inside loops count more, calls count
// against) and keeps them in host registers for the function's whole length; every other
// register stays in ctx. A held register is written back to ctx before every call (game
// functions, imports, the runtime, hooks and the float helpers) and before every return, and
// loaded again after the call, so code outside the function always finds ctx current. Labels
// need nothing: every point of a function holds the same registers in the same places. An odd
// single register is reached through the odd-single pointer, which points into its own slot in
// the 64-bit FPU mode and into the slot below in the 32-bit mode: a function that uses odd
// register n that way holds neither slot n nor slot n - 1.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include <asmjit/x86.h>

#include "live_word_analysis.h"
#include "n64tavric/code_context.h"
#include "n64tavric/instruction.h"

namespace N64Tavric::detail {

// The host registers that hold guest registers, in the order a plan hands them out: r15, r8 to
// r11, rsi and rdi always, then r12 (index held_gpr_condition) in a function that uses no FPU
// condition, r13 and r14 in one that uses neither hi nor lo.
inline constexpr int held_gpr_count = 10;
inline constexpr int held_gpr_always = 7;
inline constexpr int held_gpr_condition = 7;
inline constexpr int held_xmm_count = 14;
inline constexpr asmjit::x86::Gp held_gprs[held_gpr_count] = {
    asmjit::x86::r15, asmjit::x86::r8,  asmjit::x86::r9,  asmjit::x86::r10, asmjit::x86::r11,
    asmjit::x86::rsi, asmjit::x86::rdi, asmjit::x86::r12, asmjit::x86::r13, asmjit::x86::r14};
inline constexpr asmjit::x86::Xmm held_xmms[held_xmm_count] = {
    asmjit::x86::xmm2,  asmjit::x86::xmm3,  asmjit::x86::xmm4,  asmjit::x86::xmm5,  asmjit::x86::xmm6,
    asmjit::x86::xmm7,  asmjit::x86::xmm8,  asmjit::x86::xmm9,  asmjit::x86::xmm10, asmjit::x86::xmm11,
    asmjit::x86::xmm12, asmjit::x86::xmm13, asmjit::x86::xmm14, asmjit::x86::xmm15};
inline const asmjit::x86::Gp& held_gpr(int index) { return held_gprs[index]; }
inline const asmjit::x86::Xmm& held_xmm(int index) { return held_xmms[index]; }

// Which guest registers a function holds: the index of the host register holding each general
// register (see held_gpr) and each FPR slot (see held_xmm), or -1.
struct RegisterPlan {
    int8_t gpr[32];
    int8_t fpr[32];
    // The function's length in instructions, which bounds the code it can need, and its address.
    uint32_t instruction_count = 0;
    uint32_t address = 0;
    // The held FPR slots the function only reaches as singles or words (their low 32 bits): such
    // a slot is loaded and written back as its low word, and its host register is written whole,
    // with no dependency on what it held before.
    uint32_t narrow_fpr = 0;
    // The general registers the function writes: only those are written back.
    uint32_t written_gpr = 0;
    // The general registers it uses as the base of a word load or store: where a label allows
    // such a held register as a bare word, every path into the label brings it zero-extended.
    uint32_t address_gpr = 0;
    // The general registers (r0 never) and FPR slots held: those with an entry in gpr and fpr.
    uint32_t held_gpr_mask = 0;
    uint32_t held_fpr_mask = 0;
    RegisterPlan() {
        std::fill(std::begin(gpr), std::end(gpr), int8_t{-1});
        std::fill(std::begin(fpr), std::end(fpr), int8_t{-1});
    }
};

// What an instruction of one id counts towards the choice of held registers, its registers
// still to be read from the instruction's word: up to three operands (each what it is and the
// bit position of the field naming it), the register it writes and the base of a word access
// (their fields' positions, 0 for none), and whether it calls out of the function.
// An operand counts as a general register's use, an FPR's (one reached as its low word or as a
// single, which an odd register reaches through the odd-single pointer, or one reached whole),
// or sets a flag.
enum class UseKind : uint8_t { none, gpr, fpr_narrow, fpr_wide, hi_lo, fpu_condition };
// Sixteen bytes, so that the template of an id is found with a shift.
struct alignas(16) UseTemplate {
    struct Operand {
        UseKind kind{};
        uint8_t shift = 0;
    };
    std::array<Operand, 3> operands{};
    uint8_t written_shift = 0;
    uint8_t address_shift = 0;
    bool calls = false;
    // Most ids use general registers alone: the field position of each operand that names
    // one, and for the rest of the three a position past the word's 32 bits, which names r0 in
    // the word widened to 64 bits (r0 is never held, so its count does not matter);
    // `general_only` false for an id with any other operand.
    std::array<uint8_t, 3> gpr_shifts{40, 40, 40};
    bool general_only = true;
    // A word access's base or a call: address_shift or calls set.
    bool address_or_call = false;
};

// The registers to hold for one function, from its words (live_register_plan.cpp). `scratch`
// keeps buffers from one function to the next; its `words` hold the function's bare-word places.
struct PlanScratch {
    std::vector<UseTemplate> uses; // by id, made on first use
    uint64_t fpr_uses[32] = {};    // the FPR counts while a function is planned, zero between
    // The last function's instructions are the first `instruction_count`; the buffer only grows.
    std::vector<Instruction> instructions;
    size_t instruction_count = 0;
    std::vector<int32_t> depth_change;
    // The general registers the function writes (r0 none), when the pass could tell them.
    bool written_known = false;
    uint32_t written = 0;
    WordScratch words;

    std::span<const Instruction> decoded() const { return {instructions.data(), instruction_count}; }
};
RegisterPlan plan_registers(const CodeFunction& function, PlanScratch& scratch);
// The pass over a function's words both parts share (live_word_analysis.cpp): decodes them into
// scratch.instructions (see decoded()), finds the loops (scratch.depth_change) and fills scratch.words.allowed
// (empty where no branch or jump lands inside the function, which it returns).
bool decode_function(const CodeFunction& function, PlanScratch& scratch);

} // namespace N64Tavric::detail
