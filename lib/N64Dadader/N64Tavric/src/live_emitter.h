#pragma once
// The state of a live generator and the emission helpers its operations share: frames, labels
// and calls (live_generator.cpp), the data operations (live_data_ops.cpp) and the block
// (live_finish.cpp).
//
// Register plan of every generated function (System V):
//   rbx  rdram, as passed           rbp  ctx
//   r12  the FPU condition          r13  hi            r14  lo
//   rax, rcx, rdx, rsi, rdi: scratch, dead across every operation and every call.
// The prologue pushes rbx, rbp, r12, r13 and r14, which leaves rsp 16-byte aligned for calls;
// every return jumps to the one epilogue at the function's end, so the body has one frame
// layout and one unwind rule. A guest address A becomes the host location
// rbx + tavric::rdram::offset(A), computed with 32-bit arithmetic.
//
// Layout of the block, in section order: .text (functions, then the out-of-range exits of table
// jumps and the stubs of unbound slots), .rodata (jump tables and texts), .eh_frame, and .slots
// on a page of its own (the 64-bit targets of calls to game functions and imports). Everything
// before .slots is made read+execute; .slots stays read+write.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asmjit/x86.h>

#include "n64tavric/live_generator.h"

namespace N64Tavric::detail {

// Where an operand lives once mapped.
struct Operand {
    enum class Kind : uint8_t { unsupported, immediate, memory, reg };
    Kind kind = Kind::unsupported;
    int64_t imm = 0;
    asmjit::x86::Gp reg;  // Kind::reg
    asmjit::x86::Gp base; // Kind::memory: [base + disp]
    int32_t disp = 0;

    static Operand immediate(int64_t value) {
        Operand op;
        op.kind = Kind::immediate;
        op.imm = value;
        return op;
    }
    static Operand memory(const asmjit::x86::Gp& base, int32_t disp) {
        Operand op;
        op.kind = Kind::memory;
        op.base = base;
        op.disp = disp;
        return op;
    }
    static Operand in_register(const asmjit::x86::Gp& reg) {
        Operand op;
        op.kind = Kind::reg;
        op.reg = reg;
        return op;
    }
    bool supported() const { return kind != Kind::unsupported; }
    asmjit::x86::Mem qword() const { return asmjit::x86::qword_ptr(base, disp); }
    asmjit::x86::Mem dword() const { return asmjit::x86::dword_ptr(base, disp); }
};

// Offsets (from the function's entry) the unwind description of a function needs.
struct FunctionFrame {
    asmjit::Label entry;
    asmjit::Label epilogue;
    asmjit::Label end;
    uint32_t push_ends[5] = {};
    uint32_t pop_ends[5] = {};
};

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

class CfiProgram;

// Appends a frame description of the region from `start` to the current (.eh_frame) section.
void emit_frame_description(asmjit::x86::Assembler& a, const asmjit::Label& start, uint64_t length,
                            const CfiProgram& program);

// Flattens the assembled code, maps memory for it, writes it there and makes everything before
// `writable` (the whole block when null or empty) read+execute. False, with one line on
// standard error naming `what`, when the assembler reported an error or the memory could not be
// mapped or protected.
bool place_code(asmjit::CodeHolder& code, const ErrorRecorder& errors, const asmjit::Section* writable,
                platform::CodeMemory& memory, std::string_view what);

class LiveEmitter {
public:
    LiveEmitter(uint64_t function_count, const LiveGeneratorSetup& setup);

    // Data operations (live_data_ops.cpp).
    void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields);
    void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields);
    void gen_mul_div(InstrId id, int rs, int rt);

    // Frames, control flow and calls (live_generator.cpp).
    void gen_begin_function(std::string_view name, uint64_t function_index);
    void gen_end_function();
    void gen_return(uint64_t function_index);
    void gen_goto_label(std::string_view name);
    void gen_define_label(std::string_view name);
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

    bool failed = false;

private:
    struct NamedLabel {
        asmjit::Label label;
        bool bound = false;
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

    // --- Operands and values (live_data_ops.cpp) ---
    Operand map_operand(OperandKind kind, const InstructionFields& fields) const;
    void load64(const asmjit::x86::Gp& dst, const Operand& src);
    void load32(const asmjit::x86::Gp& dst, const Operand& src); // the low word, zero-extended
    void load_sext32(const asmjit::x86::Gp& dst, const Operand& src);
    void store64(const Operand& dst, const asmjit::x86::Gp& src);
    // dst = dst <inst> src on 64 bits; an immediate must fit 32 bits signed.
    void emit_op64(asmjit::InstId inst, const asmjit::x86::Gp& dst, const Operand& src);
    // ecx = the low word of the relocated section address plus the target offset; false, failing
    // the generator, for a section beyond the tables.
    bool relocated_address(const InstructionFields& fields);
    // eax = the host offset of (low word of base) + addend, XOR `extra` (3 for bytes, 2 for
    // halfwords). The addend is an immediate or a register.
    void host_offset(const Operand& base, const Operand& addend, uint32_t extra);
    void unaligned_load(BinaryKind kind, const Operand& base, const Operand& addend, const Operand& dst);
    void unaligned_store(StoreKind kind, const Operand& value);
    void fail() { failed = true; }

    // --- Frames and calls (live_generator.cpp) ---
    void call_host(const void* function);
    void set_up_arguments(); // rdi = rdram, rsi = ctx
    void run_hook(uint64_t slot);
    NamedLabel& named_label(std::string_view name);
    std::string current_function_name() const;

    // --- The block (live_finish.cpp) ---
    void emit_exits_and_stubs();
    void emit_unwind_section();

    LiveGeneratorSetup setup_;
    ErrorRecorder errors_;
    asmjit::CodeHolder code_;
    asmjit::x86::Assembler a_;
    asmjit::Section* rodata_ = nullptr;
    asmjit::Section* eh_frame_ = nullptr;
    asmjit::Section* slots_ = nullptr;

    // The current function.
    bool in_function_ = false;
    std::string function_name_;
    uint64_t function_index_ = 0;
    FunctionFrame frame_;
    std::unordered_map<std::string, NamedLabel> labels_;
    std::optional<asmjit::Label> pending_branch_;

    // Across functions.
    std::vector<asmjit::Label> function_labels_;
    std::vector<bool> begun_;
    std::vector<uint64_t> local_calls_;
    std::vector<FunctionFrame> frames_;
    std::vector<SwitchExit> switch_exits_;
    std::vector<Slot> reference_slots_;
    std::map<uint64_t, Slot> import_slots_;

    // Regions after the functions, for their unwind descriptions (set by emit_exits_and_stubs).
    asmjit::Label exits_start_, exits_epilogue_, exits_end_;
    uint32_t exit_pop_ends_[5] = {};
    asmjit::Label stubs_start_, stubs_end_, unbound_common_, unbound_end_;
    uint32_t unbound_aligned_ = 0;
};

} // namespace N64Tavric::detail
