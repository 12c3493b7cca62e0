#pragma once
// The state of a live generator and the emission helpers its operations share: frames, labels
// and calls (live_generator.cpp), the integer operations (live_data_ops.cpp), the floating-point
// and coprocessor operations (live_fpu_ops.cpp), the choice of held registers
// (live_register_plan.cpp) and the block (live_finish.cpp).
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
// Game memory: rbx is rdram - game_base_bias, and the guest address A (its low 32 bits, formed
// with 32-bit arithmetic) is the host location rbx + A + game_displacement, which is
// rdram + tavric::rdram::offset(A) for every A from 0x80000000 up. A lower address lands in the
// never-accessible guard below rdram (see tavric/rdram_block.h) and faults, as its place in the
// block, beyond the committed memory, would. A held register known to hold its low word
// zero-extended (zext_) serves as the index of a word access itself, with the 16-bit offset
// in the displacement: base + offset can then exceed 32 bits, and the result is either the
// wrapped address's own location or, for an address below 0x80000000, a place in the guard.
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
//
// Bare words: a held general register may hold a 32-bit result as a bare word (its low 32 bits
// right, anything above) where live_word_analysis.cpp allows it; it is sign-extended in place
// before anything reads it whole or writes it back. Labels say which registers may arrive as
// bare words; every jump to a label and the fall into it extend the others first.
//
// Layout of the block, in section order: .text (functions, then the out-of-range exits of table
// jumps and the stubs of unbound slots), .rodata (jump tables and texts), .eh_frame, and .slots
// on a page of its own (the 64-bit targets of calls to game functions and imports). Everything
// before .slots is made read+execute; .slots stays read+write.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asmjit/x86.h>

#include "hand_encoding.h"
#include "instruction_fields.h"
#include "n64tavric/instruction.h"
#include "n64tavric/live_generator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

// rbx = rdram - game_base_bias; [rbx + A + game_displacement] is the guest address A.
inline constexpr int32_t game_base_bias = 0x7FFF8000;
inline constexpr int32_t game_displacement = -0x8000;

// Offsets in the CpuContext: the FPR slots and the odd-single pointer.
inline constexpr int32_t fpr_offset = 256;
inline constexpr int32_t odd_single_pointer_offset = 528;

constexpr bool is_word_kind(OperandKind kind) {
    return kind == OperandKind::fd_word || kind == OperandKind::fs_word || kind == OperandKind::ft_word;
}

// The FPR an operand kind names, or -1.
constexpr int fpr_number(OperandKind kind, const InstructionFields& fields) {
    switch (fpr_field_of(kind)) {
    case FprField::fd: return fields.fd & 31;
    case FprField::fs: return fields.fs & 31;
    case FprField::ft: return fields.ft & 31;
    case FprField::none: break;
    }
    return -1;
}

// A single or word of an odd register, reached through the odd-single pointer.
constexpr bool through_odd_pointer(OperandKind kind, const InstructionFields& fields) {
    return (is_word_kind(kind) || is_single_operand(kind)) && (fpr_number(kind, fields) & 1) != 0;
}

// Where an operand lives once mapped: 16 bytes, its registers by id (general registers always
// 64-bit), made into the assembler's operands only where an instruction is emitted.
struct Operand {
    enum class Kind : uint8_t { unsupported, immediate, memory, reg, xmm };
    Kind kind = Kind::unsupported;
    // Kind::reg: the general register; Kind::xmm: the register holding an FPR slot in its low
    // 64 bits; Kind::memory: the base of [base + disp].
    uint8_t id = 0;
    int32_t disp = 0;
    int64_t imm = 0;

    static Operand immediate(int64_t value) {
        Operand op;
        op.kind = Kind::immediate;
        op.imm = value;
        return op;
    }
    static Operand memory(const asmjit::x86::Gp& base, int32_t disp) {
        Operand op;
        op.kind = Kind::memory;
        op.id = static_cast<uint8_t>(base.id());
        op.disp = disp;
        return op;
    }
    static Operand in_register(const asmjit::x86::Gp& reg) {
        Operand op;
        op.kind = Kind::reg;
        op.id = static_cast<uint8_t>(reg.id());
        return op;
    }
    static Operand in_xmm(const asmjit::x86::Xmm& xmm) {
        Operand op;
        op.kind = Kind::xmm;
        op.id = static_cast<uint8_t>(xmm.id());
        return op;
    }
    bool supported() const { return kind != Kind::unsupported; }
    asmjit::x86::Gpq reg() const { return asmjit::x86::gpq(id); }
    asmjit::x86::Xmm xmm() const { return asmjit::x86::xmm(id); }
    asmjit::x86::Gpq base() const { return asmjit::x86::gpq(id); }
    bool is_reg(const asmjit::x86::Gp& r) const { return kind == Kind::reg && id == r.id(); }
    bool is_xmm(const asmjit::x86::Xmm& x) const { return kind == Kind::xmm && id == x.id(); }
    asmjit::x86::Mem qword() const { return asmjit::x86::qword_ptr(base(), disp); }
    asmjit::x86::Mem dword() const { return asmjit::x86::dword_ptr(base(), disp); }
};

// The address space a block reserves (calls and jumps inside it are 32-bit relative), and the
// steps in which its memory is committed.
inline constexpr size_t block_reservation = size_t{1} << 30;
inline constexpr size_t block_growth = size_t{2} << 20;
// The most code one instruction can need (with the copy of its delay slot), and a function's
// frame: generous bounds, so that the block is committed far enough ahead of the assembler.
inline constexpr size_t code_per_instruction = 2048;
inline constexpr size_t code_per_function = 16384;

// The host condition under which a comparison of two integers holds.
inline asmjit::x86::CondCode condition_of(BinaryKind kind, bool signed_compare) {
    using asmjit::x86::CondCode;
    switch (kind) {
    case BinaryKind::equal: return CondCode::kE;
    case BinaryKind::not_equal: return CondCode::kNE;
    case BinaryKind::less: return signed_compare ? CondCode::kL : CondCode::kB;
    case BinaryKind::less_equal: return signed_compare ? CondCode::kLE : CondCode::kBE;
    case BinaryKind::greater: return signed_compare ? CondCode::kG : CondCode::kA;
    case BinaryKind::greater_equal:
    default: return signed_compare ? CondCode::kGE : CondCode::kAE;
    }
}

// The frame every function body runs in: the registers the prologue pushes, in push order, and
// the bytes it reserves below them.
inline constexpr int frame_saved_count = 6;
inline constexpr int32_t frame_reserved = 8;
// The distance from the frame address (the caller's rsp before the call) to rsp in the body.
inline constexpr uint32_t frame_size = 8 + 8 * frame_saved_count + frame_reserved;
// Where the unused 8 bytes of the frame are: scratch for an operation.
inline const asmjit::x86::Mem frame_scratch = asmjit::x86::qword_ptr(asmjit::x86::rsp);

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

