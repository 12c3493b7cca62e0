// The live generator's frames, labels, table jumps and calls; the generator itself forwards
// every operation to its emitter (live_emitter.h says which file holds which family).

#include "n64tavric/live_generator.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "function_translator.h"
#include "live_emitter.h"
#include "live_unwind.h"
#include "n64tavric/translator.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/virtual_memory.h"

namespace N64Tavric {

namespace detail {

namespace x86 = asmjit::x86;

namespace {

// What a syscall does when the loader gives no handler: the console would enter its exception
// handler, which mod code cannot have.
[[noreturn]] void unhandled_syscall(uint8_t*, CpuContext*, uint32_t address) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "translator",
                       "Unhandled syscall at 0x{:08X}", address);
    platform::quick_exit(1);
}

} // namespace

LiveEmitterCore::LiveEmitterCore(uint64_t function_count, const LiveGeneratorSetup& setup) : setup_(setup) {
    code_.init(asmjit::Environment::host());
    code_.setErrorHandler(&errors_);
    code_.newSection(&rodata_, ".rodata", SIZE_MAX, asmjit::SectionFlags::kNone, 8, 1);
    code_.newSection(&eh_frame_, ".eh_frame", SIZE_MAX, asmjit::SectionFlags::kNone, 8, 2);
    code_.newSection(&slots_, ".slots", SIZE_MAX, asmjit::SectionFlags::kNone,
                     static_cast<uint32_t>(platform::page_size()), 3);
    // .text is written straight into the block: no buffer of the assembler's own to grow and
    // copy, and no second set of pages to fault in. The buffer is fixed, so running past what is
    // committed is an error of the assembler, never a write outside the memory.
    platform::CodeMemoryError error;
    if (memory_.reserve(block_reservation, &error) && memory_.commit(block_growth, &error)) {
        asmjit::CodeBuffer& text = code_.textSection()->buffer();
        text._data = memory_.data();
        text._size = 0;
        text._capacity = memory_.size();
        text._flags = asmjit::CodeBufferFlags::kIsExternal | asmjit::CodeBufferFlags::kIsFixed;
    } else {
        memory_error_ = error;
        failure_reason_ =
            fmt::format("no memory for the translated code ({}: {})", error.call, std::strerror(error.code));
        fail();
    }
    code_.attach(&a_);
    encode_frame_code();
    block_.function_offsets.assign(function_count, -1);
    block_.begun.assign(function_count, 0);
    block_.frames.reserve(function_count);
}

LiveEmitter::LiveEmitter(uint64_t function_count, const LiveGeneratorSetup& setup)
    : LiveEmitterCore(function_count, setup), direct_rows_(make_direct_rows()),
      direct_handlers_(make_direct_handlers(direct_rows_)) {}

std::string LiveEmitterCore::current_function_name() const {
    return fn_.name.empty() ? fmt::format("function_{}", fn_.index) : fn_.name;
}

void LiveEmitterCore::call_host(const void* function) {
    if (function == nullptr) {
        fail();
        return;
    }
    a_.mov(x86::rax, reinterpret_cast<uint64_t>(function));
    a_.call(x86::rax);
}

void LiveEmitterCore::set_up_arguments() {
    a_.lea(x86::rdi, x86::ptr(x86::rbx, game_base_bias));
    a_.mov(x86::rsi, x86::rbp);
}

void LiveEmitterCore::run_hook(uint64_t slot) {
    set_up_arguments();
    a_.mov(x86::rdx, slot);
    call_host(reinterpret_cast<const void*>(setup_.run_hook));
}

void LiveEmitter::set_plan(uint64_t function_index, const RegisterPlan& plan) {
    next_plan_.emplace(function_index, plan);
}

bool LiveEmitterCore::instruction_label(uint32_t address, LabelRef& found) {
    const uint32_t offset = address - fn_.plan.address;
    if (offset % 4 != 0 || offset / 4 >= fn_.address_label_count) {
        return false;
    }
    const uint32_t index = offset / 4;
    AddressLabel& entry = fn_.address_labels[index];
    if (entry.label == UINT32_MAX) {
        entry.label = new_label();
        entry.allowed = fn_.word_places != nullptr && index < fn_.word_places->size() ? (*fn_.word_places)[index] : 0;
        fn_.used_address_labels.push_back(index);
    }
    found = {entry.label, entry.allowed};
    return true;
}

