// One instruction into generator operations: jumps, calls, returns, table jumps, coprocessor
// status, FPU control, multiply-divide, syscall and break by hand; everything else through the
// operation tables. A jump, branch or call translates its delay slot (the next instruction) at
// its own point, by translating that instruction once more.

#include <algorithm>
#include <array>
#include <cstdio>

#include "function_translator.h"
#include "live_emitter.h"
#include "mips_relocations.h"
#include "n64tavric/reserved_encoding.h"
#include "op_dispatch.h"
#include "platform/log.h"

namespace N64Tavric::detail {
namespace {

// Turns one MIPS instruction into generator calls. A Step carries the instruction's index and
// relocation cursor in, and takes the relocation details and the call, skip and fused results back
// out. Control goes from relocation and encoding checks to a fused compare-and-branch, then the
// direct emitter, then the hand-written cases, and last the operation tables. Jumps, calls and
// branches translate the following instruction through a fresh Step before their own transfer is
// emitted. A call also emits a goto past the next instruction's ordinary translation, and the
// label it aims at is defined once that instruction is done.
constexpr int reg_ra = 31;
constexpr int cop0_status = 12;
constexpr int fpu_control_status = 31;
// Target sections at or above this are the reserved numbers, never a section of a context.
constexpr uint16_t first_reserved_section = 65500;

} // namespace

// Looks at the record under the cursor and no other, so the caller must have moved the cursor far
// enough already. With no match the step keeps its earlier values.
void FunctionTranslator::select_relocation(Step& step, uint32_t address) const {
    if (step.reloc_cursor >= relocs_.size() || relocs_[step.reloc_cursor].address != address) {
        return;
    }
    const CodeReloc& reloc = relocs_[step.reloc_cursor];
    step.has_reloc = true;
    // Set for local targets too, even where the type is left untouched below: translate_jal uses
    // this section to look up its callee.
    step.target_section = reloc.target_section;
    if (reloc.external_target) {
        step.reloc_type = reloc.type;
        step.target_offset = reloc.target_offset;
        // For other relocation types has_symbol stays unset, so translate_jal does not take the
        // reference symbol route for them.
        if (reloc.type == reloc_mips_26 || reloc.type == reloc_mips_hi16 || reloc.type == reloc_mips_lo16) {
            step.has_symbol = true;
            step.symbol_index = reloc.symbol_index;
        }
    } else if (reloc.target_section < ctx_.sections.size() && ctx_.sections[reloc.target_section].relocatable) {
        step.reloc_type = reloc.type;
        step.target_offset = reloc.target_offset;
    }
    // A local section that always sits at its linked address needs no relocation: the
    // instruction's own immediate is right.
}

// Branch and j targets are printed as label names, so the text matches the labels the gotos use.
// The same line goes to the generator and to the text stream, each under its own option.
void FunctionTranslator::emit_instruction_text(const Instruction& instruction, bool indented) {
    std::string text;
    if (instruction.is_branch()) {
        text = instruction.text(LabelName::address(instruction.branch_target()).view());
    } else if (instruction.id() == InstrId::j) {
        text = instruction.text(LabelName::address(instruction.jump_target()).view());
    } else {
        text = instruction.text(); // a jal's target prints as 0x{:08X}
    }
    const std::string comment = fmt::format("0x{:08X}: {}", instruction.address(), text);
    if (options_.comments) {
        gen_.gen_comment(comment);
    }
    if (options_.text) {
        *options_.text << (indented ? "        // " : "    // ") << comment << '\n';
    }
}

// A call's delay slot is emitted ahead of the call and again at its own place in the walk. This
// goto passes over the second copy: slot, call, goto, slot again, label. The goto and the label
// both read after_counter_, so it must not change between them. A tail call leaves step.call false
// and gets no goto.
void FunctionTranslator::goto_after_call(const Step& step) {
    if (step.call) {
        goto_label(LabelName::after(after_counter_).view());
    }
}

// Returns false when the instruction cannot be translated. The call and skip results are cleared
// first, so a reused Step does not carry them over from the instruction before; fused is not
// cleared here.
bool FunctionTranslator::translate_instruction(Step& step) {
    step.call = false;
    step.skip = false;
    const Instruction& instruction = code_[step.index];
    if (annotated_) {
        emit_instruction_text(instruction, step.indented);
    }

    // The load of a recognised table leaves the entry's address, which the table jump uses.
    const InstrId id = is_table_load(instruction.address()) ? InstrId::addiu : instruction.id();
    // Most instructions carry no relocation: the record at the cursor is another's.
    const bool relocated =
        step.reloc_cursor < relocs_.size() && relocs_[step.reloc_cursor].address == instruction.address();
    if (relocated) {
        select_relocation(step, instruction.address());
    }
    // Tested ahead of the fused compare, the direct emitter and the tables, so a reserved encoding
    // reaches none of them from here.
    if (is_reserved_encoding(instruction)) {
        return unhandled_instruction(instruction);
    }
    // The generated code would index the section table with the reserved section number.
    if (relocated && (step.reloc_type == reloc_mips_hi16 || step.reloc_type == reloc_mips_lo16) &&
        (step.target_section == IMPORT_SECTION || step.target_section == EVENT_SECTION)) {
        // The refusal covers the hi16 and lo16 types. A reloc_mips_26 against the same sections
        // passes on to translate_jal, which can trigger an event or call through a reference
        // symbol.
        return unsupported_reloc(step, instruction);
    }

    // An indented step is a delay slot inside an opened branch, where no fused pair may start. The
    // search needs compare_branches_ sorted by index: with entries 4, 9 and 15, index 9 finds its
    // entry, while index 10 lands on 15, fails the equality test and goes on as an ordinary
    // instruction.
    if (!compare_branches_.empty() && !step.indented) {
        const auto fused =
            std::lower_bound(compare_branches_.begin(), compare_branches_.end(), step.index,
                             [](const CompareBranch& entry, size_t index) { return entry.index < index; });
        if (fused != compare_branches_.end() && fused->index == step.index) {
            return translate_compare_branch(step, *fused);
        }
    }

    // The live emitter's own way in, where no relocation or jump table asks for more.
    if (direct_ != nullptr && !relocated && tables_.empty() && direct_->emit_direct(instruction)) {
        // This early return bypasses the end of the method, so the label a preceding call jumps to
        // has to be defined here as well.
        if (step.previous_call) {
            define_label(LabelName::after(after_counter_).view());
        }
        return true;
    }

    bool handled = false;
    // The return value reports failure, while handled reports whether the instruction is finished.
    // The tables are consulted even after a finished one, so an instruction completed by hand must
    // have no table row or it would be emitted twice.
    if (is_dedicated_translation(id) && !translate_dedicated(step, instruction, id, handled)) {
        return false;
    }
    if (!translate_by_tables(step, instruction, id, handled)) {
        return false;
    }
    if (!handled) {
        return unhandled_instruction(instruction);
    }
    // Defined after the instruction's own code, so the goto emitted by the preceding call lands
    // behind the slot's second copy.
    if (step.previous_call) {
        define_label(LabelName::after(after_counter_).view());
    }
    return true;
}

bool FunctionTranslator::unhandled_instruction(const Instruction& instruction) const {
    platform::log_error("translator", "Unhandled instruction: {}", instruction.mnemonic());
    return false;
}

bool FunctionTranslator::unsupported_reloc(const Step& step, const Instruction& instruction) const {
    platform::log_error("translator", "Unsupported reloc type {} against an import or event in {} at 0x{:08X}",
                        step.reloc_type, function_.name, instruction.address());
    return false;
}

// True with handled false means the tables must still emit the operation; false means the
// translation has failed.
bool FunctionTranslator::translate_dedicated(Step& step, const Instruction& instruction, InstrId id, bool& handled) {
    handled = true;
    switch (id) {
    case InstrId::j: return translate_jump(step, instruction, instruction.jump_target());
    case InstrId::b: return translate_jump(step, instruction, instruction.branch_target());
    case InstrId::jal: return translate_jal(step, instruction.jump_target(), false);
    case InstrId::jr: return translate_jr(step, instruction);
    case InstrId::jalr:
        // The generator's call receives just the target register, so a link into any register but
        // 31 cannot be expressed and is refused.
        if (instruction.rd() != reg_ra) {
            platform::log_error("translator", "Invalid return address reg for jalr: f{}", instruction.rd());
            return false;
        }
        step.call = true;
        if (!translate_delay_slot(step, false)) {
            return false;
        }
        gen_.gen_call_by_register(instruction.rs());
        goto_after_call(step);
        return true;
    case InstrId::add:
    case InstrId::addu:
        // Emitted ahead of the addition, which may write over the index register, as in addu t0,
        // at, t0.
        if (const JumpTable* table = table_adding_at(instruction.address())) {
            gen_.gen_jump_table_addend(*table, table->index_register);
        }
        handled = false; // the binary table emits the addition itself
        return true;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu: gen_.gen_mul_div(id, instruction.rs(), instruction.rt()); return true;
    case InstrId::syscall:
        // The return follows at once, so straight-line control does not run on past a syscall. A
        // break gets no such return.
        gen_.gen_syscall(instruction.address());
        gen_.gen_return(ctx_, function_index_);
        return true;
    case InstrId::break_: gen_.gen_break(instruction.address()); return true;
    case InstrId::nop: return true;
    case InstrId::mfc0:
        if (instruction.rd() != cop0_status) {
            platform::log_error("translator", "Unhandled cop0 register in mfc0: {}", instruction.rd());
            return false;
        }
        gen_.gen_read_cop0_status(instruction.rt());
        return true;
    case InstrId::mtc0:
        if (instruction.rd() != cop0_status) {
            platform::log_error("translator", "Unhandled cop0 register in mtc0: {}", instruction.rd());
            return false;
        }
        gen_.gen_write_cop0_status(instruction.rt());
        return true;
    case InstrId::cfc1:
        if (instruction.fcr() != fpu_control_status) {
            platform::log_error("translator", "Invalid FP control register for cfc1: {}", instruction.fcr());
            return false;
        }
        gen_.gen_read_fpu_control(instruction.rt());
        return true;
    case InstrId::ctc1:
        if (instruction.fcr() != fpu_control_status) {
            platform::log_error("translator", "Invalid FP control register for ctc1: {}", instruction.fcr());
            return false;
        }
        gen_.gen_write_fpu_control(instruction.rt());
        return true;
    // An instruction classed as dedicated but without a case here still gets its chance in the
    // tables.
    default: handled = false; return true;
    }
}

bool FunctionTranslator::translate_by_tables(Step& step, const Instruction& instruction, InstrId id, bool& handled) {
    const OpRow row = op_row(id);
    // Leaves handled as it was, so the result of the hand-written translation stands.
    if (row.table == OpTableKind::none) {
        return true;
    }
    handled = true;
    const InstructionFields fields = make_fields(instruction, step);
    if (row.table == OpTableKind::branch) {
        return translate_table_branch(step, instruction, conditional_branch_table.rows()[row.row].spec, fields);
    }
    emit_table_operation(row, fields);
    return true;
}

// The branch is opened before the slot is translated, so the condition reads the registers as they
// were before the slot. With beq t0, zero followed by addiu t0, t0, 1, the test sees the old t0.
// The taken path holds its own copy of the slot.
bool FunctionTranslator::translate_table_branch(Step& step, const Instruction& instruction, const BranchSpec& op,
                                                const InstructionFields& fields) {
    const uint32_t target = instruction.branch_target();
    if (can_fuse_delay_slot(step, op, target)) {
        return translate_fused_branch(step, instruction, op, fields, target);
    }
    gen_.gen_open_branch(op, fields);
    // A linking branch is a call on its taken path, so it also emits the goto past the slot.
    if (!(op.link ? translate_jal(step, target, false) : translate_branch(step, target))) {
        return false;
    }
    gen_.gen_close_branch();
    // The slot of a likely branch runs only when the branch is taken. That copy is already inside
    // the branch, so the fall-through path must pass over the slot.
    step.skip = op.likely;
    return true;
}

// Emits the slot once, ahead of the test. That is right only if the slot runs on both outcomes and
// changes nothing the condition reads, which is why can_fuse_delay_slot must have agreed first.
bool FunctionTranslator::translate_fused_branch(Step& step, const Instruction& instruction, const BranchSpec& op,
                                                const InstructionFields& fields, uint32_t target) {
    if (!translate_delay_slot(step, false)) {
        return false;
    }
    if (!fuse_branch_directly(instruction, op, fields, target)) {
        branch_to_address_label(op, fields, target);
    }
    // Tells the caller that the slot's code is already out for both paths, unlike an opened
    // branch, where the fall-through still needs it.
    step.fused = true;
    return true;
}

// Emits no delay slot; the caller must have done so already.
void FunctionTranslator::branch_to_address_label(const BranchSpec& op, const InstructionFields& fields,
                                                 uint32_t target) {
    gen_.gen_open_branch(op, fields);
    goto_address_label(target);
    gen_.gen_close_branch();
}

void FunctionTranslator::set_register(int reg, uint16_t value) {
    if (direct_ != nullptr) {
        direct_->set_small_constant(reg, value);
        return;
    }
    const BinaryOpSpec& ori = binary_op_table.rows()[op_row(InstrId::ori).row].spec;
    InstructionFields fields;
    fields.rt = reg;
    // The immediate field is signed but ori reads it as unsigned, so the bits survive: 0x9000 is
    // stored as -28672 and read back as 36864. An addiu would sign-extend it instead.
    fields.imm16 = static_cast<int16_t>(value);
    gen_.gen_binary_op(ori, fields);
}

bool FunctionTranslator::translate_jump(Step& step, const Instruction& instruction, uint32_t target) {
    // A jump to itself cannot leave, so it becomes a pause, with neither a slot nor a goto emitted
    // here.
    if (target == instruction.address()) {
        gen_.gen_pause_self();
        return true;
    }
    // Tested before the function lookup, so a target that lies in this function and also starts a
    // known one stays a goto instead of becoming a call.
    if (in_function(target)) {
        if (!translate_delay_slot(step, false)) {
            return false;
        }
        goto_address_label(target);
        return true;
    }
    if (ctx_.functions_at_address.contains(target)) {
        notice("[Info] Tail call in {} to 0x{:08X}", function_.name, target);
        // As a tail call this sets no step.call and emits no goto; the return below ends the
        // function once the callee comes back.
        if (!translate_jal(step, target, true)) {
            return false;
        }
        gen_.gen_return(ctx_, function_index_);
        return true;
    }
    platform::log_error("translator", "Unhandled branch in {} at 0x{:08X} to 0x{:08X}", function_.name,
                        instruction.address(), target);
    return false;
}

// Register 31 means return, a jump recognised as part of a table becomes a switch, and any other
// register is taken as a tail call through a pointer.
bool FunctionTranslator::translate_jr(Step& step, const Instruction& instruction) {
    const int reg = instruction.rs();
    if (reg == reg_ra) {
        if (!translate_delay_slot(step, false)) {
            return false;
        }
        gen_.gen_return(ctx_, function_index_);
        return true;
    }
    if (const JumpTable* table = table_jumping_at(instruction.address())) {
        if (!translate_delay_slot(step, false)) {
            return false;
        }
        gen_.gen_table_jump(ctx_, *table, static_cast<uint32_t>(reg));
        // The case number is the entry's position in the table, so the order of targets matters
        // and repeated targets keep a case each. With two targets the cases are 0 and 1, and any
        // other index reaches the bounds error emitted after them.
        for (size_t k = 0; k < table->targets.size(); k++) {
            gen_.gen_table_case(static_cast<int>(k), LabelName::address(table->targets[k]).view());
        }
        gen_.gen_table_bounds_error(instruction.address(), table->address);
        gen_.gen_table_end();
        return true;
    }
    notice("[Info] Indirect tail call in {}", function_.name);
    if (!translate_delay_slot(step, false)) {
        return false;
    }
    // Comes after the slot and directly before the call, the same order translate_jal keeps.
    gen_.gen_before_tail_call(ctx_);
    gen_.gen_call_by_register(reg);
    gen_.gen_return(ctx_, function_index_);
    return true;
}

// Works on a Step of its own, so the slot's call, skip and fused results do not reach the jump's
// step. The jump's cursor is not moved either.
bool FunctionTranslator::translate_delay_slot(const Step& step, bool indented) {
    const size_t next = step.index + 1;
    // A jump at the very end of the code has no slot to translate, which counts as success.
    if (next >= code_.size()) {
        return true;
    }
    Step slot;
    slot.index = next;
    slot.indented = indented;
    slot.reloc_cursor = step.reloc_cursor;
    // Moves past the jump's own record if the cursor is still on it. With records at 0x100 and
    // 0x104 and a jump at 0x100, the slot at 0x104 gets the second. On the last record the cursor
    // stays put, and the address comparison below rejects it.
    if (slot.reloc_cursor + 1 < relocs_.size() && relocs_[slot.reloc_cursor].address < code_[next].address()) {
        slot.reloc_cursor++;
    }
    const Instruction& instruction = code_[next];
    const bool relocated =
        slot.reloc_cursor < relocs_.size() && relocs_[slot.reloc_cursor].address == instruction.address();
    // Mirrors the test in translate_instruction: a slot that begins a fused compare must take the
    // full route at the end.
    const bool compare_starts = !indented && !compare_branches_.empty() && compare_branch_starts_at(next);
    if (direct_ != nullptr && tables_.empty()) {
        // Straight to the live emitter where translate_instruction would hand it on.
        if (!relocated && !is_reserved_encoding(instruction) && !compare_starts && direct_->emit_direct(instruction)) {
            return true;
        }
    } else if (!annotated_ && !relocated && !compare_starts &&
               (tables_.empty() ||
                (!any_table_loads_at(instruction.address()) && table_adding_at(instruction.address()) == nullptr)) &&
               translate_plain(instruction)) {
        // The plain way, as the walk takes it.
        return true;
    }
    return translate_instruction(slot);
}

// Settles the callee before any code is emitted, so an unresolvable target fails without leaving a
// slot behind. For a tail call the caller must emit the return itself.
bool FunctionTranslator::translate_jal(Step& step, uint32_t target, bool tail_call) {
    // An event has no callee to resolve: the symbol index goes straight to the trigger, and the
    // immediate target is ignored.
    if (step.target_section == EVENT_SECTION && step.has_reloc) {
        step.call = !tail_call;
        if (!translate_delay_slot(step, false)) {
            return false;
        }
        gen_.gen_trigger_event(step.symbol_index);
        goto_after_call(step);
        return true;
    }

    enum class Callee { reference, local, by_name, by_address } callee;
    uint64_t callee_index = 0;
    std::string static_name;
    if (step.has_symbol) {
        // A symbol may also come with a hi16 or lo16 record, which cannot describe a jump target.
        if (step.reloc_type != reloc_mips_26) {
            platform::log_error("translator", "Unsupported reloc type {} on jal instruction in {}", step.reloc_type,
                                function_.name);
            return false;
        }
        callee = Callee::reference;
    } else {
        // Without a relocation, or with a reserved section number, the target is looked up from
        // the function's own section.
        const uint16_t section = step.has_reloc && step.target_section < first_reserved_section
                                     ? step.target_section
                                     : function_.section_index;
        const JalTarget found = find_jal_target(ctx_, section, target);
        switch (found.kind) {
        case JalTargetKind::found:
            callee = Callee::local;
            callee_index = found.function_index;
            break;
        case JalTargetKind::static_function:
            callee = Callee::by_name;
            // Section 3 and target 0x80001234 give static_3_80001234. The target is also recorded
            // under that section, without filtering duplicates, so two calls record it twice.
            static_name = fmt::format("static_{}_{:08X}", function_.section_index, target);
            if (function_.section_index < options_.static_functions.size()) {
                options_.static_functions[function_.section_index].push_back(target);
            }
            break;
        case JalTargetKind::ambiguous:
            // When calls go through the lookup anyway, falling back to it is no news and is not
            // logged.
            if (!ctx_.call_through_lookup) {
                platform::log_line(
                    platform::LogStream::StandardError, platform::LogLevel::Info, "translator",
                    "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup", target,
                    function_.name);
            }
            callee = Callee::by_address;
            break;
        case JalTargetKind::not_found:
        default: platform::log_error("translator", "No function found for jal target: 0x{:08X}", target); return false;
        }
    }

    // Set after the callee is settled and before goto_after_call reads it.
    step.call = !tail_call;
    if (!translate_delay_slot(step, false)) {
        return false;
    }
    if (tail_call) {
        gen_.gen_before_tail_call(ctx_);
    }
    switch (callee) {
    case Callee::reference:
        gen_.gen_call_reference_symbol(ctx_, step.target_section, step.symbol_index, step.target_offset);
        break;
    case Callee::local: gen_.gen_call_local_function(ctx_, callee_index); break;
    case Callee::by_name: gen_.gen_call_named_function(static_name); break;
    case Callee::by_address: gen_.gen_call_by_vram(target); break;
    }
    goto_after_call(step);
    return true;
}

// Emits the taken path of a branch the caller has opened and will close.
bool FunctionTranslator::translate_branch(Step& step, uint32_t target) {
    if (!in_function(target)) {
        if (ctx_.functions_at_address.contains(target)) {
            notice("Tail call in {} to 0x{:08X}", function_.name, target);
            if (!translate_jal(step, target, true)) {
                return false;
            }
            gen_.gen_return(ctx_, function_index_);
            return true;
        }
        // The label below is never defined in this function; a generator that resolves every
        // goto reports it at the function's end.
        platform::log_warning("translator", "[Warn] Function {} is branching outside of the function (to 0x{:08X})",
                              function_.name, target);
    }
    // The slot is translated as indented because it sits inside the opened branch, which also
    // keeps a fused compare from starting there.
    if (!translate_delay_slot(step, true)) {
        return false;
    }
    goto_address_label(target);
    return true;
}

} // namespace N64Tavric::detail