// What one instruction does to the analysis of bare words (live_word_analysis.cpp).
struct WordEffect {
    enum class Flow : uint8_t {
        plain,       // then the next instruction
        branch,      // conditional; the delay slot runs on both paths
        likely,      // conditional; the delay slot runs only when taken
        link_branch, // conditional call: taken, the slot and a call, then after the slot
        link_likely, // the same, the slot skipped when not taken
        jump,        // the slot, then the target
        call,        // the slot and a call, then after the slot
        return_,     // the slot, then leaves the function
        leave,       // leaves the function at once (syscall)
        pause,       // a call, then the next instruction (a jump to itself, break)
        unknown,
    };
    Flow flow = Flow::unknown;
    uint32_t target = 0;         // branches and jumps
    uint32_t reads64 = 0;        // registers whose upper halves it reads
    int written = 0;             // the general register it writes, or 0
    bool sign_extends = false;   // the written value is a sign-extended word...
    bool extends_if_all = false; // ... or is one when all of extends_if are
    uint32_t extends_if = 0;
    bool writes_back = false; // a helper call: every held register is written back (and kept)
};
// An instruction as that analysis works on it: its flow and target (an instruction index), and
// what it does forward (every register but the one it writes (`kept`), and the one written
// (`produced`) a sign-extended word when all of `condition` are: none for one always written
// as such) and backward (the register it
// writes and those whose upper halves it reads; `leaves`: every upper half is read, by a call, a
// helper call or the function's end; a plain step that leaves has every register in `use`, so
// that it reads them all in a delay slot too).
// `loop_target`: a backward edge leads to it.
// `flow` and `loop_target` side by side: the backward sweep tells a plain step no backward edge
// leads to from both at once.
struct WordStep {
    WordEffect::Flow flow = WordEffect::Flow::return_;
    uint8_t loop_target = 0;
    bool leaves = true;
    uint32_t target = 0;
    uint32_t kept = ~0u;
    uint32_t produced = 0;
    uint32_t condition = 0;
    uint32_t use = 0;
};
// What the instructions of one id do to that analysis, when their fields alone decide it: each
// mask by field (rd, rs, rt), every register where the field counts and none elsewhere.
// Sixteen words, so that the row of an id is found with a shift.
struct alignas(64) WordRow {
    enum class Kind : uint8_t {
        plain,   // computes, then the next instruction: a step from the masks below
        control, // worked out per instruction
        unknown, // outside the analysis' rules
        branch,  // a conditional branch: `reads`, `link` and `likely` hold, its target is its own
        // The jumps, each with a flow of its own whatever its fields: j and b (to a target in the
        // region or relative to the instruction), jal and jalr, jr (a return through ra, any
        // other register outside the rules), syscall and break.
        jump_region,
        jump_relative,
        call,
        register_jump,
        leave,
        pause,
    };
    Kind kind = Kind::control;
    bool leaves = false; // a helper call: every held register is written back
    bool link = false;
    bool likely = false;
    uint32_t written[3] = {};
    uint32_t reads[3] = {};     // whose upper halves it reads
    uint32_t condition[3] = {}; // none where the written value is always a sign-extended word
    // Every register if the written value is a sign-extended word when all of condition are.
    uint32_t produced = 0;
    uint32_t leaves_use = 0; // every register if it leaves (reads every upper half)
    // Every register if condition is not empty: it is then the same as reads.
    uint32_t condition_reads = 0;
    // The same masks as the bit positions of their fields in the instruction word: the one
    // written, and up to two read whole; a position past the word's 32 bits for none, which
    // names r0 in the word widened to 64 bits.
    uint8_t written_shift = 40;
    uint8_t read_shifts[2] = {40, 40};
};
struct WordScratch {
    // The rows by id, worked out on first use.
    std::vector<WordRow> rows;
    std::vector<WordStep> steps;
    // The first instruction a backward edge leads to and the last backward edge: only a change
    // at such a target needs another sweep, which starts from there.
    size_t first_loop_target = 0;
    size_t last_loop_end = 0;
    std::vector<uint32_t> extended;
    std::vector<uint32_t> live;
    // The result: by instruction, the general registers that may be bare words where the
    // instruction stands in its own place (empty: nowhere).
    std::vector<uint32_t> allowed;
};
// Where a held general register may be a bare word, its upper half undefined: fills
// scratch.allowed, or leaves it empty for a function outside the analysis' rules.
void analyze_words(const CodeFunction& function, const std::vector<Instruction>& instructions, WordScratch& scratch);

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

// Where a function lies in .text: its entry, and its epilogue and end from the entry.
struct FunctionFrame {
    uint32_t entry = 0;
    uint32_t epilogue = 0;
    uint32_t end = 0;
};

// The helpers generated code calls for the conversions that round otherwise than toward zero
// and for the FPU control register (live_fpu_helpers.cpp). A result out of the integer's range,
// and a NaN, give the most negative integer (0x80000000, 0x8000000000000000). The rounding mode
// is the calling thread's; the round kinds round halves to even whatever it is.
int32_t convert_w_from_s(float value);
int32_t convert_w_from_d(double value);
int64_t convert_l_from_s(float value);
int64_t convert_l_from_d(double value);
int32_t round_w_from_s(float value);
int32_t round_w_from_d(double value);
int64_t round_l_from_s(float value);
int64_t round_l_from_d(double value);
int32_t ceil_w_from_s(float value);
int32_t ceil_w_from_d(double value);
int64_t ceil_l_from_s(float value);
int64_t ceil_l_from_d(double value);
int32_t floor_w_from_s(float value);
int32_t floor_w_from_d(double value);
int64_t floor_l_from_s(float value);
int64_t floor_l_from_d(double value);
// The thread's rounding mode as the FPU's code: to nearest 0, toward zero 1, upward 2,
// downward 3 (any other host mode reads as 0).
uint32_t read_rounding_mode();
// Sets the thread's rounding mode from the low two bits of the code.
void write_rounding_mode(uint32_t code);

class ErrorRecorder final : public asmjit::ErrorHandler {
public:
    void handleError(asmjit::Error err, const char* message, asmjit::BaseEmitter*) override {
        if (error == asmjit::kErrorOk) {
            error = err;
            text = message;
        }
    }
    asmjit::Error error = asmjit::kErrorOk;
    std::string text;
};