void LiveEmitter::make_address_labels(std::span<const uint32_t> addresses) {
    const size_t count = fn_.address_label_count;
    fn_.local_labels.reserve(fn_.local_labels.size() + addresses.size());
    for (const uint32_t address : addresses) {
        const uint32_t offset = address - fn_.plan.address;
        if (offset % 4 != 0 || offset / 4 >= count) {
            continue;
        }
        const uint32_t index = offset / 4;
        AddressLabel& entry = fn_.address_labels[index];
        if (entry.label != UINT32_MAX) {
            continue;
        }
        entry.label = static_cast<uint32_t>(fn_.local_labels.size());
        fn_.local_labels.emplace_back();
        entry.allowed = fn_.word_places != nullptr && index < fn_.word_places->size() ? (*fn_.word_places)[index] : 0;
        fn_.used_address_labels.push_back(index);
    }
}

LabelRef LiveEmitterCore::new_address_label(uint32_t address) {
    LabelRef found;
    return instruction_label(address, found) ? found : named_label(LabelName::address(address).view());
}

LabelRef LiveEmitterCore::named_label(std::string_view name) {
    // "L_" and eight hexadecimal digits, an instruction of the function: found by its index.
    if (name.size() == 10 && name[0] == 'L' && name[1] == '_' && fn_.address_label_count != 0) {
        uint32_t address = 0;
        bool digits = true;
        for (size_t i = 2; i < 10; i++) {
            const char c = name[i];
            const uint32_t digit = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                                   : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                          : 16u;
            digits = digits && digit < 16;
            address = (address << 4) | (digit & 15u);
        }
        LabelRef found;
        if (digits && instruction_label(address, found)) {
            return found;
        }
    }
    if (2 * (fn_.label_count + 1) > fn_.label_table.size()) {
        // Kept at most half full; grown, every label's place found again.
        fn_.label_table.assign(std::max<size_t>(64, 2 * fn_.label_table.size()), -1);
        for (size_t i = 0; i < fn_.label_count; i++) {
            size_t slot = std::hash<std::string_view>{}(fn_.labels[i].name) & (fn_.label_table.size() - 1);
            while (fn_.label_table[slot] >= 0) {
                slot = (slot + 1) & (fn_.label_table.size() - 1);
            }
            fn_.label_table[slot] = static_cast<int32_t>(i);
            fn_.labels[i].slot = static_cast<uint32_t>(slot);
        }
    }
    size_t slot = std::hash<std::string_view>{}(name) & (fn_.label_table.size() - 1);
    while (fn_.label_table[slot] >= 0) {
        NamedLabel& entry = fn_.labels[static_cast<size_t>(fn_.label_table[slot])];
        if (entry.name == name) {
            return {entry.label, entry.allowed};
        }
        slot = (slot + 1) & (fn_.label_table.size() - 1);
    }
    if (fn_.label_count == fn_.labels.size()) {
        fn_.labels.emplace_back();
    }
    NamedLabel& entry = fn_.labels[fn_.label_count];
    entry.name.assign(name);
    entry.label = new_label();
    entry.slot = static_cast<uint32_t>(slot);
    entry.allowed = allowed_at(name);
    fn_.label_table[slot] = static_cast<int32_t>(fn_.label_count++);
    return {entry.label, entry.allowed};
}

void LiveEmitterCore::forget_labels() {
    for (size_t i = 0; i < fn_.label_count; i++) {
        fn_.label_table[fn_.labels[i].slot] = -1;
    }
    fn_.label_count = 0;
    for (const uint32_t index : fn_.used_address_labels) {
        fn_.address_labels[index] = AddressLabel{};
    }
    fn_.used_address_labels.clear();
    fn_.local_labels.clear();
    fn_.fixups.clear();
    fn_.table_entries.clear();
    fn_.last_jump.reset();
}

uint32_t LiveEmitterCore::new_label() {
    fn_.local_labels.emplace_back();
    return static_cast<uint32_t>(fn_.local_labels.size() - 1);
}

