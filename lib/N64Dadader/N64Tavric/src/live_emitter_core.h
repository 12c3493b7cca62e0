#pragma once
// What every family of the live emitter emits through; LiveEmitter (live_emitter.h) builds the
// operations on it. It holds the block and its assembler, the state of the function being
// emitted (fn_, live_function_state.h), its labels and jumps, the guest registers as operands
// and what is known of their values, the host encoder the families write their most frequent
// instructions with (enc_, live_host_encoder.h), the frame moves, and calls out of generated
// code. Its members are defined by family: frames, labels and calls (live_generator.cpp), the
// frame code and the frame moves (live_encoding.cpp), operands, values and bare words
// (live_operands.cpp) and the block (live_finish.cpp).
//
// Layout of the block, in section order: .text (functions, then the out-of-range exits of table
// jumps and the stubs of unbound slots), .rodata (jump tables and texts), .eh_frame, and .slots
// on a page of its own (the 64-bit targets of calls to game functions and imports). Everything
// before .slots is made read+execute; .slots stays read+write.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asmjit/x86.h>

#include "hand_encoding.h"
#include "instruction_fields.h"
#include "live_block_state.h"
#include "live_code_assembler.h"
#include "live_frame_moves.h"
#include "live_function_state.h"
#include "live_host_encoder.h"
#include "live_operand.h"
#include "live_register_plan.h"
#include "n64tavric/live_generator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

// The address space a block reserves (calls and jumps inside it are 32-bit relative): the most
// its code may take. Its memory is committed in steps of block_growth as the code grows.
inline constexpr size_t block_reservation = size_t{1} << 30;
inline constexpr size_t block_growth = size_t{2} << 20;
// The most code one instruction can need (with the copy of its delay slot, or a compare and the
// branch translated with it), and a function's frame: generous bounds, so that the block is
// committed far enough ahead of the assembler. The walk makes room for an instruction before
// each one; a function begun outside the walk (without the emitter's way in) gets room for
// unplanned_instructions at its start. Where a bound is passed all the same, the assembler
// refuses the write past the block's end (see CodeAssembler) and the generator fails.
inline constexpr size_t code_per_instruction = 2048;
inline constexpr size_t code_per_function = 16384;
inline constexpr size_t unplanned_instructions = 512;

class LiveEmitterCore {
public:
    LiveEmitterCore(uint64_t function_count, const LiveGeneratorSetup& setup);

    // True where the code is unreachable: right after an unconditional jump, until a label is
    // bound. Operations there emit nothing.
    bool unreachable() const { return fn_.after_jump.has_value(); }

    bool failed = false;