// The assembler, with a plain copy for the byte sequences the generator encodes once and copies
// (moves, prologue, epilogue, jumps): where the section has room and nothing logs, the bytes go
// where the assembler stands, as embed would put them, without embed's general path.
//
// put only moves the assembler's place: the section's size, which embed and every instruction
// the assembler encodes bring up to the furthest point written, is brought up to date where
// anything reads it, when the assembler leaves the section or binds a label (and by
// update_size). Going back (setOffset) stays within what was written, as the assembler takes
// the furthest of the size and its place as the section's end.
class CodeAssembler final : public asmjit::x86::Assembler {
public:
    [[gnu::always_inline]] void put(const void* data, size_t size) {
        // No buffer leaves no space: a null pointer never passes.
        if (_logger == nullptr && static_cast<size_t>(_bufferEnd - _bufferPtr) >= size && size != 0) {
            copy_small(_bufferPtr, static_cast<const uint8_t*>(data), size);
            _bufferPtr += size;
            return;
        }
        embed(data, size);
    }
    // Code formed in place: where has_room says the buffer holds `bytes` more bytes at the
    // assembler's place and nothing logs, a caller writes up to that many at place() and takes
    // what it wrote with advance(), as put would have copied it there.
    [[nodiscard]] bool has_room(size_t bytes) const {
        // No buffer leaves no room.
        return _logger == nullptr && static_cast<size_t>(_bufferEnd - _bufferPtr) >= bytes;
    }
    uint8_t* place() const { return _bufferPtr; }
    void advance(size_t size) { _bufferPtr += size; }
    // The section's size, up to the furthest point written, as after embed.
    void update_size() {
        if (_section != nullptr) {
            asmjit::CodeBuffer& buffer = _section->buffer();
            buffer._size = std::max(buffer._size, offset());
        }
    }
    asmjit::Error section(asmjit::Section* section) override {
        update_size();
        return asmjit::x86::Assembler::section(section);
    }
    asmjit::Error bind(const asmjit::Label& label) override {
        update_size();
        return asmjit::x86::Assembler::bind(label);
    }

private:
    // memcpy for the short sequences put copies, without a call: two overlapping copies of 8, 4
    // or 2 bytes cover every length up to 16.
    static void copy_small(uint8_t* out, const uint8_t* in, size_t size) {
        const auto copy_pair = [&](auto unit) {
            decltype(unit) head;
            decltype(unit) tail;
            std::memcpy(&head, in, sizeof head);
            std::memcpy(&tail, in + size - sizeof tail, sizeof tail);
            std::memcpy(out, &head, sizeof head);
            std::memcpy(out + size - sizeof tail, &tail, sizeof tail);
        };
        if (size >= 8 && size <= 16) {
            copy_pair(uint64_t{});
        } else if (size >= 4 && size < 8) {
            copy_pair(uint32_t{});
        } else if (size >= 2 && size < 4) {
            copy_pair(uint16_t{});
        } else if (size == 1) {
            *out = *in;
        } else if (size > 16) {
            std::memcpy(out, in, size);
        }
    }
};

class CfiProgram;
struct FrameDescription;

// Appends a frame description of the region from `start` to the current (.eh_frame) section;
// the second form reuses the buffers of `buffers`.
void emit_frame_description(asmjit::x86::Assembler& a, const asmjit::Label& start, uint64_t length,
                            const CfiProgram& program);
void emit_frame_description(asmjit::x86::Assembler& a, const asmjit::Label& start, uint64_t length,
                            const CfiProgram& program, FrameDescription& buffers);

// Appends to `section` (the part of an .eh_frame section from `section_offset` on, the section's
// common entry first) a frame description of the region at the absolute address `start`.
void append_frame_description(std::vector<uint8_t>& section, size_t section_offset, uint64_t start, uint64_t length,
                              const CfiProgram& program, FrameDescription& buffers);

// Flattens the assembled code, maps memory for it, writes it there and makes everything before
// `writable` (the whole block when null or empty) read+execute. False, with one line on
// standard error naming `what`, when the assembler reported an error or the memory could not be
// mapped or protected.
bool place_code(asmjit::CodeHolder& code, const ErrorRecorder& errors, const asmjit::Section* writable,
                platform::CodeMemory& memory, std::string_view what);

class LiveEmitter {
public:
    LiveEmitter(uint64_t function_count, const LiveGeneratorSetup& setup);

    // Integer operations (live_data_ops.cpp); the rows with floating-point operands are passed on
    // to the float operations.
    void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // The most frequent integer operations on held registers (constants, additions of an
    // immediate, moves), emitted as the general path would emit them; false for any other.
    // Only rows of the kinds is_common_kind accepts.
    static constexpr bool is_common_kind(BinaryKind kind) {
        return kind == BinaryKind::add_word || kind == BinaryKind::bit_or || kind == BinaryKind::add_doubleword ||
               kind == BinaryKind::bit_xor;
    }
    inline bool common_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // sll from one held register into another, as general_binary_op emits it; false for any
    // other row or operands.
    inline bool common_shift_left(const BinaryOpSpec& op, const InstructionFields& fields);
    // srl by 1 to 31 bits and andi with a mask other than 0 and 0xFFFF, from one held register
    // into another, as general_binary_op emits them; false for any other row or operands.
    inline bool common_mask(const BinaryOpSpec& op, const InstructionFields& fields);
    // and, or and xor of two held registers known to hold sign-extended words into a held
    // register, as general_binary_op emits them (32 bits, a bare word); false for any other.
    inline bool common_bitwise(const BinaryOpSpec& op, const InstructionFields& fields);
    // slt, sltu, slti and sltiu of held registers (or one and an immediate other than 0) into a
    // held register apart from them, as general_binary_op emits them; false for any other.
    inline bool common_compare(const BinaryOpSpec& op, const InstructionFields& fields);
    // lw, lb, lbu, lh and lhu from a held base into a held register, as general_binary_op emits
    // them.
    inline bool common_load(const BinaryOpSpec& op, const InstructionFields& fields);
    void general_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // ori of r0 and `value` into guest register n, as gen_binary_op emits it (nothing where the
    // code is unreachable): the value a set-on-less-than translated with its branch leaves.
    void set_small_constant(int n, uint16_t value);
    void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields);
    // lui without a relocation into a held register, as gen_unary_op emits it; false for any
    // other row or operands.
    bool common_load_upper(const UnaryOpSpec& op, const InstructionFields& fields);
    void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields);
    // sw of a held register or r0 at a held base, as gen_store_op emits it; false for any other.
    bool common_store_word(const StoreOpSpec& op, const InstructionFields& fields);
    void gen_mul_div(InstrId id, int rs, int rt);

    // The status register and the FPU control register (live_fpu_ops.cpp).
    void gen_read_cop0_status(int reg);
    void gen_write_cop0_status(int reg);
    void gen_read_fpu_control(int reg);
    void gen_write_fpu_control(int reg);

    // The walk's own way in (live_generator.cpp), for an instruction that carries no relocation,
    // plays no part in a jump table and is not described in text: the routine chosen for its id
    // when the emitter was built runs on the instruction's fields. False, with nothing emitted,
    // for an id that has none (the walk then takes the generator's operations); true once the
    // instruction was emitted as those operations emit it (nothing where the code is
    // unreachable). Inline, so that an id without a routine costs its caller no call; where the
    // buffer lacks the room the routines write in (or something logs), the generator's
    // operations take the instruction.
    bool emit_direct(const Instruction& instruction) {
        const auto id = static_cast<size_t>(instruction.id());
        if (id >= instr_id_count) {
            return false;
        }
        const DirectHandler handler = direct_handlers_[id];
        return handler != nullptr && a_.has_room(direct_code_room) && handler(*this, instruction);
    }
    // A conditional branch whose delay slot went before it, as gen_open_branch, the goto to the
    // label of the instruction at `target` and gen_close_branch emit it: the comparison and one
    // jump to the label, with no label of its own around a body. False, with nothing emitted,
    // where that sequence is not the plain one (a branch already open, a row or operand it
    // fails on).
    bool emit_fused_branch(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // emit_fused_branch for a branch of the most frequent rows (beq, bne and the signed compares
    // against zero), specialised to its row when compiled; false, with nothing emitted, for any
    // other row or where emit_fused_branch gives false.
    bool emit_direct_fused_branch(const Instruction& instruction, uint32_t target);

    // Frames, control flow and calls (live_generator.cpp).
    // The registers the function with this index holds, chosen from its words; a function
    // begun without a plan holds none.
    void set_plan(uint64_t function_index, const RegisterPlan& plan);
    PlanScratch& plan_scratch() { return plan_scratch_; }
    std::span<const Instruction> planned_instructions(uint64_t function_index) const {
        if (!next_plan_ || next_plan_->first != function_index) {
            return {};
        }
        return plan_scratch_.decoded();
    }
    void gen_begin_function(std::string_view name, uint64_t function_index);
    void gen_end_function();
    void gen_return(uint64_t function_index);
    void gen_goto_label(std::string_view name);
    void gen_define_label(std::string_view name);
    void gen_goto_address_label(uint32_t address);
    void gen_define_address_label(uint32_t address);
    // A label of the current function that no name reaches (the walk's jump over a likely
    // branch's delay slot), and a goto to it and its definition, as those of a named label that
    // is no instruction's: no register may arrive there as a bare word.
    uint32_t new_local_label() { return new_label(); }
    void gen_goto_local_label(uint32_t label) { goto_label({label, 0}); }
    void gen_define_local_label(uint32_t label) { define_label({label, 0}); }
    // Makes the labels of the planned function's instructions at `addresses` at once, as the
    // first goto or definition of each would: the walk gives every address it will define.
    void make_address_labels(std::span<const uint32_t> addresses);
    void gen_open_branch(const BranchSpec& op, const InstructionFields& fields);
    void gen_close_branch();
    void gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg);
    void gen_call_by_vram(uint32_t address);
    void gen_call_by_register(int reg);
    void gen_call_local_function(uint64_t function_index);
    void gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                   uint32_t target_offset);
    void gen_trigger_event(uint64_t event_index);
    void gen_syscall(uint32_t address);
    void gen_break(uint32_t address);
    void gen_pause_self();

    // The block (live_finish.cpp).
    void finish(LiveGeneratorResult& result);

    // True where the code is unreachable: right after an unconditional jump, until a label is
    // bound. Operations there emit nothing.
    bool unreachable() const { return after_jump_.has_value(); }

    bool failed = false;