void LiveEmitterCore::patch_displacement(uint32_t field, int64_t target) {
    const int32_t displacement = static_cast<int32_t>(target - (int64_t{field} + 4));
    std::memcpy(memory_.data() + field, &displacement, sizeof displacement);
}

void LiveEmitterCore::emit_jump(int condition, uint32_t label) {
    LocalLabel& target = fn_.local_labels[label];
    const size_t start = a_.offset();
    uint8_t bytes[6];
    size_t length = 0;
    if (target.offset >= 0) {
        // Backward: the displacement is known, and short when it fits a byte.
        const int64_t short_displacement = target.offset - static_cast<int64_t>(start + 2);
        if (short_displacement >= -128) {
            bytes[0] = condition < 0 ? 0xEB : static_cast<uint8_t>(0x70 | condition);
            bytes[1] = static_cast<uint8_t>(static_cast<int8_t>(short_displacement));
            length = 2;
        } else {
            length = condition < 0 ? 5 : 6;
            const int32_t displacement = static_cast<int32_t>(target.offset - static_cast<int64_t>(start + length));
            if (condition < 0) {
                bytes[0] = 0xE9;
            } else {
                bytes[0] = 0x0F;
                bytes[1] = static_cast<uint8_t>(0x80 | condition);
            }
            std::memcpy(bytes + length - 4, &displacement, 4);
        }
        a_.put(bytes, length);
        fn_.last_jump = LastJump{start, a_.offset(), label, false};
        return;
    }
    // Forward: a 32-bit displacement, filled in when the label is bound.
    if (condition < 0) {
        bytes[0] = 0xE9;
        length = 5;
    } else {
        bytes[0] = 0x0F;
        bytes[1] = static_cast<uint8_t>(0x80 | condition);
        length = 6;
    }
    std::memset(bytes + length - 4, 0, 4);
    a_.put(bytes, length);
    fn_.fixups.push_back({static_cast<uint32_t>(a_.offset() - 4), target.first_fixup});
    target.first_fixup = static_cast<int32_t>(fn_.fixups.size() - 1);
    fn_.last_jump = LastJump{start, a_.offset(), label, true};
}

void LiveEmitterCore::rewind_to(size_t offset) {
    // Whatever lay past it is dropped, so that the assembler comes back here after visiting
    // another section.
    a_.setOffset(offset);
    code_.textSection()->buffer()._size = offset;
}

void LiveEmitterCore::bind_label(uint32_t label) {
    LocalLabel& target = fn_.local_labels[label];
    if (target.offset >= 0) {
        return; // a second definition leaves the first in force
    }
    // A jump to right here is taken back: it is always the newest in the label's chain.
    if (fn_.last_jump && fn_.last_jump->label == label && fn_.last_jump->forward && fn_.last_jump->end == a_.offset()) {
        target.first_fixup = fn_.fixups[static_cast<size_t>(target.first_fixup)].next;
        rewind_to(fn_.last_jump->start);
    }
    fn_.last_jump.reset();
    target.offset = static_cast<int64_t>(a_.offset());
    for (int32_t f = target.first_fixup; f >= 0; f = fn_.fixups[static_cast<size_t>(f)].next) {
        patch_displacement(fn_.fixups[static_cast<size_t>(f)].field, target.offset);
    }
    target.first_fixup = -1;
}

