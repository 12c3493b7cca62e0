// Finishing a live generator: the out-of-range exits of table jumps, the stubs every call slot
// starts at, the unwind descriptions, then the block itself (mapped, written, protected and
// registered); and binding the result's slots.

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "live_emitter.h"
#include "live_unwind.h"
#include "platform/log.h"
#include "platform/process.h"

namespace N64Tavric {

namespace detail {

namespace x86 = asmjit::x86;

namespace {

// Where every call slot points until the loader binds it.
[[noreturn]] void unbound_call(const char* text) {
    // `text` is the zero-terminated string whose address the slot's stub put in rdi. It is passed
    // as an argument and not as the format, so braces in it print as they are. Control does not
    // come back to the generated code.
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "translator", "{}", text);
    platform::quick_exit(1);
}

// The unwind numbers of the registers the prologue pushes, in push order.
constexpr uint8_t pushed_registers[frame_saved_count] = {dwarf_reg::rbx, dwarf_reg::rbp, dwarf_reg::r12,
                                                         dwarf_reg::r13, dwarf_reg::r14, dwarf_reg::r15};
// The frame address's distance above rsp once the registers are pushed, before the reservation.
constexpr uint32_t pushed_frame_size = frame_size - frame_reserved;

// The frame of a function body: every saved register where the prologue put it.
void describe_body(CfiProgram& program) {
    // Offsets count down from the frame address, the value rsp had before the call. The return
    // address takes the first 8 bytes, so the first push (rbx) lies at 16, the next (rbp) at 24,
    // and so on to r15 at 56.
    program.def_cfa_offset(frame_size);
    for (int i = 0; i < frame_saved_count; i++) {
        program.saved_at(pushed_registers[i], 16 + 8 * i);
    }
}

// The epilogue releases the reservation, then pops the registers in reverse order.
void describe_epilogue(CfiProgram& program, uint32_t epilogue_offset,
                       const uint32_t (&pop_ends)[frame_saved_count + 1]) {
    // `epilogue_offset` is measured from the start of the described region, `pop_ends` from the
    // start of the epilogue: entry 0 is the end of the release, entry i + 1 the end of pop i.
    program.advance_to(epilogue_offset + pop_ends[0]);
    program.def_cfa_offset(pushed_frame_size);
    // Each pop brings the frame address 8 bytes closer to rsp and gives one register back, last
    // pushed first: i = 0 restores r15, i = 5 restores rbx. After the last one only the return
    // address is left, 8 bytes.
    for (int i = 0; i < frame_saved_count; i++) {
        program.advance_to(epilogue_offset + pop_ends[i + 1]);
        program.def_cfa_offset(pushed_frame_size - 8 * (i + 1));
        program.restore(pushed_registers[frame_saved_count - 1 - i]);
    }
}

} // namespace

// The assembler must already be in the unwind section, since its offset is taken as the
// description's place there. The region's address goes in as a label between head and tail,
// because it is settled only when the code is relocated.
void emit_frame_description(x86::Assembler& a, const asmjit::Label& start, uint64_t length, const CfiProgram& program,
                            FrameDescription& buffers) {
    make_frame_description(static_cast<uint32_t>(a.offset()), length, program, buffers);
    a.embed(buffers.head.data(), buffers.head.size());
    a.embedLabel(start, 8);
    a.embed(buffers.tail.data(), buffers.tail.size());
}

// The same description for a region whose final address is known, so no label or relocation is
// involved. `section_offset` is where the first byte of `section` will lie in the unwind section;
// what the vector already holds is added to it.
void append_frame_description(std::vector<uint8_t>& section, size_t section_offset, uint64_t start, uint64_t length,
                              const CfiProgram& program, FrameDescription& buffers) {
    make_frame_description(static_cast<uint32_t>(section_offset + section.size()), length, program, buffers);
    section.insert(section.end(), buffers.head.begin(), buffers.head.end());
    // The address as 8 bytes, lowest first, the order x86-64 reads them in.
    for (int i = 0; i < 8; i++) {
        section.push_back(static_cast<uint8_t>(start >> (8 * i)));
    }
    section.insert(section.end(), buffers.tail.begin(), buffers.tail.end());
}

// For a single description; a caller with many passes its own buffers to the overload above and
// reuses them.
void emit_frame_description(x86::Assembler& a, const asmjit::Label& start, uint64_t length, const CfiProgram& program) {
    FrameDescription buffers;
    emit_frame_description(a, start, length, program, buffers);
}

// Lays out, maps, relocates, copies and protects a finished holder. `writable`, where given, must
// be the last section, because protection covers one range from the block's start up to it. On
// failure the reason is logged and `memory` holds no block.
bool place_code(asmjit::CodeHolder& code, const ErrorRecorder& errors, const asmjit::Section* writable,
                platform::CodeMemory& memory, std::string_view what) {
    // Code with a recorded error is not laid out; it goes straight to the report below.
    if (errors.error == asmjit::kErrorOk) {
        code.flatten();
        code.resolveUnresolvedLinks();
    }
    if (errors.error != asmjit::kErrorOk) {
        platform::log_error("translator", "Failed to emit {}: {}", what, errors.text);
        return false;
    }
    platform::CodeMemoryError error;
    // The size is known only after flatten has given the sections their offsets.
    if (!memory.map(code.codeSize(), &error)) {
        platform::log_error("translator", "Failed to map memory for {} ({}: {})", what, error.call,
                            std::strerror(error.code));
        return false;
    }
    // Relocation needs the mapped address and patches the sections' own buffers, so it comes after
    // the mapping and before the copy.
    code.relocateToBase(reinterpret_cast<uint64_t>(memory.data()));
    code.copyFlattenedData(memory.data(), memory.size(), asmjit::CopySectionFlags::kPadSectionBuffer);
    if (errors.error != asmjit::kErrorOk) {
        platform::log_error("translator", "Failed to emit {}: {}", what, errors.text);
        memory.release();
        return false;
    }
    // Everything before the writable section runs or is only read.
    const uint64_t executable_end =
        writable != nullptr && writable->bufferSize() != 0 ? writable->offset() : code.codeSize();
    // This comes after the copy, as the range can no longer be written afterwards. A writable
    // section that is absent or empty does not count: then the whole block is protected.
    if (!memory.make_executable(0, executable_end, &error)) {
        platform::log_error("translator", "Failed to protect memory for {} ({}: {})", what, error.call,
                            std::strerror(error.code));
        memory.release();
        return false;
    }
    return true;
}

std::string LiveEmitterCore::place_in_block() const {
    if (!fn_.in_function) {
        return "the code after the last function";
    }
    return fn_.name.empty() ? fmt::format("function {}", fn_.index)
                            : fmt::format("function {} ({})", fn_.index, fn_.name);
}

void LiveEmitterCore::fail_with(std::string_view what) {
    // The place is read from fn_ at this moment, so a failure has to be reported while fn_ still
    // describes the function it belongs to.
    if (failure_reason_.empty()) {
        failure_reason_ = fmt::format("{}: {}", place_in_block(), what);
    }
    fail();
}

// Assembler errors are only recorded when they happen; this turns a recorded one into a failure of
// the generator. It goes through fail_with, so a reason noted earlier is kept.
void LiveEmitterCore::note_assembler_error() {
    if (errors_.error == asmjit::kErrorTooLarge) {
        // A write past the room made for the code: refused, nothing written past the block.
        fail_with("its code passes the room made for it in the block");
    } else if (errors_.error != asmjit::kErrorOk) {
        fail_with(fmt::format("the assembler refused its code ({})", errors_.text));
    }
}

bool LiveEmitterCore::make_room(size_t bytes) {
    if (failed) {
        return false;
    }
    // The assembler must be in .text here: its offset is taken as the end of the code.
    const size_t needed = a_.offset() + bytes;
    if (needed <= memory_.size()) {
        return true;
    }
    if (needed > memory_.capacity()) {
        fail_with(fmt::format("its code does not fit in the {} MiB the translated code of a mod may take",
                              memory_.capacity() >> 20));
        return false;
    }
    platform::CodeMemoryError error;
    // Rounded up to whole steps of block_growth (2 MiB): a need of 2 MiB and one byte commits 4
    // MiB, a need of exactly 4 MiB stays 4 MiB. The last step may pass the reservation, hence the
    // minimum with the capacity below.
    const size_t grown = (needed + block_growth - 1) / block_growth * block_growth;
    if (!memory_.commit(std::min(grown, memory_.capacity()), &error)) {
        // Kept apart from the reason text, because finish logs it with its call and error code
        // before looking at anything else.
        memory_error_ = error;
        fail_with(fmt::format("no memory for its code ({}: {})", error.call, std::strerror(error.code)));
        return false;
    }
    // The section's buffer is the block's memory itself, so newly committed bytes become usable by
    // raising its capacity; nothing is moved or copied.
    code_.textSection()->buffer()._capacity = memory_.size();
    // The assembler keeps the end of its buffer from when it entered the section.
    a_.section(rodata_);
    a_.section(code_.textSection());
    return true;
}

void LiveEmitterCore::emit_exits_and_stubs() {
    a_.section(code_.textSection());
    // A generous bound: 64 bytes for each exit and each slot, and 4096 for the shared code and
    // alignment. Ten exits and 25 slots ask for 64 * 35 + 4096 = 6336 bytes. It covers .text
    // alone; the texts and slots go to the buffers of their own sections.
    if (!make_room(64 * (block_.switch_exits.size() + block_.reference_slots.size() + block_.import_slots.size()) +
                   4096)) {
        return;
    }
    if (!block_.switch_exits.empty()) {
        // One text for each function name, however many table jumps of that function have an exit.
        std::map<std::string, asmjit::Label> names;
        for (const BlockState::SwitchExit& exit : block_.switch_exits) {
            if (!names.contains(exit.function_name)) {
                names.emplace(exit.function_name, a_.newLabel());
            }
        }
        block_.exits_start = a_.newLabel();
        block_.exits_epilogue = a_.newLabel();
        block_.exits_end = a_.newLabel();
        a_.align(asmjit::AlignMode::kCode, 16);
        a_.bind(block_.exits_start);
        // An exit is entered with the function's frame still in place. It passes the function's
        // name, the address of the jump and that of its table as the three arguments of
        // switch_error.
        for (const BlockState::SwitchExit& exit : block_.switch_exits) {
            a_.bind(exit.label);
            a_.lea(x86::rdi, x86::ptr(names.at(exit.function_name)));
            a_.mov(x86::esi, exit.jr_address);
            a_.mov(x86::edx, exit.table_address);
            call_host(reinterpret_cast<const void*>(setup_.switch_error));
            a_.jmp(block_.exits_epilogue);
        }
        // Reached only if switch_error returns: the function whose table jump failed returns.
        a_.bind(block_.exits_epilogue);
        // The ends of the steps are measured from the start of this epilogue, in the form
        // describe_epilogue takes: the release first, then each pop.
        const size_t start = a_.offset();
        a_.add(x86::rsp, frame_reserved);
        block_.exit_pop_ends[0] = static_cast<uint32_t>(a_.offset() - start);
        // The reverse of pushed_registers. The two lists must stay in step, since the unwind
        // description restores registers in that order.
        const x86::Gp popped[frame_saved_count] = {x86::r15, x86::r14, x86::r13, x86::r12, x86::rbp, x86::rbx};
        for (int i = 0; i < frame_saved_count; i++) {
            a_.pop(popped[i]);
            block_.exit_pop_ends[i + 1] = static_cast<uint32_t>(a_.offset() - start);
        }
        a_.ret();
        a_.bind(block_.exits_end);

        a_.section(rodata_);
        for (const auto& [name, label] : names) {
            a_.bind(label);
            // The terminating zero is embedded too, as the handler gets only a pointer.
            a_.embed(name.c_str(), name.size() + 1);
        }
        a_.section(code_.textSection());
    }

    // Pointers into the containers of block_, so neither may change before this method ends.
    // Position i names the same slot in `slots`, `stubs` and `texts`.
    std::vector<BlockState::Slot*> slots;
    for (BlockState::Slot& slot : block_.reference_slots) {
        slots.push_back(&slot);
    }
    for (auto& [index, slot] : block_.import_slots) {
        slots.push_back(&slot);
    }
    // Leaving here keeps stubs_start unbound, which is how emit_unwind_section and finish tell
    // that there are no stubs to describe or probe.
    if (slots.empty()) {
        return;
    }
    std::vector<asmjit::Label> stubs;
    std::vector<asmjit::Label> texts;
    block_.stubs_start = a_.newLabel();
    block_.stubs_end = a_.newLabel();
    block_.unbound_common = a_.newLabel();
    block_.unbound_end = a_.newLabel();
    a_.align(asmjit::AlignMode::kCode, 16);
    a_.bind(block_.stubs_start);
    for (size_t i = 0; i < slots.size(); i++) {
        stubs.push_back(a_.newLabel());
        texts.push_back(a_.newLabel());
        a_.bind(stubs.back());
        // A stub only picks its text and jumps, leaving rsp as the call left it; the shared code
        // after the stubs does the rest.
        a_.lea(x86::rdi, x86::ptr(texts.back()));
        a_.jmp(block_.unbound_common);
    }
    a_.bind(block_.stubs_end);
    // Entered by a call from a function body: realign the stack for the handler.
    a_.bind(block_.unbound_common);
    const size_t start = a_.offset();
    // The call that led here pushed 8 bytes onto an aligned stack; 8 more make rsp a multiple of
    // 16 again, as the calling convention wants at the next call.
    a_.sub(x86::rsp, 8);
    block_.unbound_aligned = static_cast<uint32_t>(a_.offset() - start);
    call_host(reinterpret_cast<const void*>(&unbound_call));
    // unbound_call is [[noreturn]], so there is no way back to prepare: execution arriving here
    // would trap.
    a_.ud2();
    a_.bind(block_.unbound_end);

    a_.section(rodata_);
    for (size_t i = 0; i < slots.size(); i++) {
        a_.bind(texts[i]);
        a_.embed(slots[i]->text.c_str(), slots[i]->text.size() + 1);
    }
    a_.section(slots_);
    // Each slot is a 64-bit word that starts out as the absolute address of its stub, filled in by
    // relocation. Binding a slot later overwrites that word and leaves the code untouched.
    for (size_t i = 0; i < slots.size(); i++) {
        a_.bind(slots[i]->label);
        a_.embedLabel(stubs[i], 8);
    }
    a_.section(code_.textSection());
}

void LiveEmitterCore::emit_unwind_section() {
    // The section can be megabytes: place_block writes the functions' descriptions straight into
    // the block rather than into a buffer it would then copy. Here: the section's size, and the
    // few descriptions after the functions'. The block's place is known, so every region's start
    // is written as its final address.
    unwind_common_ = make_common_entry();
    // Code is written in place, so this is already the final address. The addresses computed from
    // it hold only as long as the block does not move.
    const uint64_t base = reinterpret_cast<uint64_t>(memory_.data());
    // An offset within the label's own section. It serves as an offset from the block's start
    // because the labels asked for here are all in .text, which comes first.
    const auto offset = [&](const asmjit::Label& label) { return static_cast<uint32_t>(code_.labelOffset(label)); };

    // Every function's program: the prologue's steps, an advance over the body to the epilogue,
    // the epilogue's steps.
    CfiProgram prologue;
    // After push i the frame address is 16 + 8 * i above rsp, and the register just pushed lies
    // that same distance below it: 16 for rbx, 56 for r15.
    for (int i = 0; i < frame_saved_count; i++) {
        prologue.advance_to(push_ends_[i]);
        prologue.def_cfa_offset(16 + 8 * i);
        prologue.saved_at(pushed_registers[i], 16 + 8 * i);
    }
    prologue.advance_to(push_ends_[frame_saved_count]);
    prologue.def_cfa_offset(frame_size);
    CfiProgram epilogue;
    describe_epilogue(epilogue, 0, pop_ends_);
    CfiProgram first_step;
    // The epilogue's program opens with an advance to the end of the release, but the real advance
    // differs from function to function. Encoding that same advance alone gives the number of
    // bytes to cut off, leaving the steps that are the same for all functions.
    first_step.advance_to(pop_ends_[0]);
    unwind_prologue_ = prologue.bytes();
    unwind_epilogue_steps_.assign(epilogue.bytes().begin() + static_cast<ptrdiff_t>(first_step.bytes().size()),
                                  epilogue.bytes().end());
    size_t size = unwind_common_.size();
    // Sizes are summed one by one because the encoded advance takes more bytes for a longer gap.
    for (const FunctionFrame& frame : block_.frames) {
        size += frame_description_size(unwind_prologue_.size(), unwind_gap(frame), unwind_epilogue_steps_.size());
    }

    std::vector<uint8_t>& tail = unwind_tail_;
    tail.clear();
    const size_t tail_offset = size;
    CfiProgram program;
    FrameDescription buffers;
    if (!block_.switch_exits.empty()) {
        program.clear();
        describe_body(program);
        // Advances count from the start of the region, so the epilogue's offset is taken relative
        // to exits_start. The exits before it run with a whole function frame, as describe_body
        // states.
        describe_epilogue(program, offset(block_.exits_epilogue) - offset(block_.exits_start), block_.exit_pop_ends);
        append_frame_description(tail, tail_offset, base + offset(block_.exits_start),
                                 offset(block_.exits_end) - offset(block_.exits_start), program, buffers);
    }
    // The stubs do not move rsp, so the rules that hold on entry hold throughout and their program
    // is empty. The shared code after them needs one step, for its 8 bytes of alignment.
    if (code_.isLabelBound(block_.stubs_start)) {
        append_frame_description(tail, tail_offset, base + offset(block_.stubs_start),
                                 offset(block_.stubs_end) - offset(block_.stubs_start), CfiProgram{}, buffers);
        program.clear();
        program.advance_to(block_.unbound_aligned);
        program.def_cfa_offset(16);
        append_frame_description(tail, tail_offset, base + offset(block_.unbound_common),
                                 offset(block_.unbound_end) - offset(block_.unbound_common), program, buffers);
    }
    tail.insert(tail.end(), std::begin(section_terminator), std::end(section_terminator));
    // Only a virtual size: the layout reserves the space while the section's buffer stays empty,
    // and write_unwind_section fills it in the block.
    eh_frame_->setVirtualSize(size + tail.size());
}

uint32_t LiveEmitterCore::unwind_gap(const FunctionFrame& frame) const {
    // The prologue's steps leave the program at the end of the reservation, and the next step is
    // at the end of the release. With an epilogue at 200, a release ending 4 bytes into it and a
    // prologue whose steps end at 14, the advance is 200 + 4 - 14 = 190.
    return frame.epilogue + pop_ends_[0] - push_ends_[frame_saved_count];
}

void LiveEmitterCore::write_unwind_section(uint8_t* out) const {
    const uint64_t base = reinterpret_cast<uint64_t>(memory_.data());
    std::memcpy(out, unwind_common_.data(), unwind_common_.size());
    size_t at = unwind_common_.size();
    // Every function's description is the same program around its own advance to the epilogue:
    // written once for each length the advance can take, then copied, its place in the section,
    // its region and its advance put in.
    std::vector<uint8_t> shapes[advance_length_count];
    // The prologue's steps are the same in each description, so the advance lies at the same
    // offset in all of them.
    const size_t advance_at = frame_description_advance_offset(unwind_prologue_.size());
    for (const FunctionFrame& frame : block_.frames) {
        const uint32_t gap = unwind_gap(frame);
        std::vector<uint8_t>& shape = shapes[advance_length_class(gap)];
        if (shape.empty()) {
            shape.resize(frame_description_size(unwind_prologue_.size(), gap, unwind_epilogue_steps_.size()));
            // Place, start and length are zeros here; each copy gets its own below.
            write_frame_description(shape.data(), 0, 0, 0, unwind_prologue_, gap, unwind_epilogue_steps_);
        }
        uint8_t* const description = out + at;
        std::memcpy(description, shape.data(), shape.size());
        write_frame_description_place(description, at, base + frame.entry, frame.end);
        // The gap is of the same length class as the one the shape was made with, so it overwrites
        // exactly the bytes of that advance and the steps behind it stay put.
        encode_advance(description + advance_at, gap);
        at += shape.size();
    }
    // `at` has now grown by the sizes emit_unwind_section summed, in the same order, so this is
    // the tail_offset the tail was made for.
    std::memcpy(out + at, unwind_tail_.data(), unwind_tail_.size());
}

bool LiveEmitterCore::place_block(platform::CodeMemory& memory, std::string_view what) {
    a_.section(code_.textSection());
    // The layout goes by the buffer's size, so it is set to where the code really ends before
    // flatten places the other sections behind it.
    code_.textSection()->buffer()._size = a_.offset();
    if (errors_.error == asmjit::kErrorOk) {
        code_.flatten();
        code_.resolveUnresolvedLinks();
        // .text is patched directly in the block, as its buffer is that memory; the other sections
        // are patched in their own buffers and copied below.
        code_.relocateToBase(reinterpret_cast<uint64_t>(memory_.data()));
    }
    if (errors_.error != asmjit::kErrorOk) {
        platform::log_error("translator", "Failed to emit {}: {}", what, errors_.text);
        note_assembler_error();
        return false;
    }
    platform::CodeMemoryError error;
    const size_t size = code_.codeSize();
    // make_room held only .text to the capacity; this size also counts the tables, texts, unwind
    // section and slots.
    if (size > memory_.capacity()) {
        fail_with(fmt::format("the block of {} MiB passes the {} MiB the translated code of a mod may take",
                              (size + (1 << 20) - 1) >> 20, memory_.capacity() >> 20));
        return false;
    }
    if (!memory_.commit(size, &error)) {
        platform::log_error("translator", "Failed to map memory for {} ({}: {})", what, error.call,
                            std::strerror(error.code));
        fail_with(fmt::format("no memory for the block ({}: {})", error.call, std::strerror(error.code)));
        return false;
    }
    // .text is in place; the sections after it are copied behind it. Committed memory starts
    // zeroed, which pads between them.
    for (const asmjit::Section* section : code_.sections()) {
        // .eh_frame is passed over here as well, its buffer being empty.
        if (section != code_.textSection() && section->bufferSize() != 0) {
            std::memcpy(memory_.data() + section->offset(), section->data(), section->bufferSize());
        }
    }
    // Needs the section's offset from flatten and the memory committed above, and must come before
    // the block is made executable.
    write_unwind_section(memory_.data() + eh_frame_->offset());
    memory_.trim(size);
    // Everything before the slots runs or is only read.
    const uint64_t executable_end = slots_->bufferSize() != 0 ? slots_->offset() : size;
    if (!memory_.make_executable(0, executable_end, &error)) {
        platform::log_error("translator", "Failed to protect memory for {} ({}: {})", what, error.call,
                            std::strerror(error.code));
        fail_with(
            fmt::format("the block could not be made executable ({}: {})", error.call, std::strerror(error.code)));
        return false;
    }
    // Ownership passes to the caller only on success; on the returns above the emitter keeps the
    // memory.
    memory = std::move(memory_);
    return true;
}

void LiveEmitter::finish(LiveGeneratorResult& result) {
    // Starting from an empty result means that each early return below leaves one that is not
    // good; good_ is set last.
    result = LiveGeneratorResult{};
    const std::string_view what = "the live translation's code";
    if (memory_error_) {
        platform::log_error("translator", "Failed to map memory for {} ({}: {})", what, memory_error_->call,
                            std::strerror(memory_error_->code));
        return;
    }
    note_assembler_error();
    // A function begun but not ended also stops here, without a reason of its own.
    if (failed || fn_.in_function) {
        return;
    }
    // A call to a function of this block that was not begun has no target to be patched with.
    for (uint64_t callee : block_.local_calls) {
        if (!block_.begun[callee]) {
            return;
        }
    }
    // Calls between functions are patched once all offsets are known, so a callee may come after
    // its caller.
    for (const BlockState::CallFixup& call : block_.call_fixups) {
        patch_displacement(call.field, block_.function_offsets[call.callee]);
    }
    emit_exits_and_stubs();
    if (failed) {
        return;
    }
    emit_unwind_section();

    platform::CodeMemory memory;
    if (!place_block(memory, what)) {
        return;
    }

    uint8_t* const base = memory.data();
    // Unlike labelOffset, this counts from the block's start and includes the section's offset,
    // which the slots need: they are not in .text.
    const auto address_of = [&](const asmjit::Label& label) { return base + code_.labelOffsetFromBase(label); };
    // The descriptions lie back to back in one section, which the unwinder reads from its start:
    // finding the first and the last function's, and each region's after them, shows that it
    // read every one. Probing each function would cost a search per function.
    std::vector<uintptr_t> probes;
    probes.reserve(5);
    if (!block_.frames.empty()) {
        probes.push_back(reinterpret_cast<uintptr_t>(base + block_.frames.front().entry));
        // The last byte of the last function: `end` is relative to `entry`, so entry + end is
        // already one past it.
        probes.push_back(reinterpret_cast<uintptr_t>(base + block_.frames.back().entry + block_.frames.back().end - 1));
    }
    if (!block_.switch_exits.empty()) {
        probes.push_back(reinterpret_cast<uintptr_t>(address_of(block_.exits_start)));
    }
    if (code_.isLabelBound(block_.stubs_start)) {
        probes.push_back(reinterpret_cast<uintptr_t>(address_of(block_.stubs_start)));
        probes.push_back(reinterpret_cast<uintptr_t>(address_of(block_.unbound_common)));
    }
    // Declared after `memory`, so on a failed return it is destroyed first, while the descriptions
    // it may refer to still exist.
    auto unwind = std::make_unique<UnwindRegistration>();
    if (!probes.empty() && !unwind->register_frames(base + eh_frame_->offset(), probes)) {
        platform::log_error("translator", "Failed to register unwind information for {}", what);
        fail_with("its unwind information could not be registered");
        return;
    }

    // Functions that were not begun stay null, so the indices match those of function_offsets.
    result.functions_.assign(block_.function_offsets.size(), nullptr);
    for (size_t i = 0; i < block_.function_offsets.size(); i++) {
        if (block_.begun[i]) {
            result.functions_[i] = reinterpret_cast<GameFunction*>(base + block_.function_offsets[i]);
        }
    }
    // The order of block_.reference_slots is kept, and a position in it is the index the methods
    // below take.
    for (const BlockState::Slot& slot : block_.reference_slots) {
        result.reference_slots_.emplace_back(slot.key, reinterpret_cast<uint64_t*>(address_of(slot.label)));
    }
    for (const auto& [index, slot] : block_.import_slots) {
        result.import_slots_.emplace(index, reinterpret_cast<uint64_t*>(address_of(slot.label)));
    }
    result.code_size_ = code_.codeSize();
    result.memory_ = std::move(memory);
    result.unwind_ = std::move(unwind);
    result.good_ = true;
}

} // namespace detail