    // Before the walk emits an instruction (with what goes with it: its delay slot, a compare
    // translated with its branch): room for the most code that can need, made where the block
    // has less. False, failing the generator with the reason, when the block can grow no further;
    // also once the generator has failed otherwise (nothing more is committed for it).
    bool make_instruction_room() { return a_.room() >= code_per_instruction || make_room(code_per_instruction); }
    // Why the generator failed, where that is known: which function (or the code after the last
    // one) and what; empty otherwise.
    const std::string& failure_reason() const { return failure_reason_; }

protected:
    // --- Operands and values (live_operands.cpp) ---
    // A single or word kind of an odd register maps to [rdx + 8n - 8]: the caller loads the
    // odd-single pointer into rdx first (load_odd_pointer).
    Operand map_operand(OperandKind kind, const InstructionFields& fields) const {
        if (kind == OperandKind::rd || kind == OperandKind::rs || kind == OperandKind::rt) {
            const int n = (kind == OperandKind::rd ? fields.rd : kind == OperandKind::rs ? fields.rs : fields.rt) & 31;
            if (n == 0) {
                return Operand::immediate(0);
            }
            if (fn_.plan.gpr[n] >= 0) {
                return Operand::in_register(held_gpr(fn_.plan.gpr[n]));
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
    // was left as a bare word in the destination's host register (see fn_.dirty).
    // `zero_extended`: the destination's host register holds the value's low word zero-extended.
    void note_write(OperandKind kind, const InstructionFields& fields, bool nonnegative, bool sign_extended = false,
                    bool word = false, bool zero_extended = false);
    bool known_nonnegative(OperandKind kind, const InstructionFields& fields) const;
    // True when the operand's value is known to be a sign-extended word: an immediate that is
    // one, or a register in fn_.extended.
    bool known_word(const Operand& op, OperandKind kind, const InstructionFields& fields) const;

    // --- Bare words (live_operands.cpp) ---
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
    // held base register the label allows as a bare word zero-extended (see fn_.zext). Inline, as
    // fn_.enter_label: every label's definition and goto passes here.
    void conform_label(uint32_t allowed) {
        // A held base register the label allows as a bare word arrives zero-extended on every
        // path: a 32-bit move makes one that is not. (The registers conform extends are outside
        // `allowed`, so its zero extensions do not depend on them.)
        const uint32_t widened = allowed & fn_.plan.address_gpr & fn_.held_mask & ~fn_.zext;
        if ((fn_.dirty & ~allowed) != 0 || widened != 0) {
            conform_label_moves(allowed, widened);
        }
    }
    // Both: the sign extensions of the bare words outside `allowed`, then the 32-bit moves of
    // `widened`, in one copy.
    void conform_label_moves(uint32_t allowed, uint32_t widened);
    // The registers the label of that name allows as bare words: some at the labels of
    // instruction addresses (from the plan's analysis), none at the translator's own.
    uint32_t allowed_at(std::string_view name) const;
    void fail() { failed = true; }
    // Fails with a reason naming where: the current function, or the code after the last one.
    // The first reason stays.
    void fail_with(std::string_view what);
    // The function being emitted for a reason: "function <index>", and its name in parentheses
    // where it has one; the code after the last function outside any.
    std::string place_in_block() const;
    // True for a held FPR slot the function reaches only by its low word.
    bool is_narrow(const Operand& op) const {
        return op.kind == Operand::Kind::xmm && ((fn_.narrow_xmm >> op.id) & 1u) != 0;
    }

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
    void mark_unreachable() { fn_.after_jump = a_.offset(); }

    // --- Frames and calls (live_generator.cpp; the frame code and frame moves in live_encoding.cpp) ---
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
    // finds it by the instruction's index (in fn_.address_labels, without a name), or gives false
    // for an address outside the planned function.
    LabelRef address_label(uint32_t address) {
        // A label of the planned function met before: found at once.
        const uint32_t offset = address - fn_.plan.address;
        if (offset % 4 == 0 && offset / 4 < fn_.address_label_count) {
            const AddressLabel& entry = fn_.address_labels[offset / 4];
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
    // The moves between held registers and the context that frame moves are made of.
    using Move = HostEncoder::Move;
    // The current function's reload and write-back sequences, and fn_.guest_of_host and
    // fn_.narrow_xmm, from its plan: those of the last plan of the same shape (the same register
    // places, the same held, written and narrow ones) where one is remembered, else made and
    // remembered.
    void prepare_frame_moves();
    static constexpr size_t frame_move_slots = 64;

    // --- The block (live_finish.cpp) ---
    // Makes room for `bytes` more bytes of code after the current offset of .text, which the
    // assembler writes straight into the block's memory. False, failing the generator with the
    // reason, when the block can grow no further (or the generator has failed already).
    bool make_room(size_t bytes);
    // Fails the generator with the assembler's first error as the reason, if it reported one.
    void note_assembler_error();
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
    std::string failure_reason_;
    asmjit::CodeHolder code_;
    CodeAssembler a_;
    // The instructions written most, encoded by hand or once and copied, into a_.
    HostEncoder enc_{a_};
    asmjit::Section* rodata_ = nullptr;
    // .eh_frame: its common entry, every function's program (the prologue's steps, an advance to
    // the epilogue, the epilogue's steps) and the descriptions after the functions'.
    asmjit::Section* eh_frame_ = nullptr;
    std::vector<uint8_t> unwind_common_;
    std::vector<uint8_t> unwind_prologue_;
    std::vector<uint8_t> unwind_epilogue_steps_;
    std::vector<uint8_t> unwind_tail_;
    asmjit::Section* slots_ = nullptr;

    // The function being emitted: its frame, plan, register flags, labels and open branch.
    FunctionState fn_;
    // The code of every prologue and epilogue, and the end of each of their steps (the pushes,
    // then the reservation; the release, then the pops), which the unwind descriptions follow.
    std::vector<uint8_t> prologue_code_;
    std::vector<uint8_t> epilogue_code_;
    // The padding that aligns a function's start to 16 bytes, by its length (as the assembler's
    // code alignment pads).
    uint8_t function_padding_[16][16] = {};
    uint32_t push_ends_[frame_saved_count + 1] = {};
    uint32_t pop_ends_[frame_saved_count + 1] = {};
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
    // The flags a compare left survive an operation that leaves the host flags alone (a move, a
    // lea, a load or a store): whether they are valid where the code ends, taken before the
    // operation, and after it, with that, keep_flags, which leaves them valid at its end.
    bool flags_at_end() const { return fn_.flags && fn_.flags->offset == a_.offset(); }
    void keep_flags(bool live) {
        if (live && fn_.flags) {
            fn_.flags->offset = a_.offset();
        }
    }

    // What the block keeps across functions.
    BlockState block_;
};

} // namespace N64Tavric::detail