void LiveEmitter::gen_begin_function(std::string_view name, uint64_t function_index) {
    if (fn_.in_function || function_index >= block_.function_offsets.size() || block_.begun[function_index]) {
        fail();
        return;
    }
    fn_.in_function = true;
    fn_.name = name;
    fn_.index = function_index;
    block_.begun[function_index] = 1;
    fn_.frame = FunctionFrame{};
    forget_labels();
    fn_.epilogue_label = new_label();

    const bool planned = next_plan_ && next_plan_->first == function_index;
    fn_.plan = planned ? next_plan_->second : RegisterPlan{};
    next_plan_.reset();
    fn_.held_mask = fn_.plan.held_gpr_mask & ~1u;
    fn_.held_fpr_mask = fn_.plan.held_fpr_mask;
    fn_.word_places = planned ? &plan_scratch_.words.allowed : nullptr;
    // Never shrunk: every entry past the used ones stays unmade (see forget_labels).
    fn_.address_label_count = planned ? fn_.plan.instruction_count : 0;
    if (fn_.address_labels.size() < fn_.address_label_count) {
        fn_.address_labels.resize(fn_.address_label_count);
    }
    prepare_frame_moves();
    fn_.dirty = 0;
    fn_.zext = 0;
    fn_.extended = 1;
    // A planned function is walked with room made before each instruction; one begun without a
    // plan may be fed outside the walk, and has no known length: room for a long one.
    if (!make_room(code_per_function + (planned ? 0 : code_per_instruction * unplanned_instructions))) {
        return;
    }
    fn_.nonnegative = 0;
    fn_.flags.reset();

    const size_t padding = (0 - a_.offset()) & 15;
    if (padding != 0) {
        a_.put(function_padding_[padding], padding);
    }
    const size_t start = a_.offset();
    fn_.frame.entry = static_cast<uint32_t>(start);
    block_.function_offsets[function_index] = static_cast<int64_t>(start);
    a_.put(prologue_code_.data(), prologue_code_.size());
    if (auto hook = setup_.entry_hooks.find(function_index); hook != setup_.entry_hooks.end()) {
        run_hook(hook->second);
    }
    reload_held();
}

void LiveEmitter::gen_end_function() {
    if (!fn_.in_function) {
        fail();
        return;
    }
    // The function stays open when it fails here: finish then gives an empty result.
    note_assembler_error();
    if (!failed && !make_room(code_per_instruction)) {
        return;
    }
    // Code that runs off the end of the function returns, as translated code does (the
    // registers need no writing back where nothing runs off the end).
    if (!unreachable()) {
        write_back_held();
    }
    bind_label(fn_.epilogue_label);
    const size_t start = a_.offset();
    fn_.frame.epilogue = static_cast<uint32_t>(start - fn_.frame.entry);
    a_.put(epilogue_code_.data(), epilogue_code_.size());
    fn_.frame.end = static_cast<uint32_t>(a_.offset() - fn_.frame.entry);

    // A goto or table entry whose label never came, or a branch never closed.
    for (size_t i = 0; i < fn_.label_count; i++) {
        if (fn_.local_labels[fn_.labels[i].label].offset < 0) {
            fail();
        }
    }
    // Each address label is made unmade again here, as forget_labels below would.
    for (const uint32_t index : fn_.used_address_labels) {
        if (fn_.local_labels[fn_.address_labels[index].label].offset < 0) {
            fail();
        }
        fn_.address_labels[index] = AddressLabel{};
    }
    fn_.used_address_labels.clear();
    if (fn_.pending_branch) {
        fail();
        fn_.pending_branch.reset();
    }
    // The function's table entries are absolute addresses: the block's place is known.
    const uint64_t base = reinterpret_cast<uint64_t>(memory_.data());
    for (const TableEntry& entry : fn_.table_entries) {
        const int64_t offset = fn_.local_labels[entry.label].offset;
        if (offset >= 0) {
            const uint64_t address = base + static_cast<uint64_t>(offset);
            std::memcpy(rodata_->buffer().data() + entry.rodata_offset, &address, sizeof address);
        }
    }
    block_.frames.push_back(fn_.frame);
    forget_labels();
    fn_.after_jump.reset();
    fn_.in_function = false;
}

void LiveEmitter::gen_return(uint64_t function_index) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    if (auto hook = setup_.return_hooks.find(function_index); hook != setup_.return_hooks.end()) {
        run_hook(hook->second);
    }
    jump(fn_.epilogue_label);
    mark_unreachable();
}

void LiveEmitter::gen_goto_label(std::string_view name) { goto_label(named_label(name)); }

void LiveEmitter::gen_goto_address_label(uint32_t address) { goto_label(address_label(address)); }