LiveGeneratorResult::LiveGeneratorResult() = default;

LiveGeneratorResult::~LiveGeneratorResult() {
    // The unwinder must forget the frames before their memory goes.
    unwind_.reset();
}

// good_ and the size are exchanged rather than copied, so the source no longer passes for a good
// result after its memory is gone.
LiveGeneratorResult::LiveGeneratorResult(LiveGeneratorResult&& other) noexcept
    : good_(std::exchange(other.good_, false)), code_size_(std::exchange(other.code_size_, 0)),
      functions_(std::move(other.functions_)), reference_slots_(std::move(other.reference_slots_)),
      import_slots_(std::move(other.import_slots_)), memory_(std::move(other.memory_)),
      unwind_(std::move(other.unwind_)) {}

LiveGeneratorResult& LiveGeneratorResult::operator=(LiveGeneratorResult&& other) noexcept {
    // Without this test, assigning a result to itself would release the block it is about to keep.
    if (this != &other) {
        // As in the destructor, the registration goes before the memory it describes, and both go
        // before the other result's are taken over.
        unwind_.reset();
        memory_.release();
        good_ = std::exchange(other.good_, false);
        code_size_ = std::exchange(other.code_size_, 0);
        functions_ = std::move(other.functions_);
        reference_slots_ = std::move(other.reference_slots_);
        import_slots_ = std::move(other.import_slots_);
        memory_ = std::move(other.memory_);
        unwind_ = std::move(other.unwind_);
    }
    return *this;
}

uint64_t LiveGeneratorResult::get_reference_symbol_jump(uint64_t index) const {
    // Gives the key the slot was made with, not the address it holds. Zero stands for an index out
    // of range.
    return index < reference_slots_.size() ? reference_slots_[index].first : 0;
}

bool LiveGeneratorResult::set_reference_symbol_jump(uint64_t index, uint64_t address) {
    // The write below replaces the slot's 64-bit target, so calls through it go to `address` from
    // then on. The stub's address is not kept, and a slot cannot be returned to its unbound state
    // here.
    if (index >= reference_slots_.size()) {
        return false;
    }
    *reference_slots_[index].second = address;
    return true;
}

void LiveGeneratorResult::populate_import_symbol_jumps(uint64_t import_index, uint64_t address) {
    // An index without a slot is ignored and, unlike with the reference slots, the caller is not
    // told.
    if (auto it = import_slots_.find(import_index); it != import_slots_.end()) {
        *it->second = address;
    }
}

} // namespace N64Tavric
