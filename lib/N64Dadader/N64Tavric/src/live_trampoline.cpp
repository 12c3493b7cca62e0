// Trampolines: (rdram, ctx) -> target(rdram, ctx, constant) as a tail call, each in a block of
// its own that is written once and then only executed. The constant and the target are
// immediates of the code: a trampoline never changes after it is built.

#include <fmt/format.h>

#include "live_emitter.h"
#include "live_unwind.h"
#include "platform/log.h"

namespace N64Tavric {

namespace x86 = asmjit::x86;

Trampoline::Trampoline() = default;

Trampoline::~Trampoline() { free_trampoline(*this); }

Trampoline::Trampoline(Trampoline&& other) noexcept
    : entry(std::exchange(other.entry, 0)), memory_(std::move(other.memory_)), unwind_(std::move(other.unwind_)) {}

Trampoline& Trampoline::operator=(Trampoline&& other) noexcept {
    if (this != &other) {
        free_trampoline(*this);
        entry = std::exchange(other.entry, 0);
        memory_ = std::move(other.memory_);
        unwind_ = std::move(other.unwind_);
    }
    return *this;
}

Trampoline build_trampoline(TrampolineTarget target, uint64_t constant) {
    Trampoline trampoline;
    detail::ErrorRecorder errors;
    asmjit::CodeHolder code;
    code.init(asmjit::Environment::host());
    code.setErrorHandler(&errors);
    asmjit::Section* eh_frame = nullptr;
    code.newSection(&eh_frame, ".eh_frame", SIZE_MAX, asmjit::SectionFlags::kNone, 8, 1);
    x86::Assembler a(&code);

    // The arguments stay in rdi and rsi; the target returns straight to the trampoline's caller.
    const asmjit::Label start = a.newLabel();
    const asmjit::Label end = a.newLabel();
    a.bind(start);
    a.mov(x86::rdx, constant);
    a.mov(x86::rax, reinterpret_cast<uint64_t>(target));
    a.jmp(x86::rax);
    a.bind(end);

    a.section(eh_frame);
    const std::vector<uint8_t> common = detail::make_common_entry();
    a.embed(common.data(), common.size());
    detail::emit_frame_description(a, start, code.labelOffset(end) - code.labelOffset(start), detail::CfiProgram{});
    a.embed(detail::section_terminator, sizeof(detail::section_terminator));

    const std::string_view what = "a trampoline";
    platform::CodeMemory memory;
    if (!detail::place_code(code, errors, nullptr, memory, what)) {
        return trampoline;
    }
    const uintptr_t entry = reinterpret_cast<uintptr_t>(memory.data() + code.labelOffsetFromBase(start));
    auto unwind = std::make_unique<detail::UnwindRegistration>();
    if (!unwind->register_frames(memory.data() + eh_frame->offset(), std::span(&entry, 1))) {
        platform::log_error("translator", "Failed to register unwind information for {}", what);
        return trampoline;
    }
    trampoline.memory_ = std::move(memory);
    trampoline.unwind_ = std::move(unwind);
    trampoline.entry = entry;
    return trampoline;
}

void free_trampoline(Trampoline& trampoline) {
    trampoline.unwind_.reset();
    trampoline.memory_.release();
    trampoline.entry = 0;
}

} // namespace N64Tavric