void LiveEmitterCore::goto_label(LabelRef entry) {
    const uint32_t label = entry.label;
    const uint32_t allowed = entry.allowed;
    if (unreachable()) {
        return;
    }
    // A register conform_label would leave as a bare word must be a sign-extended word for the
    // branch to become one conditional jump: the path that falls through gets the bare word too.
    const uint32_t widened = allowed & fn_.plan.address_gpr & fn_.held_mask & ~fn_.zext & ~fn_.extended;
    if (fn_.pending_branch && !fn_.pending_branch->dead && fn_.last_jump &&
        fn_.last_jump->label == fn_.pending_branch->skip && fn_.last_jump->end == a_.offset() &&
        fn_.pending_branch->jump_end == a_.offset() && widened == 0) {
        // The branch body is this goto alone: one jump, taken when the comparison holds, in place
        // of the jump around the body. What the label needs sign-extended is, on both paths
        // (the flags survive movsxd).
        LocalLabel& skip = fn_.local_labels[fn_.pending_branch->skip];
        skip.first_fixup = fn_.fixups[static_cast<size_t>(skip.first_fixup)].next;
        rewind_to(fn_.last_jump->start);
        fn_.last_jump.reset();
        conform_label(allowed);
        jump_if(x86::negateCond(fn_.pending_branch->skip_condition), label);
        fn_.pending_branch->jump_end = 0;
        fn_.pending_branch->fused = true;
        return;
    }
    conform_label(allowed);
    jump(label);
    mark_unreachable();
}

void LiveEmitter::gen_define_label(std::string_view name) { define_label(named_label(name)); }

void LiveEmitter::gen_define_address_label(uint32_t address) { define_label(address_label(address)); }

void LiveEmitterCore::define_label(LabelRef entry) {
    const uint32_t label = entry.label;
    const uint32_t allowed = entry.allowed;
    if (!unreachable()) {
        conform_label(allowed);
    }
    bind_label(label);
    // Other paths join here.
    fn_.enter_label(allowed);
    fn_.nonnegative = 0;
    fn_.flags.reset();
    fn_.after_jump.reset();
}

void LiveEmitter::gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg) {
    if (table.targets.empty() || table.section_index >= context.sections.size() || reg >= 32) {
        fail();
        return;
    }
    const CodeSection& section = context.sections[table.section_index];
    // The out-of-range exit leaves the function through the runtime: ctx is current there.
    write_back_held();
    // eax = the entry's offset from the table's start, on 32 bits like every guest address.
    load32(x86::eax, map_operand(OperandKind::rs, InstructionFields{.rs = static_cast<int32_t>(reg)}));
    if (section.relocatable) {
        uint64_t index = table.section_index;
        if (!setup_.runtime_section_indexes.empty()) {
            if (index >= setup_.runtime_section_indexes.size()) {
                fail();
                return;
            }
            index = setup_.runtime_section_indexes[index];
        }
        if (setup_.local_section_addresses == nullptr || index >= setup_.local_section_count) {
            fail();
            return;
        }
        a_.mov(x86::rcx, reinterpret_cast<uint64_t>(setup_.local_section_addresses + index));
        a_.mov(x86::ecx, x86::dword_ptr(x86::rcx));
        if (table.address != section.address) {
            a_.add(x86::ecx, static_cast<int32_t>(table.address - section.address));
        }
        a_.sub(x86::eax, x86::ecx);
    } else {
        a_.sub(x86::eax, static_cast<int32_t>(table.address));
    }
    // Outside the table, or between two entries: the out-of-range exit.
    fn_.last_jump.reset();
    const asmjit::Label exit = a_.newLabel();
    a_.cmp(x86::eax, static_cast<int32_t>(4 * table.targets.size()));
    a_.jae(exit);
    a_.test(x86::al, 3);
    a_.jnz(exit);
    block_.switch_exits.push_back({exit, current_function_name(), table.jump_address, table.address});

    // Each 4-byte console entry is an 8-byte host entry.
    const asmjit::Label host_table = a_.newLabel();
    a_.lea(x86::rcx, x86::ptr(host_table));
    a_.jmp(x86::qword_ptr(x86::rcx, x86::rax, 1));
    mark_unreachable();

    // The entries are filled in at the function's end, when every label is bound.
    a_.section(rodata_);
    a_.bind(host_table);
    const uint64_t unfilled = 0;
    for (uint32_t target : table.targets) {
        fn_.table_entries.push_back(
            {static_cast<uint32_t>(a_.offset()), named_label(fmt::format("L_{:08X}", target)).label});
        a_.put(&unfilled, sizeof unfilled);
    }
    a_.section(code_.textSection());
}

