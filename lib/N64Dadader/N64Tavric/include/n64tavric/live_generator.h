#pragma once
// The live generator: the Generator that turns the functions of one CodeContext into x86-64
// machine code when a mod is loaded, the block of code it hands back and the trampolines the
// mod linker asks for.
//
// Every generated function has the signature of translated game code (GameFunction) and keeps
// its conventions: 32-bit results sign-extended, game memory under the rdram layout rules,
// float arithmetic in the host thread's rounding mode, singles of odd registers reached through
// the context's odd-single pointer. A guest address forms its host location the way translated
// code does: the low 32 bits of the address, minus 0x80000000 modulo 2^32, inside the 4 GiB
// block, except that an address below 0x80000000 faults in the guard tavric::allocate_rdram
// reserves below the block: the code runs on game memory from that allocator only.
// hi, lo and the FPU condition live in host registers for the length of one function; so do the
// general registers and FPR slots a function uses most, which are written back to the CpuContext
// before every call and every return and read again after each call: code outside the function
// always finds the context current.
//
// The block is written while mapped read+write and is read+execute before anything runs; it is
// never both. Calls to game functions and imports go through a table of 64-bit target slots
// that stays writable beside the code: binding writes a slot, never the code. Every slot starts
// at a handler that names the call and ends the process with status 1. The block carries unwind
// information for every function, so a host exception (a game thread's end) crosses generated
// frames.
//
// A generator is built, fed and finished on the thread that loads mods; the code it makes runs
// on game threads, after the loader has filled the section address tables and bound every slot.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "n64tavric/generator.h"
#include "platform/code_memory.h"
#include "tavric/contract.h"

namespace N64Tavric {

namespace detail {
class LiveEmitter;
class UnwindRegistration;
} // namespace detail

// What the generated code calls and reads. Copied into the generator.
struct LiveGeneratorSetup {
    // Added to the code's event indexes to form global event indexes.
    uint32_t base_event_index = 0;
    void (*cop0_status_write)(CpuContext* ctx, uint32_t value) = nullptr;
    gpr (*cop0_status_read)(CpuContext* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jr_address, uint32_t table_address) = nullptr;
    void (*do_break)(uint32_t address) = nullptr;
    GameFunction* (*get_function)(uint32_t address) = nullptr;
    // Called by syscall with the instruction's address. Null: the default handler, which prints
    // "Unhandled syscall at 0x{:08X}" and ends the process with status 1.
    void (*syscall_handler)(uint8_t* rdram, CpuContext* ctx, uint32_t address) = nullptr;
    // The runtime's idle loop, entered by a jump to itself.
    void (*idle_loop)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, CpuContext* ctx, uint32_t event_index) = nullptr;
    // The load address of each game code section, by the runtime's section index, and the
    // number of entries; read when the code runs.
    const int32_t* external_section_addresses = nullptr;
    size_t external_section_count = 0;
    // The load address of each section of this context, by section index, and the number of
    // entries; filled by the loader after generation, read when the code runs.
    const int32_t* local_section_addresses = nullptr;
    size_t local_section_count = 0;
    void (*run_hook)(uint8_t* rdram, CpuContext* ctx, uint64_t slot) = nullptr;
    // Function index -> hook slot: the hook runs right after the function's entry, or before
    // each of its returns.
    std::unordered_map<uint64_t, uint64_t> entry_hooks;
    std::unordered_map<uint64_t, uint64_t> return_hooks;
    // Empty for a mod. For the context of hooked game functions: the runtime section index of
    // each section of the context (16 bits each), used for its jump tables.
    std::vector<uint64_t> runtime_section_indexes;
};

// The key of a call to a game function: the runtime section index in bits 0 to 15 and the
// offset of the target inside that section in bits 32 to 63.
constexpr uint64_t reference_symbol_key(uint16_t section, uint32_t offset) {
    return (uint64_t{offset} << 32) | section;
}

// The executable block of one context, filled by LiveGenerator::finish. The loader owns it for
// as long as the code may run; it binds every slot (reference_symbol_jump, import) before
// running any function. Move-only.
class LiveGeneratorResult {
public:
    LiveGeneratorResult();
    ~LiveGeneratorResult();
    LiveGeneratorResult(LiveGeneratorResult&& other) noexcept;
    LiveGeneratorResult& operator=(LiveGeneratorResult&& other) noexcept;
    LiveGeneratorResult(const LiveGeneratorResult&) = delete;
    LiveGeneratorResult& operator=(const LiveGeneratorResult&) = delete;

    // True when finish generated code. An empty result has no code, no functions and no slots.
    bool good() const { return good_; }
    const uint8_t* code() const { return memory_.data(); }
    uint64_t code_size() const { return code_size_; }
    // The entry of each function by function index; null for a function never begun.
    const std::vector<GameFunction*>& functions() const { return functions_; }

    // The calls to game functions, in emission order, each with its key.
    uint64_t get_reference_symbol_jump_count() const { return reference_slots_.size(); }
    // The key of call `index` (below the count; 0 for any other index).
    uint64_t get_reference_symbol_jump(uint64_t index) const;
    // Points call `index` at a host function; false, binding nothing, when the index is not below
    // the count.
    bool set_reference_symbol_jump(uint64_t index, uint64_t address);
    // Points every call of the import at a host function; an import this code never calls
    // changes nothing.
    void populate_import_symbol_jumps(uint64_t import_index, uint64_t address);

private:
    friend class detail::LiveEmitter;