private:
    struct NamedLabel {
        std::string name;
        uint32_t label = 0;   // a local label
        uint32_t slot = 0;    // its place in label_table_
        uint32_t allowed = 0; // see allowed_at
    };
    // A label as gotos and definitions use it: its local label and the registers it allows as
    // bare words.
    struct LabelRef {
        uint32_t label = 0;
        uint32_t allowed = 0;
    };
    // The label of an instruction of the planned function, by its index: made on first use
    // (label UINT32_MAX until then).
    struct AddressLabel {
        uint32_t label = UINT32_MAX;
        uint32_t allowed = 0;
    };
    // A jump target inside the current function: its offset in .text once bound, and the jumps
    // still waiting for that, a chain through fixups_ (each the place of a 32-bit displacement).
    struct LocalLabel {
        int64_t offset = -1;
        int32_t first_fixup = -1;
    };
    struct Fixup {
        uint32_t field = 0;
        int32_t next = -1;
    };
    // The last jump emitted, while nothing follows it: a jump to the very next instruction is
    // taken back, and a branch whose body is only a goto becomes one conditional jump.
    struct LastJump {
        size_t start = 0;
        size_t end = 0;
        uint32_t label = 0;
        bool forward = false; // its displacement waits in the label's chain
    };
    // The open conditional branch: the jump around its body, taken when the comparison fails.
    struct PendingBranch {
        uint32_t skip = 0;
        asmjit::x86::CondCode skip_condition = asmjit::x86::CondCode::kE;
        size_t jump_end = 0;
        bool dead = false;  // opened in unreachable code: nothing was emitted
        bool fused = false; // its body became the conditional jump itself
        // dirty_, extended_ and zext_ on the jump around the body.
        uint32_t dirty = 0;
        uint32_t extended = 0;
        uint32_t zext = 0;
    };
    // A host jump table entry that waits for its label: its offset in .rodata.
    struct TableEntry {
        uint32_t rodata_offset = 0;
        uint32_t label = 0;
    };
    // A call to a function of the context: the place of its 32-bit displacement.
    struct CallFixup {
        uint32_t field = 0;
        uint64_t callee = 0;
    };
    struct SwitchExit {
        asmjit::Label label;
        std::string function_name;
        uint32_t jr_address;
        uint32_t table_address;
    };
    struct Slot {
        asmjit::Label label;
        std::string text; // what the unbound handler prints
        uint64_t key = 0;
    };

    // --- The walk's own way in (live_generator.cpp) ---
    // What emit_direct runs for an id.
    enum class DirectRoutine : uint8_t {
        none,    // the generator's operations
        nothing, // nop
        binary,  // the row `row` of the binary table
        unary,
        store,
        // The binary rows of the most frequent shapes, each gen_binary_op specialised to its
        // row when compiled (live_data_ops.cpp): addiu, addu, or, xor, ori, daddu, sll, srl,
        // andi, and, the loads of words, bytes and halfwords and the set-on-less-thans.
        add_immediate,
        add_registers,
        or_registers,
        xor_registers,
        or_immediate,
        add_doubleword_registers,
        shift_left,
        shift_right,
        and_immediate,
        and_registers,
        load_word,
        load_byte,
        load_byte_unsigned,
        load_halfword,
        load_halfword_unsigned,
        less_registers,
        less_registers_unsigned,
        less_immediate,
        less_immediate_unsigned,
        load_fpr_word, // lwc1
        nor_registers,
        subtract_registers, // subu and negu
        add_single,
        subtract_single,
        mul_single,
        div_single,
        // sw and swc1: the store row `row`.
        store_word,
        store_fpr_word,
        // lui and mtc1: the unary row `row`.
        load_upper,
        move_to_fpr_word,
        // The conditional branches emit_direct_fused_branch specialises, last (emit_direct takes
        // none of them).
        branch_equal,
        branch_not_equal,
        branch_greater_equal_zero,
        branch_greater_zero,
        branch_less_equal_zero,
        branch_less_zero,
    };
    struct DirectRow {
        DirectRoutine routine = DirectRoutine::none;
        uint8_t row = 0;
    };
    // The room emit_direct makes sure of before any routine runs: the routines form their bytes
    // in place (see CodeAssembler::has_room), at most this many for an instruction.
    static constexpr size_t direct_code_room = 64;
    static std::array<DirectRow, instr_id_count> make_direct_rows();
    // The routine emit_direct calls for an id (none for the routines none and the branches'),
    // each a call of the routine its row names, made once from the rows.
    using DirectHandler = bool (*)(LiveEmitter& emitter, const Instruction& instruction);
    static std::array<DirectHandler, instr_id_count>
    make_direct_handlers(const std::array<DirectRow, instr_id_count>& routines);
    template <bool (LiveEmitter::*routine)(const Instruction&)>
    static bool direct_handler(LiveEmitter& emitter, const Instruction& instruction);
    template <bool (LiveEmitter::*routine)(DirectRow, const Instruction&)>
    static bool direct_row_handler(LiveEmitter& emitter, const Instruction& instruction);
    static bool direct_nothing(LiveEmitter& emitter, const Instruction& instruction);
    // The binary, unary and store routines: the generator's operation on the row.
    bool direct_table_row(DirectRow row, const Instruction& instruction);
    // gen_binary_op, inlined where it is called (live_data_ops.cpp alone).
    inline void binary_op_inline(const BinaryOpSpec& op, const InstructionFields& fields);
    // The binary row `spec` of an instruction, specialised to it.
    template <const BinaryOpSpec& spec>
    bool direct_binary(const Instruction& instruction);
    // The most frequent rows straight from the instruction's word: where the registers are held
    // or kept in the context as the common shapes have them, the bytes direct_binary would emit,
    // formed in one buffer and put at once; direct_binary for every other case.
    bool direct_add_immediate_word(const Instruction& instruction);
    bool direct_or_word(const Instruction& instruction);
    bool direct_add_registers_word(const Instruction& instruction);
    bool direct_shift_left_word(const Instruction& instruction);
    bool direct_load_fpr_word(const Instruction& instruction);
    bool direct_nor_word(const Instruction& instruction);
    // nor of a held register and r0 (`source_first`: in that order) into a register kept in the
    // context, as general_binary_op makes it; false, with nothing emitted, for a source not held.
    bool direct_not_to_context(int destination, int source, bool source_first);
    bool direct_subtract_word(const Instruction& instruction);
    bool direct_or_immediate_word(const Instruction& instruction);
    void put_held_word_or(int destination, int source, int target_index, int source_index, int32_t bits, bool invert);
    // sw of a held register or r0 and swc1 of an even slot, at a held base: as common_store_word
    // and gen_store_op make them; the store row `row` for any other operands.
    // and, or and xor (the row `spec`) of two held registers known to hold sign-extended words
    // into a held register, as common_bitwise makes them; direct_binary for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_bitwise_held(const Instruction& instruction);
    // srl by 1 to 31 bits and andi with a mask other than 0 and 0xFFFF (the row `spec`) from a
    // held register into a held register, as common_mask makes them; direct_binary otherwise.
    template <const BinaryOpSpec& spec>
    bool direct_mask_held(const Instruction& instruction);
    // slt, sltu, slti and sltiu (the row `spec`) of held registers (or one and an immediate other
    // than 0) into a held register apart from them, as common_compare makes them; direct_binary
    // for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_compare_held(const Instruction& instruction);
    // lw, lb, lbu, lh and lhu of the row `spec` from a held base into a held register, as
    // common_load makes them; direct_binary for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_load_held(const Instruction& instruction);
    bool direct_store_word(DirectRow row, const Instruction& instruction);
    bool direct_store_fpr_word(DirectRow row, const Instruction& instruction);
    // lui into a held register and mtc1 of a held register or r0 into a held even slot: as
    // gen_unary_op makes them; the unary row `row` for any other operands.
    bool direct_load_upper(DirectRow row, const Instruction& instruction);
    bool direct_move_to_fpr_word(DirectRow row, const Instruction& instruction);
    // The place of the game memory word at held base `base` (host register `base_id`) plus
    // `offset`, as game_word forms it: the base itself as the index where it holds its low word
    // zero-extended, else eax from a lea written to `code`, whose length it gives (the flags kept
    // either way).
    inline size_t held_base_word(uint8_t* code, int base, unsigned base_id, int32_t offset, int& index,
                                 int32_t& displacement) const;
    // A constant into a register kept in the context, as fold stores it; `value` is a
    // sign-extended word.
    void direct_context_constant(int destination, int32_t value);
    // add.s, sub.s, mul.s and div.s of the row `spec`.
    template <const BinaryOpSpec& spec>
    bool direct_single_word(const Instruction& instruction);
    // The rows gen_open_branch accepts, their comparison and operands checked (and mapped) with
    // nothing emitted: false where it would fail.
    inline bool branch_operands(const BranchSpec& op, const InstructionFields& fields, Operand& a, Operand& b) const;
    // The comparison of an accepted branch row; gives the condition on which the branch is not
    // taken.
    inline asmjit::x86::CondCode emit_branch_compare(const BranchSpec& op, const InstructionFields& fields,
                                                     const Operand& a, const Operand& b);
    // emit_fused_branch, inlined where it is called (live_generator.cpp alone), and specialised.
    inline bool fused_branch_inline(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // The comparison of a fused branch of that comparison (signed or not) on guest register
    // `first` against guest register `second` (0: r0 or the row's zero) or, `immediate`, the
    // value `imm`, as emit_branch_compare emits it, where the operands are of the most frequent
    // shapes: the first held, and the second zero, or both sign-extended words with the second
    // held, kept in the context or an immediate. Gives the condition on which the branch is not
    // taken in `skip`; false, with nothing emitted, for any other operands. The caller makes
    // sure of the room the routines write in.
    inline bool direct_branch_compare(BinaryKind comparison, bool signed_compare, int first, int second, bool immediate,
                                      int32_t imm, asmjit::x86::CondCode& skip);
    // The rest of a fused branch once its comparison is emitted: the jump to the label of the
    // instruction at `target`, taken where `skip` does not hold.
    inline void fused_branch_jump(asmjit::x86::CondCode skip, uint32_t target);
    template <const BranchSpec& spec>
    bool direct_fused_branch(const Instruction& instruction, uint32_t target);
    // emit_fused_branch for operands of any other shape: fused_branch_inline, out of line.
    bool fused_branch_general(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // Its operands of any other shape: fused_branch_inline on the row, out of line.
    template <const BranchSpec& spec>
    bool direct_fused_branch_general(const Instruction& instruction, uint32_t target);
    // The routines of the branch rows, by id (emit_direct takes none of them).
    static void add_branch_routines(std::array<DirectRow, instr_id_count>& table);

    // --- Operands and values (live_data_ops.cpp) ---
    // A single or word kind of an odd register maps to [rdx + 8n - 8]: the caller loads the
    // odd-single pointer into rdx first (load_odd_pointer).
    Operand map_operand(OperandKind kind, const InstructionFields& fields) const {
        if (kind == OperandKind::rd || kind == OperandKind::rs || kind == OperandKind::rt) {
            const int n = (kind == OperandKind::rd ? fields.rd : kind == OperandKind::rs ? fields.rs : fields.rt) & 31;
            if (n == 0) {
                return Operand::immediate(0);
            }
            if (plan_.gpr[n] >= 0) {
                return Operand::in_register(held_gpr(plan_.gpr[n]));
            }
            return Operand::memory(asmjit::x86::rbp, 8 * n);
        }
        return map_other_operand(kind, fields);
    }
    // map_operand for every kind but the general registers.
    Operand map_other_operand(OperandKind kind, const InstructionFields& fields) const;
    void load_odd_pointer();
    void load64(const asmjit::x86::Gp& dst, const Operand& src);
    void load32(const asmjit::x86::Gp& dst, const Operand& src); // the low word, zero-extended
    void load_sext32(const asmjit::x86::Gp& dst, const Operand& src);
    void store64(const Operand& dst, const asmjit::x86::Gp& src);
    // dst = the low word of src: into a memory word, or the low word of a held FPR slot.
    void store32(const Operand& dst, const asmjit::x86::Gp& src);
    // dst = the low word of src sign-extended; src is clobbered when dst is not a register.
    void store_sext32(const Operand& dst, const asmjit::x86::Gp& src);
    // dst = dst <inst> src on 64 bits; an immediate must fit 32 bits signed.
    void emit_op64(asmjit::InstId inst, const asmjit::x86::Gp& dst, const Operand& src);
    // dst = a 64-bit constant.
    void set_constant(const Operand& dst, int64_t value);
    // Rows whose result needs no arithmetic: both sources constant (li and its kind), or one
    // source the operation's identity (move and its kind). False when the row is none of these.
    bool fold(const BinaryOpSpec& op, const InstructionFields& fields, const Operand& d, const Operand& a,
              const Operand& b);
    // d = a <inst> b on 64 bits, in place when d is a register.
    void binary64(asmjit::InstId inst, const Operand& d, const Operand& a, const Operand& b, bool commutative);
    // Keeps the guest register's known range in step with a write to it: `nonnegative` when the
    // value written lies in 0 to 2^31 - 1 (its zero and sign extensions agree).
    // `sign_extended`: the value is a sign-extended word (implied by `nonnegative`); `word`: it
    // was left as a bare word in the destination's host register (see dirty_).
    // `zero_extended`: the destination's host register holds the value's low word zero-extended.
    void note_write(OperandKind kind, const InstructionFields& fields, bool nonnegative, bool sign_extended = false,
                    bool word = false, bool zero_extended = false);
    // note_write for guest register n (1 to 31).
    [[gnu::always_inline]] void note_register_write(int n, bool nonnegative, bool sign_extended = false,
                                                    bool word = false, bool zero_extended = false) {
        const uint32_t bit = 1u << n;
        if (flags_ && flags_->guest == n) {
            flags_.reset(); // the register no longer holds what the flags say
        }
        nonnegative_ = nonnegative ? (nonnegative_ | bit) : (nonnegative_ & ~bit);
        extended_ = nonnegative || sign_extended || word ? (extended_ | bit) : (extended_ & ~bit);
        dirty_ = word && (held_mask_ & bit) != 0 ? (dirty_ | bit) : (dirty_ & ~bit);
        // A whole value from 0 to 2^31 - 1 is its own zero extension.
        const bool zext = zero_extended || (nonnegative && !word);
        zext_ = zext && (held_mask_ & bit) != 0 ? (zext_ | bit) : (zext_ & ~bit);
    }
    bool known_nonnegative(OperandKind kind, const InstructionFields& fields) const;
    // True when the operand's value is known to be a sign-extended word: an immediate that is
    // one, or a register in extended_.
    bool known_word(const Operand& op, OperandKind kind, const InstructionFields& fields) const;

    // --- Bare words (live_data_ops.cpp) ---
    // Sign-extends the host register of guest register n in place if it holds a bare word.
    void clean(int n);
    // The same for a held guest register's host register; no effect on any other register.
    void clean_host(const asmjit::x86::Gp& reg);
    // Notes that an operation wrote a held register whole (or, `word`, only its low word, with
    // the upper half zero): until the operation records its result (note_write), the register
    // holds whatever the operation put there.
    void mark_written(const asmjit::x86::Gp& reg, bool word);
    // Cleans every bare word outside `allowed`.
    void conform(uint32_t allowed);
    // Before a jump to, or a fall into, a label that allows `allowed`: conform, and leave every
    // held base register the label allows as a bare word zero-extended (see zext_). Inline, as
    // enter_label: every label's definition and goto passes here.
    void conform_label(uint32_t allowed) {
        // A held base register the label allows as a bare word arrives zero-extended on every
        // path: a 32-bit move makes one that is not. (The registers conform extends are outside
        // `allowed`, so its zero extensions do not depend on them.)
        const uint32_t widened = allowed & plan_.address_gpr & held_mask_ & ~zext_;
        if ((dirty_ & ~allowed) != 0 || widened != 0) {
            conform_label_moves(allowed, widened);
        }
    }
    // Both: the sign extensions of the bare words outside `allowed`, then the 32-bit moves of
    // `widened`, in one copy.
    void conform_label_moves(uint32_t allowed, uint32_t widened);
    // The state right after a label that allows `allowed`.
    void enter_label(uint32_t allowed) {
        dirty_ = allowed & held_mask_;
        extended_ = allowed | 1u;
        zext_ = allowed & plan_.address_gpr & held_mask_;
    }
    // The registers the label of that name allows as bare words: some at the labels of
    // instruction addresses (from the plan's analysis), none at the translator's own.
    uint32_t allowed_at(std::string_view name) const;
    // ecx = the low word of the relocated section address plus the target offset; false, failing
    // the generator, for a section beyond the tables.
    bool relocated_address(const InstructionFields& fields);
    // eax = the host offset of (low word of base) + addend, XOR `extra` (3 for bytes, 2 for
    // halfwords). The addend is an immediate or a register.
    // True when only lea formed it: the flags are left as they were.
    bool host_offset(const Operand& base, const Operand& addend, uint32_t extra);
    // The game memory word (or `size` bytes) at base + addend: [rbx + held base + offset] when
    // the base is a held register known zero-extended and the addend an immediate (no code, the
    // flags kept), else host_offset and [rbx + rax + game_displacement]. `flags_kept` as for
    // host_offset.
    asmjit::x86::Mem game_word(const Operand& base, int base_register, const Operand& addend, uint32_t size,
                               bool& flags_kept);
    void unaligned_load(BinaryKind kind, const Operand& base, const Operand& addend, const Operand& dst);
    void unaligned_store(StoreKind kind, const Operand& value);
    void fail() { failed = true; }

    // --- Floating point (live_fpu_ops.cpp) ---
    // True for a held FPR slot the function reaches only by its low word.
    bool is_narrow(const Operand& op) const {
        return op.kind == Operand::Kind::xmm && ((narrow_xmm_ >> op.id) & 1u) != 0;
    }
    void float_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    void float_unary_op(const UnaryOpSpec& op, const InstructionFields& fields);
    // d = a <inst> b, singles or doubles.
    void float_arithmetic(asmjit::InstId inst, bool is_double, const Operand& d, const Operand& a, const Operand& b,
                          bool commutative);
    void float_compare(BinaryKind kind, const Operand& a, const Operand& b);
    // The conversions done by a helper: the source in xmm0, the result in eax or rax.
    void float_helper(const void* helper, bool long_result, const Operand& source, bool source_is_double,
                      OperandKind destination, const InstructionFields& fields);
    // The value as an operand of a scalar instruction: the held register or the memory word or
    // doubleword.
    asmjit::Operand float_source(const Operand& op, bool is_double) const;
    // The held register, or `scratch` loaded with the value.
    asmjit::x86::Xmm float_in_register(const Operand& op, bool is_double, const asmjit::x86::Xmm& scratch);
    void float_load(const asmjit::x86::Xmm& dst, const Operand& src, bool is_double);
    // A single's store keeps the upper half of a held slot.
    void float_store(const Operand& dst, const asmjit::x86::Xmm& src, bool is_double);

    // --- Local labels and jumps (live_generator.cpp) ---
    uint32_t new_label();
    void bind_label(uint32_t label);
    void jump(uint32_t label) { emit_jump(-1, label); }
    void jump_if(asmjit::x86::CondCode condition, uint32_t label) { emit_jump(static_cast<int>(condition), label); }
    // A jmp (condition -1) or jcc to the label, short when it is bound and near.
    void emit_jump(int condition, uint32_t label);
    void patch_displacement(uint32_t field, int64_t target);
    // Takes back the code from `offset` to the end of .text.
    void rewind_to(size_t offset);
    void mark_unreachable() { after_jump_ = a_.offset(); }

    // --- Frames and calls (live_generator.cpp) ---
    void call_host(const void* function);
    void set_up_arguments(); // rdi = rdram, rsi = ctx
    void run_hook(uint64_t slot);
    // Write every held register to ctx; load every held register from ctx (and forget what was
    // known of their values).
    void write_back_held();
    void reload_held();
    // The current function's label of that name, made on first use.
    LabelRef named_label(std::string_view name);
    // The same for the label of the instruction at `address` ("L_{:08X}"); instruction_label
    // finds it by the instruction's index (in address_labels_, without a name), or gives false
    // for an address outside the planned function.
    LabelRef address_label(uint32_t address) {
        // A label of the planned function met before: found at once.
        const uint32_t offset = address - plan_.address;
        if (offset % 4 == 0 && offset / 4 < address_label_count_) {
            const AddressLabel& entry = address_labels_[offset / 4];
            if (entry.label != UINT32_MAX) {
                return {entry.label, entry.allowed};
            }
        }
        return new_address_label(address);
    }
    LabelRef new_address_label(uint32_t address);
    bool instruction_label(uint32_t address, LabelRef& found);
    void goto_label(LabelRef entry);
    void define_label(LabelRef entry);
    void forget_labels();
    std::string current_function_name() const;

    // The prologue and the epilogue every function shares, encoded once.
    void encode_frame_code();
    // The moves between held registers and the context (and the sign extension of a held
    // register in place), each encoded by the assembler the first time it is needed and copied
    // from then on: every function, call and return repeats them.
    enum class Move : uint8_t { load, store, load_single, store_single, load_double, store_double, extend };
    struct EncodedMove {
        uint8_t bytes[15] = {};
        uint8_t size = 0;
    };
    // A sequence of moves: room for every held register's, each copied as 16 bytes.
    struct MoveSequence {
        uint8_t bytes[(held_gpr_count + held_xmm_count) * 2 * 16 + 16];
        size_t size = 0;
    };
    const EncodedMove& move_code(Move move, uint32_t host, int n) {
        const EncodedMove& code = move_codes_[(static_cast<size_t>(move) * 16 + host) * 32 + static_cast<size_t>(n)];
        return code.size != 0 ? code : encode_move(move, host, n);
    }
    const EncodedMove& encode_move(Move move, uint32_t host, int n);
    // An instruction on two general registers (or, `sum`, lea dst, [src + index] with the index
    // in `index`), encoded by the assembler the first time and copied from then on: the
    // assembler's general path costs more than the rest of most operations.
    void emit_rr(asmjit::InstId inst, const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src);
    // emit_rr of mov, xor, add, sub, and, or, cmp or test on two registers named by id (below
    // 16), 64 bits wide or 32: the same bytes, without the assembler's operands.
    void emit_pair(RegisterOp op, unsigned dst, unsigned src, bool wide) {
        uint8_t code[4];
        a_.put(code, encode_register_pair(code, op, dst, src, wide));
    }
    // dst = a constant: mov r32, imm32 for one in 0 to 2^32 - 1 (the upper half cleared), the
    // sign-extended mov r64, imm32 for a negative one down to -2^31, the assembler otherwise.
    void emit_constant(const asmjit::x86::Gp& dst, int64_t value);
    void emit_lea_sum(const asmjit::x86::Gp& dst, const asmjit::x86::Gp& base, const asmjit::x86::Gp& index);
    // The most frequent instructions with an immediate or a memory operand, encoded by hand
    // (hand_encoding.h). emit_immediate: inst reg, imm on the register's size, by hand for add,
    // or, and, sub, xor, cmp and the shifts, by the assembler for any other instruction.
    // emit_memory: the move, by the assembler for a memory operand the hand encoding leaves out.
    void emit_immediate(asmjit::InstId inst, const asmjit::x86::Gp& reg, int32_t imm);
    void emit_memory(MemoryMove move, const asmjit::x86::Gp& reg, const asmjit::x86::Mem& mem);
    void emit_set(asmjit::x86::CondCode condition, const asmjit::x86::Gp& reg);
    // mov dword or qword [mem], imm; inst reg, [mem] for add, or, and, sub, xor and cmp; neg and
    // not; movsxd dst (64 bits), src (its low word): by hand where hand_encoding.h covers the
    // operands, by the assembler otherwise.
    void emit_store_immediate(const asmjit::x86::Mem& mem, int32_t imm);
    void emit_register_memory(asmjit::InstId inst, const asmjit::x86::Gp& reg, const asmjit::x86::Mem& mem);
    void emit_unary(UnaryRegisterOp op, const asmjit::x86::Gp& reg);
    void emit_sign_extend(const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src);
    void put_encoded(uint32_t key, const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src,
                     const asmjit::x86::Gp* index);
    void append_move(MoveSequence& code, Move move, uint32_t host, int n) {
        const EncodedMove& encoded = move_code(move, host, n);
        std::memcpy(code.bytes + code.size, &encoded, 16);
        code.size += encoded.size;
    }
    // The current function's reload and write-back sequences, and guest_of_host_ and
    // narrow_xmm_, from its plan: those of the last plan of the same shape (the same register
    // places, the same held, written and narrow ones) where one is remembered, else made and
    // remembered.
    void prepare_frame_moves();
    // A plan's shape and the sequences made for it.
    struct FrameMoveKey {
        uint32_t held_gpr = 0;
        uint32_t held_fpr = 0;
        uint32_t written = 0;
        uint32_t narrow = 0;
        int8_t gpr[32] = {};
        int8_t fpr[32] = {};
        // Compared as 8-byte words: the key has no padding.
        bool same(const FrameMoveKey& other) const {
            static_assert(sizeof(FrameMoveKey) == 80);
            uint64_t difference = 0;
            for (size_t i = 0; i < sizeof(FrameMoveKey); i += 8) {
                uint64_t a = 0;
                uint64_t b = 0;
                std::memcpy(&a, reinterpret_cast<const uint8_t*>(this) + i, 8);
                std::memcpy(&b, reinterpret_cast<const uint8_t*>(&other) + i, 8);
                difference |= a ^ b;
            }
            return difference == 0;
        }
    };
    struct FrameMoves {
        bool made = false;
        FrameMoveKey key;
        MoveSequence reload;
        MoveSequence store;
        int8_t guest_of_host[16] = {};
        uint32_t narrow_xmm = 0;
        // By held guest register: the sign extension of its host register in place (3 bytes,
        // movsxd) and the host register's number.
        uint8_t extend[32][4] = {};
        uint8_t host[32] = {};
    };
    static constexpr size_t frame_move_slots = 64;

    // --- The block (live_finish.cpp) ---
    // Makes room for `bytes` more bytes of code after the current offset of .text, which the
    // assembler writes straight into the block's memory. False, failing the generator, when the
    // block can grow no further.
    bool make_room(size_t bytes);
    void emit_exits_and_stubs();
    // Sizes .eh_frame and makes its parts; write_unwind_section writes it, at its place in the
    // block.
    void emit_unwind_section();
    void write_unwind_section(uint8_t* out) const;
    // The advance from a function's prologue to its epilogue in its description.
    uint32_t unwind_gap(const FunctionFrame& frame) const;
    // Lays the block out: .text stays where it was written, the other sections follow it.
    bool place_block(platform::CodeMemory& memory, std::string_view what);

    LiveGeneratorSetup setup_;
    ErrorRecorder errors_;
    // The block's memory: .text is written in place from its start (the assembler's buffer for
    // it is this memory, committed as it grows).
    platform::CodeMemory memory_;
    std::optional<platform::CodeMemoryError> memory_error_;
    asmjit::CodeHolder code_;
    CodeAssembler a_;
    asmjit::Section* rodata_ = nullptr;
    // .eh_frame: its common entry, every function's program (the prologue's steps, an advance to
    // the epilogue, the epilogue's steps) and the descriptions after the functions'.
    asmjit::Section* eh_frame_ = nullptr;
    std::vector<uint8_t> unwind_common_;
    std::vector<uint8_t> unwind_prologue_;
    std::vector<uint8_t> unwind_epilogue_steps_;
    std::vector<uint8_t> unwind_tail_;
    asmjit::Section* slots_ = nullptr;

    // The current function.
    bool in_function_ = false;
    std::string function_name_;
    uint64_t function_index_ = 0;
    FunctionFrame frame_;
    // The code of every prologue and epilogue, and the end of each of their steps (the pushes,
    // then the reservation; the release, then the pops), which the unwind descriptions follow.
    std::vector<uint8_t> prologue_code_;
    std::vector<uint8_t> epilogue_code_;
    // The padding that aligns a function's start to 16 bytes, by its length (as the assembler's
    // code alignment pads).
    uint8_t function_padding_[16][16] = {};
    uint32_t push_ends_[frame_saved_count + 1] = {};
    uint32_t pop_ends_[frame_saved_count + 1] = {};
    std::vector<EncodedMove> move_codes_;
    // emit_rr's encodings by key (0: free), open-addressed; a full table encodes without keeping.
    struct EncodedPair {
        uint32_t key = 0;
        EncodedMove code;
    };
    std::vector<EncodedPair> pair_codes_;
    asmjit::CodeHolder move_holder_;
    asmjit::x86::Assembler move_assembler_;
    // The current function's sequences: an entry of frame_moves_ (or no_moves_ before the first
    // function), by plan shape, direct-mapped and made on first use.
    std::vector<FrameMoves> frame_moves_;
    MoveSequence no_moves_;
    const MoveSequence* reload_code_ = &no_moves_;
    const MoveSequence* store_code_ = &no_moves_;
    // The current function's FrameMoves::extend and FrameMoves::host (those of no_frame_moves_
    // before the first function).
    FrameMoves no_frame_moves_;
    const FrameMoves* frame_codes_ = &no_frame_moves_;
    MoveSequence write_back_code_;
    RegisterPlan plan_;
    uint32_t narrow_xmm_ = 0; // by host register number: the plan's narrow slots
    // The guest registers known to hold a value in 0 to 2^31 - 1 at this point of the code.
    uint32_t nonnegative_ = 0;
    // The guest registers known to hold a sign-extended word (r0 among them), and the held ones
    // whose host register may hold a bare word: the guest value's low 32 bits, anything above.
    // Such a register is sign-extended in place before anything reads it whole (load64,
    // emit_op64 and store64 do so themselves) and before it is written back.
    uint32_t extended_ = 1;
    uint32_t dirty_ = 0;
    // The held guest registers whose host register holds exactly the guest value's low word,
    // zero-extended: such a register is the index of a word access (game_word).
    uint32_t zext_ = 0;
    uint32_t held_mask_ = 0;
    uint32_t held_fpr_mask_ = 0; // the FPR slots held, by slot
    int8_t guest_of_host_[16] = {};
    // The plan's bare-word places of the current function, by instruction (may be empty).
    const std::vector<uint32_t>* word_places_ = nullptr;
    // Left by a compare that set a general register (slt and its kind): the register is 1
    // exactly when `condition` holds on the host flags, which stay valid while the code ends at
    // `offset` (nothing emitted since) and no label was bound there. A branch on that register
    // against zero jumps on the flags.
    struct FlagState {
        int guest = 0;
        asmjit::x86::CondCode condition = asmjit::x86::CondCode::kE;
        size_t offset = 0;
    };
    std::optional<FlagState> flags_;
    // The flags a compare left survive an operation that leaves the host flags alone (a move, a
    // lea, a load or a store): whether they are valid where the code ends, taken before the
    // operation, and after it, with that, keep_flags, which leaves them valid at its end.
    bool flags_at_end() const { return flags_ && flags_->offset == a_.offset(); }
    void keep_flags(bool live) {
        if (live && flags_) {
            flags_->offset = a_.offset();
        }
    }
    // The plan set for the next function.
    std::optional<std::pair<uint64_t, RegisterPlan>> next_plan_;
    PlanScratch plan_scratch_;
    // The current function's named labels: the first label_count_ entries of labels_ (whose
    // strings and buffers are reused from function to function), found by name through an
    // open-addressed table of their indexes (-1: free).
    std::vector<NamedLabel> labels_;
    size_t label_count_ = 0;
    std::vector<int32_t> label_table_;
    // The labels of the current function's instruction addresses, by instruction index, and the
    // indexes made so far. The first address_label_count_ entries are the function's, by its
    // plan (none without one).
    std::vector<AddressLabel> address_labels_;
    size_t address_label_count_ = 0; // the planned function's length: the entries in use
    std::vector<uint32_t> used_address_labels_;
    std::vector<LocalLabel> local_labels_;
    std::vector<Fixup> fixups_;
    std::vector<TableEntry> table_entries_;
    uint32_t epilogue_label_ = 0;
    std::optional<LastJump> last_jump_;
    // Where the code stands right after an unconditional jump, until a label is bound: code
    // placed there is unreachable.
    std::optional<size_t> after_jump_;
    std::optional<PendingBranch> pending_branch_;
    // emit_direct's routine by id, and the call of each.
    std::array<DirectRow, instr_id_count> direct_rows_;
    std::array<DirectHandler, instr_id_count> direct_handlers_;

    // Across functions.
    std::vector<int64_t> function_offsets_; // -1 until begun
    std::vector<uint8_t> begun_;            // bytes: tested and set at every function's start
    std::vector<uint64_t> local_calls_;
    std::vector<CallFixup> call_fixups_;
    std::vector<FunctionFrame> frames_;
    std::vector<SwitchExit> switch_exits_;
    std::vector<Slot> reference_slots_;
    std::map<uint64_t, Slot> import_slots_;

    // Regions after the functions, for their unwind descriptions (set by emit_exits_and_stubs).
    asmjit::Label exits_start_, exits_epilogue_, exits_end_;
    uint32_t exit_pop_ends_[frame_saved_count + 1] = {};
    asmjit::Label stubs_start_, stubs_end_, unbound_common_, unbound_end_;
    uint32_t unbound_aligned_ = 0;
};

} // namespace N64Tavric::detail