void LiveEmitter::gen_call_by_vram(uint32_t address) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    a_.mov(x86::edi, address);
    call_host(reinterpret_cast<const void*>(setup_.get_function));
    set_up_arguments();
    a_.call(x86::rax);
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_call_by_register(int reg) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    load32(x86::edi, map_operand(OperandKind::rs, InstructionFields{.rs = reg}));
    call_host(reinterpret_cast<const void*>(setup_.get_function));
    set_up_arguments();
    a_.call(x86::rax);
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_call_local_function(uint64_t function_index) {
    if (function_index >= block_.function_offsets.size()) {
        fail();
        return;
    }
    if (unreachable()) {
        return;
    }
    write_back_held();
    set_up_arguments();
    // call rel32: filled in at the end, when every function has its place.
    const uint8_t call[5] = {0xE8, 0, 0, 0, 0};
    a_.put(call, sizeof call);
    block_.call_fixups.push_back({static_cast<uint32_t>(a_.offset() - 4), function_index});
    block_.local_calls.push_back(function_index);
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                            uint32_t target_offset) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    set_up_arguments();
    asmjit::Label slot;
    if (section == IMPORT_SECTION) {
        auto [it, inserted] = block_.import_slots.try_emplace(symbol_index);
        if (inserted) {
            it->second.label = a_.newLabel();
            it->second.key = symbol_index;
            const std::string name =
                symbol_index < context.imports.size() ? context.imports[symbol_index].name : std::string("?");
            it->second.text = fmt::format("Call to unbound import {} ({})", symbol_index, name);
        }
        slot = it->second.label;
    } else {
        BlockState::Slot entry;
        entry.label = a_.newLabel();
        entry.key = reference_symbol_key(section, target_offset);
        entry.text = fmt::format("Call to unbound game function 0x{:016X} (section {}, offset 0x{:X})", entry.key,
                                 section, target_offset);
        slot = entry.label;
        block_.reference_slots.push_back(std::move(entry));
    }
    a_.call(x86::qword_ptr(slot));
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_trigger_event(uint64_t event_index) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    set_up_arguments();
    a_.mov(x86::edx, static_cast<uint32_t>(event_index + setup_.base_event_index));
    call_host(reinterpret_cast<const void*>(setup_.trigger_event));
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_syscall(uint32_t address) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    set_up_arguments();
    a_.mov(x86::edx, address);
    call_host(setup_.syscall_handler != nullptr ? reinterpret_cast<const void*>(setup_.syscall_handler)
                                                : reinterpret_cast<const void*>(&unhandled_syscall));
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_break(uint32_t address) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    a_.mov(x86::edi, address);
    call_host(reinterpret_cast<const void*>(setup_.do_break));
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_pause_self() {
    if (unreachable()) {
        return;
    }
    write_back_held();
    a_.lea(x86::rdi, x86::ptr(x86::rbx, game_base_bias));
    call_host(reinterpret_cast<const void*>(setup_.idle_loop));
    reload_held();
    fn_.extended = 1; // the callee may leave anything anywhere
}

} // namespace detail

LiveGenerator::LiveGenerator(uint64_t function_count, const LiveGeneratorSetup& setup)
    : emitter_(std::make_unique<detail::LiveEmitter>(function_count, setup)) {}

LiveGenerator::~LiveGenerator() = default;

bool LiveGenerator::failed() const { return emitter_->failed; }

const std::string& LiveGenerator::failure_reason() const { return emitter_->failure_reason(); }