    bool good_ = false;
    uint64_t code_size_ = 0;
    std::vector<GameFunction*> functions_;
    // Slots live in the writable pages of memory_.
    std::vector<std::pair<uint64_t, uint64_t*>> reference_slots_;
    std::unordered_map<uint64_t, uint64_t*> import_slots_;
    platform::CodeMemory memory_;
    // Declared after memory_: the frames are deregistered before the block is unmapped.
    std::unique_ptr<detail::UnwindRegistration> unwind_;
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(uint64_t function_count, const LiveGeneratorSetup& setup);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) override;
    void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) override;
    void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) override;
    void gen_begin_function(std::string_view name, uint64_t function_index, std::ostream* text) override;
    void gen_end_function() override;
    void gen_call_by_vram(uint32_t address) override;
    void gen_call_by_register(int reg) override;
    void gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                   uint32_t target_offset) override;
    void gen_call_local_function(const CodeContext& context, uint64_t function_index) override;
    void gen_call_named_function(std::string_view name) override;
    void gen_before_tail_call(const CodeContext& context) override;
    void gen_goto_label(std::string_view name) override;
    void gen_define_label(std::string_view name) override;
    void gen_goto_address_label(uint32_t address) override;
    void gen_define_address_label(uint32_t address) override;
    void gen_jump_table_addend(const JumpTable& table, uint32_t index_register) override;
    void gen_open_branch(const BranchSpec& op, const InstructionFields& fields) override;
    void gen_close_branch() override;
    void gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg) override;
    void gen_table_case(int case_index, std::string_view label) override;
    void gen_table_bounds_error(uint32_t jr_address, uint32_t table_address) override;
    void gen_table_end() override;
    void gen_return(const CodeContext& context, uint64_t function_index) override;
    void gen_check_fr(int fpr) override;
    void gen_check_nan(int fpr, bool is_double) override;
    void gen_read_cop0_status(int reg) override;
    void gen_write_cop0_status(int reg) override;
    void gen_read_fpu_control(int reg) override;
    void gen_write_fpu_control(int reg) override;
    void gen_mul_div(InstrId id, int rs, int rt) override;
    void gen_syscall(uint32_t address) override;
    void gen_break(uint32_t address) override;
    void gen_pause_self() override;
    void gen_trigger_event(uint64_t event_index) override;
    void gen_comment(std::string_view text) override;

    // True once an operation could not be realised; finish then gives an empty result.
    bool failed() const;
    // Why the generator failed, where it can say: the function (its index, and its name where it
    // has one; "the code after the last function" for what finish adds) and the cause, as in
    // "function 3 (big): its code does not fit in the 1024 MiB the translated code of a mod may
    // take". The block grows with the code, so no length of function fails by itself: only code
    // past that limit, memory the system refuses, or an error of the assembler (which never
    // writes past the block) fail this way. Empty where the generator has not failed, or failed
    // on an operation it cannot realise, an unresolved label or a call to a function never
    // begun.
    const std::string& failure_reason() const;

    // Binds what is still open and generates the block: once, after the last function. The
    // result is empty, with good() false, when an operation failed or a local call names a
    // function never begun; also, with one line on standard error, when emitting, mapping the
    // block or registering its unwind information failed.
    void finish(LiveGeneratorResult& result);

    // Chooses, from the function's words, the registers it holds in host registers; applies to
    // the next gen_begin_function if it begins this function. translate_function_live calls it.
    // A function begun without it keeps every register in the context.
    void plan_function(const CodeContext& context, uint64_t function_index);
    // The words of the function plan_function planned last, decoded, if it has this index (else
    // empty); valid until the next plan_function.
    std::span<const Instruction> planned_instructions(uint64_t function_index) const;

private:
    friend bool translate_function_live(LiveGenerator& generator, const CodeContext& context, uint64_t function_index,
                                        std::ostream* text, std::span<std::vector<uint32_t>> static_functions,
                                        bool flag_reference_relocs, uint32_t* refused_address);

    std::unique_ptr<detail::LiveEmitter> emitter_;
};

// Translates one function with a live generator: plan_function, then translate_function with
// these options (`refused_address` as TranslateOptions has it). False also where the block can
// grow no further for the function's code: the walk stops there, and failure_reason says why.
bool translate_function_live(LiveGenerator& generator, const CodeContext& context, uint64_t function_index,
                             std::ostream* text = nullptr, std::span<std::vector<uint32_t>> static_functions = {},
                             bool flag_reference_relocs = true, uint32_t* refused_address = nullptr);

// A host function that needs one argument more than translated code passes.
using TrampolineTarget = void (*)(uint8_t* rdram, CpuContext* ctx, uint64_t constant);

// A tiny generated function with the translated-code signature that tail-calls a fixed target
// with a fixed constant: called with (rdram, ctx), it runs target(rdram, ctx, constant), which
// returns straight to the trampoline's caller. Move-only; freed with free_trampoline or on
// destruction.
class Trampoline {
public:
    Trampoline();
    ~Trampoline();
    Trampoline(Trampoline&& other) noexcept;
    Trampoline& operator=(Trampoline&& other) noexcept;
    Trampoline(const Trampoline&) = delete;
    Trampoline& operator=(const Trampoline&) = delete;

    // The address to call; 0 for an empty trampoline.
    uint64_t entry = 0;
    const uint8_t* code() const { return memory_.data(); }
    size_t code_size() const { return memory_.size(); }

private:
    friend Trampoline build_trampoline(TrampolineTarget target, uint64_t constant);
    friend void free_trampoline(Trampoline& trampoline);

    platform::CodeMemory memory_;
    std::unique_ptr<detail::UnwindRegistration> unwind_;
};

// An empty trampoline (entry 0), with one line on standard error, when its memory cannot be
// mapped or its unwind information cannot be registered.
Trampoline build_trampoline(TrampolineTarget target, uint64_t constant);
// Frees the code and sets entry to 0.
void free_trampoline(Trampoline& trampoline);

} // namespace N64Tavric