void LiveGenerator::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_binary_op(op, fields);
    }
}
void LiveGenerator::gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_unary_op(op, fields);
    }
}
void LiveGenerator::gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_store_op(op, fields);
    }
}
void LiveGenerator::gen_begin_function(std::string_view name, uint64_t function_index, std::ostream*) {
    emitter_->gen_begin_function(name, function_index);
}
void LiveGenerator::gen_end_function() { emitter_->gen_end_function(); }
void LiveGenerator::gen_call_by_vram(uint32_t address) { emitter_->gen_call_by_vram(address); }
void LiveGenerator::gen_call_by_register(int reg) { emitter_->gen_call_by_register(reg); }
void LiveGenerator::gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                              uint32_t target_offset) {
    emitter_->gen_call_reference_symbol(context, section, symbol_index, target_offset);
}
void LiveGenerator::gen_call_local_function(const CodeContext&, uint64_t function_index) {
    emitter_->gen_call_local_function(function_index);
}
void LiveGenerator::gen_call_named_function(std::string_view) {
    // Calls to functions by name are only for code compiled ahead of time.
    emitter_->failed = true;
}
void LiveGenerator::gen_before_tail_call(const CodeContext&) {}
void LiveGenerator::gen_goto_label(std::string_view name) { emitter_->gen_goto_label(name); }
void LiveGenerator::gen_define_label(std::string_view name) { emitter_->gen_define_label(name); }
void LiveGenerator::gen_goto_address_label(uint32_t address) { emitter_->gen_goto_address_label(address); }
void LiveGenerator::gen_define_address_label(uint32_t address) { emitter_->gen_define_address_label(address); }
void LiveGenerator::gen_jump_table_addend(const JumpTable&, uint32_t) {}
void LiveGenerator::gen_open_branch(const BranchSpec& op, const InstructionFields& fields) {
    emitter_->gen_open_branch(op, fields);
}
void LiveGenerator::gen_close_branch() { emitter_->gen_close_branch(); }
void LiveGenerator::gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg) {
    emitter_->gen_table_jump(context, table, reg);
}
void LiveGenerator::gen_table_case(int, std::string_view) {}
void LiveGenerator::gen_table_bounds_error(uint32_t, uint32_t) {}
void LiveGenerator::gen_table_end() {}
void LiveGenerator::gen_return(const CodeContext&, uint64_t function_index) { emitter_->gen_return(function_index); }
// Every FPR operand reads the mode when the code runs (through the odd-single pointer), and a
// NaN operand is computed on like any other value.
void LiveGenerator::gen_check_fr(int) {}
void LiveGenerator::gen_check_nan(int, bool) {}
void LiveGenerator::gen_read_cop0_status(int reg) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_read_cop0_status(reg);
    }
}
void LiveGenerator::gen_write_cop0_status(int reg) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_write_cop0_status(reg);
    }
}
void LiveGenerator::gen_read_fpu_control(int reg) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_read_fpu_control(reg);
    }
}
void LiveGenerator::gen_write_fpu_control(int reg) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_write_fpu_control(reg);
    }
}
void LiveGenerator::gen_mul_div(InstrId id, int rs, int rt) {
    // Code after an unconditional jump and before any label never runs.
    if (!emitter_->unreachable()) {
        emitter_->gen_mul_div(id, rs, rt);
    }
}
void LiveGenerator::gen_syscall(uint32_t address) { emitter_->gen_syscall(address); }
void LiveGenerator::gen_break(uint32_t address) { emitter_->gen_break(address); }
void LiveGenerator::gen_pause_self() { emitter_->gen_pause_self(); }
void LiveGenerator::gen_trigger_event(uint64_t event_index) { emitter_->gen_trigger_event(event_index); }
void LiveGenerator::gen_comment(std::string_view) {}

void LiveGenerator::finish(LiveGeneratorResult& result) { emitter_->finish(result); }

std::span<const Instruction> LiveGenerator::planned_instructions(uint64_t function_index) const {
    return emitter_->planned_instructions(function_index);
}

void LiveGenerator::plan_function(const CodeContext& context, uint64_t function_index) {
    if (function_index < context.functions.size()) {
        emitter_->set_plan(function_index,
                           detail::plan_registers(context.functions[function_index], emitter_->plan_scratch()));
    }
}

bool translate_function_live(LiveGenerator& generator, const CodeContext& context, uint64_t function_index,
                             std::ostream* text, std::span<std::vector<uint32_t>> static_functions,
                             bool flag_reference_relocs, uint32_t* refused_address) {
    generator.plan_function(context, function_index);
    TranslateOptions options;
    options.text = text;
    options.static_functions = static_functions;
    options.flag_reference_relocs = flag_reference_relocs;
    options.fuse_delay_slots = true;
    options.fuse_compare_branches = true;
    options.deferred_notices = true;
    options.decoded = generator.planned_instructions(function_index);
    options.refused_address = refused_address;
    detail::FunctionTranslator translator(generator, context, function_index, options, generator.emitter_.get());
    return translator.run();
}

} // namespace N64Tavric
