// The live generator's frames, labels, branches, table jumps and calls; the generator itself
// forwards every operation to its emitter (live_emitter.h has the register plan).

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

// The registers the prologue saves, in push order.
const x86::Gp saved_registers[frame_saved_count] = {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15};

// What a syscall does when the loader gives no handler: the console would enter its exception
// handler, which mod code cannot have.
[[noreturn]] void unhandled_syscall(uint8_t*, CpuContext*, uint32_t address) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "translator",
                       "Unhandled syscall at 0x{:08X}", address);
    platform::quick_exit(1);
}

// The condition of the jump over a branch's body: taken when the comparison does not hold.
[[gnu::always_inline]] inline x86::CondCode branch_skip_condition(BinaryKind comparison, bool signed_compare) {
    return x86::negateCond(condition_of(comparison, signed_compare));
}

} // namespace

LiveEmitter::LiveEmitter(uint64_t function_count, const LiveGeneratorSetup& setup)
    : setup_(setup), direct_rows_(make_direct_rows()), direct_handlers_(make_direct_handlers(direct_rows_)) {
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
        fail();
    }
    code_.attach(&a_);
    encode_frame_code();
    move_codes_.resize(7 * 16 * 32);
    move_holder_.init(asmjit::Environment::host());
    move_holder_.attach(&move_assembler_);
    function_offsets_.assign(function_count, -1);
    begun_.assign(function_count, 0);
    frames_.reserve(function_count);
}

std::string LiveEmitter::current_function_name() const {
    return function_name_.empty() ? fmt::format("function_{}", function_index_) : function_name_;
}

void LiveEmitter::call_host(const void* function) {
    if (function == nullptr) {
        fail();
        return;
    }
    a_.mov(x86::rax, reinterpret_cast<uint64_t>(function));
    a_.call(x86::rax);
}

void LiveEmitter::set_up_arguments() {
    a_.lea(x86::rdi, x86::ptr(x86::rbx, game_base_bias));
    a_.mov(x86::rsi, x86::rbp);
}

void LiveEmitter::run_hook(uint64_t slot) {
    set_up_arguments();
    a_.mov(x86::rdx, slot);
    call_host(reinterpret_cast<const void*>(setup_.run_hook));
}

const LiveEmitter::EncodedMove& LiveEmitter::encode_move(Move move, uint32_t host, int n) {
    EncodedMove& code = move_codes_[(static_cast<size_t>(move) * 16 + host) * 32 + static_cast<size_t>(n)];
    move_assembler_.setOffset(0);
    const x86::Mem gpr_slot = x86::qword_ptr(x86::rbp, 8 * n);
    const x86::Mem fpr_slot = x86::ptr(x86::rbp, fpr_offset + 8 * n);
    const x86::Gp gpr = x86::gpq(host);
    const x86::Xmm xmm = x86::xmm(host);
    switch (move) {
    case Move::load: move_assembler_.mov(gpr, gpr_slot); break;
    case Move::store: move_assembler_.mov(gpr_slot, gpr); break;
    case Move::load_single: move_assembler_.movss(xmm, fpr_slot); break;
    case Move::store_single: move_assembler_.movss(fpr_slot, xmm); break;
    case Move::load_double: move_assembler_.movsd(xmm, fpr_slot); break;
    case Move::store_double: move_assembler_.movsd(fpr_slot, xmm); break;
    case Move::extend: move_assembler_.movsxd(gpr, gpr.r32()); break;
    }
    code.size = static_cast<uint8_t>(std::min<size_t>(move_assembler_.offset(), sizeof code.bytes));
    std::memcpy(code.bytes, move_holder_.textSection()->data(), code.size);
    return code;
}

namespace {

// The key of a register of emit_rr: its id and its size (1, 2, 4 or 8 bytes).
uint32_t register_key(const x86::Gp& reg) {
    const uint32_t size = reg.size();
    const uint32_t size_code = size == 8 ? 3 : size == 4 ? 2 : size == 2 ? 1 : 0;
    return ((reg.id() & 15u) << 2) | size_code;
}

constexpr size_t pair_code_count = 4096;

} // namespace

void LiveEmitter::emit_rr(asmjit::InstId inst, const x86::Gp& dst, const x86::Gp& src) {
    const uint32_t size = dst.size();
    if ((size == 8 || size == 4) && src.size() == size && dst.id() < 16 && src.id() < 16) {
        RegisterOp op = RegisterOp::mov;
        bool covered = true;
        switch (inst) {
        case x86::Inst::kIdMov: op = RegisterOp::mov; break;
        case x86::Inst::kIdXor: op = RegisterOp::xor_; break;
        case x86::Inst::kIdAdd: op = RegisterOp::add; break;
        case x86::Inst::kIdSub: op = RegisterOp::sub; break;
        case x86::Inst::kIdAnd: op = RegisterOp::and_; break;
        case x86::Inst::kIdOr: op = RegisterOp::or_; break;
        case x86::Inst::kIdCmp: op = RegisterOp::cmp; break;
        case x86::Inst::kIdTest: op = RegisterOp::test; break;
        default: covered = false; break;
        }
        if (covered) {
            uint8_t code[4];
            a_.put(code, encode_register_pair(code, op, dst.id(), src.id(), size == 8));
            return;
        }
    }
    // Bit 31 keeps every key non-zero; bit 30 marks the lea of a sum.
    put_encoded((1u << 31) | (inst << 12) | (register_key(dst) << 6) | register_key(src), dst, src, nullptr);
}

void LiveEmitter::emit_lea_sum(const x86::Gp& dst, const x86::Gp& base, const x86::Gp& index) {
    if (dst.size() == 4 && base.size() == 8 && index.size() == 8 && dst.id() < 16 && base.id() < 16 &&
        index.id() < 16 && index.id() != x86::Gp::kIdSp) {
        uint8_t code[12];
        a_.put(code,
               encode_memory_move(code, MemoryMove::address32, dst.id(), base.id(), static_cast<int>(index.id()), 0));
        return;
    }
    put_encoded((3u << 30) | (register_key(index) << 18) | (register_key(dst) << 6) | register_key(base), dst, base,
                &index);
}

void LiveEmitter::emit_constant(const x86::Gp& dst, int64_t value) {
    const uint32_t id = dst.id();
    if (id >= 16 || (dst.size() != 8 && dst.size() != 4) ||
        (dst.size() == 4 && value != static_cast<uint32_t>(value))) {
        a_.mov(dst, value);
        return;
    }
    uint8_t code[7];
    size_t length = 0;
    if (value >= 0 && value <= UINT32_MAX) {
        // B8+r id: writing the low half clears the upper one.
        if (id >= 8) {
            code[length++] = 0x41;
        }
        code[length++] = static_cast<uint8_t>(0xB8 + (id & 7));
    } else if (value >= INT32_MIN && value < 0 && dst.size() == 8) {
        // REX.W C7 /0 id: the immediate sign-extended.
        code[length++] = static_cast<uint8_t>(0x48 | (id >> 3));
        code[length++] = 0xC7;
        code[length++] = static_cast<uint8_t>(0xC0 | (id & 7));
    } else {
        a_.mov(dst, value);
        return;
    }
    const uint32_t immediate = static_cast<uint32_t>(value);
    std::memcpy(code + length, &immediate, 4);
    a_.put(code, length + 4);
}

void LiveEmitter::emit_immediate(asmjit::InstId inst, const x86::Gp& reg, int32_t imm) {
    const bool wide = reg.size() == 8;
    uint8_t code[8];
    size_t size = 0;
    if (reg.id() < 16 && (wide || reg.size() == 4)) {
        const auto alu = [&](AluOp op) { size = encode_alu_immediate(code, op, reg.id(), wide, imm); };
        const auto shift = [&](ShiftOp op) {
            if (imm >= 0 && imm < 64) {
                size = encode_shift_immediate(code, op, reg.id(), wide, static_cast<uint8_t>(imm));
            }
        };
        switch (inst) {
        case x86::Inst::kIdAdd: alu(AluOp::add); break;
        case x86::Inst::kIdOr: alu(AluOp::or_); break;
        case x86::Inst::kIdAnd: alu(AluOp::and_); break;
        case x86::Inst::kIdSub: alu(AluOp::sub); break;
        case x86::Inst::kIdXor: alu(AluOp::xor_); break;
        case x86::Inst::kIdCmp: alu(AluOp::cmp); break;
        case x86::Inst::kIdShl: shift(ShiftOp::shl); break;
        case x86::Inst::kIdShr: shift(ShiftOp::shr); break;
        case x86::Inst::kIdSar: shift(ShiftOp::sar); break;
        case x86::Inst::kIdRol: shift(ShiftOp::rol); break;
        default: break;
        }
    }
    if (size != 0) {
        a_.put(code, size);
    } else {
        a_.emit(inst, reg, asmjit::Imm(imm));
    }
}

void LiveEmitter::emit_memory(MemoryMove move, const x86::Gp& reg, const x86::Mem& mem) {
    const bool covered = reg.id() < 16 && mem.baseType() == asmjit::RegType::kX86_Gpq && mem.baseId() < 16 &&
                         !mem.hasSegment() && !mem.hasShift() &&
                         (!mem.hasIndex() || (mem.indexType() == asmjit::RegType::kX86_Gpq && mem.indexId() < 16 &&
                                              mem.indexId() != x86::Gp::kIdSp));
    if (covered) {
        uint8_t code[12];
        const size_t size = encode_memory_move(code, move, reg.id(), mem.baseId(),
                                               mem.hasIndex() ? static_cast<int>(mem.indexId()) : -1, mem.offsetLo32());
        a_.put(code, size);
        return;
    }
    switch (move) {
    case MemoryMove::load32: a_.mov(reg.r32(), mem); break;
    case MemoryMove::load64: a_.mov(reg.r64(), mem); break;
    case MemoryMove::store32: a_.mov(mem, reg.r32()); break;
    case MemoryMove::store64: a_.mov(mem, reg.r64()); break;
    case MemoryMove::load_sext32: a_.movsxd(reg.r64(), mem); break;
    case MemoryMove::load_zext8:
    case MemoryMove::load_zext16: a_.movzx(reg.r32(), mem); break;
    case MemoryMove::load_sext8:
    case MemoryMove::load_sext16: a_.movsx(reg.r64(), mem); break;
    case MemoryMove::address32: a_.lea(reg.r32(), mem); break;
    }
}

namespace {

// The memory operands the hand encodings cover: [base + index + disp] with 64-bit registers, the
// index other than rsp, no segment and no scale.
bool hand_encoded_memory(const x86::Mem& mem) {
    return mem.baseType() == asmjit::RegType::kX86_Gpq && mem.baseId() < 16 && !mem.hasSegment() && !mem.hasShift() &&
           (!mem.hasIndex() ||
            (mem.indexType() == asmjit::RegType::kX86_Gpq && mem.indexId() < 16 && mem.indexId() != x86::Gp::kIdSp));
}

int hand_memory_index(const x86::Mem& mem) { return mem.hasIndex() ? static_cast<int>(mem.indexId()) : -1; }

} // namespace

void LiveEmitter::emit_store_immediate(const x86::Mem& mem, int32_t imm) {
    if ((mem.size() == 4 || mem.size() == 8) && hand_encoded_memory(mem)) {
        uint8_t code[16];
        a_.put(code, encode_store_immediate(code, mem.baseId(), hand_memory_index(mem), mem.offsetLo32(), imm,
                                            mem.size() == 8));
        return;
    }
    a_.mov(mem, imm);
}

void LiveEmitter::emit_register_memory(asmjit::InstId inst, const x86::Gp& reg, const x86::Mem& mem) {
    RegisterOp op = RegisterOp::add;
    bool covered = reg.id() < 16 && (reg.size() == 4 || reg.size() == 8) && hand_encoded_memory(mem);
    switch (inst) {
    case x86::Inst::kIdAdd: op = RegisterOp::add; break;
    case x86::Inst::kIdOr: op = RegisterOp::or_; break;
    case x86::Inst::kIdAnd: op = RegisterOp::and_; break;
    case x86::Inst::kIdSub: op = RegisterOp::sub; break;
    case x86::Inst::kIdXor: op = RegisterOp::xor_; break;
    case x86::Inst::kIdCmp: op = RegisterOp::cmp; break;
    default: covered = false; break;
    }
    if (covered) {
        uint8_t code[12];
        a_.put(code, encode_register_memory(code, op, reg.id(), mem.baseId(), hand_memory_index(mem), mem.offsetLo32(),
                                            reg.size() == 8));
        return;
    }
    a_.emit(inst, reg, mem);
}

void LiveEmitter::emit_unary(UnaryRegisterOp op, const x86::Gp& reg) {
    if (reg.id() < 16 && (reg.size() == 4 || reg.size() == 8)) {
        uint8_t code[4];
        a_.put(code, encode_unary_register(code, op, reg.id(), reg.size() == 8));
        return;
    }
    op == UnaryRegisterOp::neg ? a_.neg(reg) : a_.not_(reg);
}

void LiveEmitter::emit_sign_extend(const x86::Gp& dst, const x86::Gp& src) {
    if (dst.id() < 16 && src.id() < 16) {
        uint8_t code[4];
        a_.put(code, encode_sign_extend(code, dst.id(), src.id()));
        return;
    }
    a_.movsxd(dst.r64(), src.r32());
}

void LiveEmitter::emit_set(x86::CondCode condition, const x86::Gp& reg) {
    if (reg.id() >= 16) {
        a_.set(condition, reg.r8());
        return;
    }
    uint8_t code[4];
    a_.put(code, encode_set(code, static_cast<unsigned>(condition), reg.id()));
}

void LiveEmitter::put_encoded(uint32_t key, const x86::Gp& dst, const x86::Gp& src, const x86::Gp* index) {
    if (pair_codes_.empty()) {
        pair_codes_.resize(pair_code_count);
    }
    size_t slot = (key * 0x9E3779B1u) >> 20;
    for (size_t probes = 0; probes < 8; probes++, slot = (slot + 1) & (pair_code_count - 1)) {
        EncodedPair& entry = pair_codes_[slot];
        if (entry.key == key) {
            a_.put(entry.code.bytes, entry.code.size);
            return;
        }
        if (entry.key == 0) {
            move_assembler_.setOffset(0);
            const asmjit::Error error = index != nullptr ? move_assembler_.lea(dst, x86::ptr(src, *index))
                                                         : move_assembler_.emit((key >> 12) & 0x3FFFFu, dst, src);
            // An error is the generator's own assembler's to report, below.
            if (error != asmjit::kErrorOk || move_assembler_.offset() == 0 ||
                move_assembler_.offset() > sizeof entry.code.bytes) {
                break;
            }
            entry.key = key;
            entry.code.size = static_cast<uint8_t>(move_assembler_.offset());
            std::memcpy(entry.code.bytes, move_holder_.textSection()->data(), entry.code.size);
            a_.put(entry.code.bytes, entry.code.size);
            return;
        }
    }
    if (index != nullptr) {
        a_.lea(dst, x86::ptr(src, *index));
    } else {
        a_.emit((key >> 12) & 0x3FFFFu, dst, src);
    }
}

void LiveEmitter::prepare_frame_moves() {
    FrameMoveKey key;
    key.held_gpr = held_mask_;
    key.held_fpr = held_fpr_mask_;
    key.written = plan_.written_gpr & held_mask_;
    key.narrow = plan_.narrow_fpr & held_fpr_mask_;
    // Every place, held or not: a copy, where keeping the held ones alone would take a loop. The
    // key then tells apart plans that differ only where nothing is held, which costs a second
    // entry at most.
    static_assert(sizeof key.gpr == sizeof plan_.gpr && sizeof key.fpr == sizeof plan_.fpr);
    std::memcpy(key.gpr, plan_.gpr, sizeof key.gpr);
    std::memcpy(key.fpr, plan_.fpr, sizeof key.fpr);
    if (frame_moves_.empty()) {
        frame_moves_.resize(frame_move_slots);
    }
    uint64_t hash = (uint64_t{key.held_gpr} << 32 | key.written) * 0x9E3779B97F4A7C15u;
    hash ^= (uint64_t{key.held_fpr} << 32 | key.narrow) * 0xC2B2AE3D27D4EB4Fu;
    for (size_t i = 0; i < sizeof key.gpr; i += 8) {
        uint64_t gpr_part = 0;
        uint64_t fpr_part = 0;
        std::memcpy(&gpr_part, key.gpr + i, 8);
        std::memcpy(&fpr_part, key.fpr + i, 8);
        hash = (hash ^ gpr_part ^ (fpr_part << 1)) * 0x9E3779B97F4A7C15u;
    }
    // Two places a key may sit in: the slot of its hash and the other of its pair, so that two
    // shapes whose hashes meet, met in turn, keep both their entries.
    const size_t slot = (hash >> 58) & (frame_move_slots - 1);
    FrameMoves* found = &frame_moves_[slot];
    bool known = found->made && found->key.same(key);
    if (!known) {
        FrameMoves& other = frame_moves_[slot ^ 1];
        known = other.made && other.key.same(key);
        // Made where it is not found: in the free place, else in the other.
        if (known || found->made) {
            found = &other;
        }
    }
    FrameMoves& entry = *found;
    reload_code_ = &entry.reload;
    store_code_ = &entry.store;
    frame_codes_ = &entry;
    if (known) {
        std::memcpy(guest_of_host_, entry.guest_of_host, sizeof guest_of_host_);
        narrow_xmm_ = entry.narrow_xmm;
        return;
    }
    entry.made = true;
    entry.key = key;
    entry.reload.size = 0;
    entry.store.size = 0;
    std::fill(std::begin(entry.guest_of_host), std::end(entry.guest_of_host), int8_t{0});
    entry.narrow_xmm = 0;
    for (uint32_t pending = held_fpr_mask_ & plan_.narrow_fpr; pending != 0; pending &= pending - 1) {
        entry.narrow_xmm |= 1u << held_xmm(plan_.fpr[__builtin_ctz(pending)]).id();
    }
    std::memset(entry.extend, 0, sizeof entry.extend);
    std::memset(entry.host, 0, sizeof entry.host);
    for (uint32_t pending = held_mask_; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const unsigned id = held_gpr(plan_.gpr[n]).id();
        entry.guest_of_host[id] = static_cast<int8_t>(n);
        entry.host[n] = static_cast<uint8_t>(id);
        encode_sign_extend(entry.extend[n], id, id);
    }
    std::memcpy(guest_of_host_, entry.guest_of_host, sizeof guest_of_host_);
    narrow_xmm_ = entry.narrow_xmm;
    // In register order, over the held registers alone.
    for (uint32_t pending = held_mask_; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const uint32_t host = held_gpr(plan_.gpr[n]).id();
        append_move(entry.reload, Move::load, host, n);
        // A register the function never writes still holds what the context does.
        if (((plan_.written_gpr >> n) & 1u) != 0) {
            append_move(entry.store, Move::store, host, n);
        }
    }
    for (uint32_t pending = held_fpr_mask_; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const uint32_t host = held_xmm(plan_.fpr[n]).id();
        const bool narrow = ((plan_.narrow_fpr >> n) & 1u) != 0;
        append_move(entry.reload, narrow ? Move::load_single : Move::load_double, host, n);
        append_move(entry.store, narrow ? Move::store_single : Move::store_double, host, n);
    }
}

void LiveEmitter::write_back_held() {
    // Bare words are sign-extended first: the context holds whole values.
    const uint32_t bare = dirty_ & plan_.written_gpr;
    if (bare == 0) {
        a_.put(store_code_->bytes, store_code_->size);
        return;
    }
    write_back_code_.size = 0;
    for (uint32_t pending = bare; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        append_move(write_back_code_, Move::extend, held_gpr(plan_.gpr[n]).id(), 0);
    }
    dirty_ &= ~bare;
    zext_ &= ~bare;
    std::memcpy(write_back_code_.bytes + write_back_code_.size, store_code_->bytes, store_code_->size);
    write_back_code_.size += store_code_->size;
    a_.put(write_back_code_.bytes, write_back_code_.size);
}

void LiveEmitter::reload_held() {
    a_.put(reload_code_->bytes, reload_code_->size);
    nonnegative_ = 0;
    dirty_ = 0;
    zext_ = 0;
}

void LiveEmitter::encode_frame_code() {
    asmjit::CodeHolder prologue;
    prologue.init(asmjit::Environment::host());
    x86::Assembler p(&prologue);
    for (int i = 0; i < frame_saved_count; i++) {
        p.push(saved_registers[i]);
        push_ends_[i] = static_cast<uint32_t>(p.offset());
    }
    p.sub(x86::rsp, frame_reserved);
    push_ends_[frame_saved_count] = static_cast<uint32_t>(p.offset());
    p.lea(x86::rbx, x86::ptr(x86::rdi, -game_base_bias));
    p.mov(x86::rbp, x86::rsi);
    prologue_code_.assign(prologue.textSection()->data(), prologue.textSection()->data() + p.offset());

    asmjit::CodeHolder epilogue;
    epilogue.init(asmjit::Environment::host());
    x86::Assembler e(&epilogue);
    e.add(x86::rsp, frame_reserved);
    pop_ends_[0] = static_cast<uint32_t>(e.offset());
    for (int i = frame_saved_count - 1; i >= 0; i--) {
        e.pop(saved_registers[i]);
        pop_ends_[frame_saved_count - i] = static_cast<uint32_t>(e.offset());
    }
    e.ret();
    epilogue_code_.assign(epilogue.textSection()->data(), epilogue.textSection()->data() + e.offset());

    for (size_t length = 1; length < 16; length++) {
        asmjit::CodeHolder padding;
        padding.init(asmjit::Environment::host());
        x86::Assembler pad(&padding);
        for (size_t i = length; i < 16; i++) {
            pad.int3();
        }
        pad.align(asmjit::AlignMode::kCode, 16);
        if (pad.offset() != 16) {
            fail();
            return;
        }
        std::memcpy(function_padding_[length], padding.textSection()->data() + (16 - length), length);
    }
}

void LiveEmitter::set_plan(uint64_t function_index, const RegisterPlan& plan) {
    next_plan_.emplace(function_index, plan);
}

bool LiveEmitter::instruction_label(uint32_t address, LabelRef& found) {
    const uint32_t offset = address - plan_.address;
    if (offset % 4 != 0 || offset / 4 >= address_label_count_) {
        return false;
    }
    const uint32_t index = offset / 4;
    AddressLabel& entry = address_labels_[index];
    if (entry.label == UINT32_MAX) {
        entry.label = new_label();
        entry.allowed = word_places_ != nullptr && index < word_places_->size() ? (*word_places_)[index] : 0;
        used_address_labels_.push_back(index);
    }
    found = {entry.label, entry.allowed};
    return true;
}

void LiveEmitter::make_address_labels(std::span<const uint32_t> addresses) {
    const size_t count = address_label_count_;
    local_labels_.reserve(local_labels_.size() + addresses.size());
    for (const uint32_t address : addresses) {
        const uint32_t offset = address - plan_.address;
        if (offset % 4 != 0 || offset / 4 >= count) {
            continue;
        }
        const uint32_t index = offset / 4;
        AddressLabel& entry = address_labels_[index];
        if (entry.label != UINT32_MAX) {
            continue;
        }
        entry.label = static_cast<uint32_t>(local_labels_.size());
        local_labels_.emplace_back();
        entry.allowed = word_places_ != nullptr && index < word_places_->size() ? (*word_places_)[index] : 0;
        used_address_labels_.push_back(index);
    }
}

LiveEmitter::LabelRef LiveEmitter::new_address_label(uint32_t address) {
    LabelRef found;
    return instruction_label(address, found) ? found : named_label(LabelName::address(address).view());
}

LiveEmitter::LabelRef LiveEmitter::named_label(std::string_view name) {
    // "L_" and eight hexadecimal digits, an instruction of the function: found by its index.
    if (name.size() == 10 && name[0] == 'L' && name[1] == '_' && address_label_count_ != 0) {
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
    if (2 * (label_count_ + 1) > label_table_.size()) {
        // Kept at most half full; grown, every label's place found again.
        label_table_.assign(std::max<size_t>(64, 2 * label_table_.size()), -1);
        for (size_t i = 0; i < label_count_; i++) {
            size_t slot = std::hash<std::string_view>{}(labels_[i].name) & (label_table_.size() - 1);
            while (label_table_[slot] >= 0) {
                slot = (slot + 1) & (label_table_.size() - 1);
            }
            label_table_[slot] = static_cast<int32_t>(i);
            labels_[i].slot = static_cast<uint32_t>(slot);
        }
    }
    size_t slot = std::hash<std::string_view>{}(name) & (label_table_.size() - 1);
    while (label_table_[slot] >= 0) {
        NamedLabel& entry = labels_[static_cast<size_t>(label_table_[slot])];
        if (entry.name == name) {
            return {entry.label, entry.allowed};
        }
        slot = (slot + 1) & (label_table_.size() - 1);
    }
    if (label_count_ == labels_.size()) {
        labels_.emplace_back();
    }
    NamedLabel& entry = labels_[label_count_];
    entry.name.assign(name);
    entry.label = new_label();
    entry.slot = static_cast<uint32_t>(slot);
    entry.allowed = allowed_at(name);
    label_table_[slot] = static_cast<int32_t>(label_count_++);
    return {entry.label, entry.allowed};
}

void LiveEmitter::forget_labels() {
    for (size_t i = 0; i < label_count_; i++) {
        label_table_[labels_[i].slot] = -1;
    }
    label_count_ = 0;
    for (const uint32_t index : used_address_labels_) {
        address_labels_[index] = AddressLabel{};
    }
    used_address_labels_.clear();
    local_labels_.clear();
    fixups_.clear();
    table_entries_.clear();
    last_jump_.reset();
}

uint32_t LiveEmitter::new_label() {
    local_labels_.emplace_back();
    return static_cast<uint32_t>(local_labels_.size() - 1);
}

void LiveEmitter::patch_displacement(uint32_t field, int64_t target) {
    const int32_t displacement = static_cast<int32_t>(target - (int64_t{field} + 4));
    std::memcpy(memory_.data() + field, &displacement, sizeof displacement);
}

void LiveEmitter::emit_jump(int condition, uint32_t label) {
    LocalLabel& target = local_labels_[label];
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
        last_jump_ = LastJump{start, a_.offset(), label, false};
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
    fixups_.push_back({static_cast<uint32_t>(a_.offset() - 4), target.first_fixup});
    target.first_fixup = static_cast<int32_t>(fixups_.size() - 1);
    last_jump_ = LastJump{start, a_.offset(), label, true};
}

void LiveEmitter::rewind_to(size_t offset) {
    // Whatever lay past it is dropped, so that the assembler comes back here after visiting
    // another section.
    a_.setOffset(offset);
    code_.textSection()->buffer()._size = offset;
}

void LiveEmitter::bind_label(uint32_t label) {
    LocalLabel& target = local_labels_[label];
    if (target.offset >= 0) {
        return; // a second definition leaves the first in force
    }
    // A jump to right here is taken back: it is always the newest in the label's chain.
    if (last_jump_ && last_jump_->label == label && last_jump_->forward && last_jump_->end == a_.offset()) {
        target.first_fixup = fixups_[static_cast<size_t>(target.first_fixup)].next;
        rewind_to(last_jump_->start);
    }
    last_jump_.reset();
    target.offset = static_cast<int64_t>(a_.offset());
    for (int32_t f = target.first_fixup; f >= 0; f = fixups_[static_cast<size_t>(f)].next) {
        patch_displacement(fixups_[static_cast<size_t>(f)].field, target.offset);
    }
    target.first_fixup = -1;
}

void LiveEmitter::gen_begin_function(std::string_view name, uint64_t function_index) {
    if (in_function_ || function_index >= function_offsets_.size() || begun_[function_index]) {
        fail();
        return;
    }
    in_function_ = true;
    function_name_ = name;
    function_index_ = function_index;
    begun_[function_index] = 1;
    frame_ = FunctionFrame{};
    forget_labels();
    epilogue_label_ = new_label();

    const bool planned = next_plan_ && next_plan_->first == function_index;
    plan_ = planned ? next_plan_->second : RegisterPlan{};
    next_plan_.reset();
    held_mask_ = plan_.held_gpr_mask & ~1u;
    held_fpr_mask_ = plan_.held_fpr_mask;
    word_places_ = planned ? &plan_scratch_.words.allowed : nullptr;
    // Never shrunk: every entry past the used ones stays unmade (see forget_labels).
    address_label_count_ = planned ? plan_.instruction_count : 0;
    if (address_labels_.size() < address_label_count_) {
        address_labels_.resize(address_label_count_);
    }
    prepare_frame_moves();
    dirty_ = 0;
    zext_ = 0;
    extended_ = 1;
    // A function begun without a plan has no known length: room for a long one.
    if (!make_room(code_per_function +
                   code_per_instruction *
                       (plan_.instruction_count != 0 ? size_t{plan_.instruction_count} : size_t{512}))) {
        return;
    }
    nonnegative_ = 0;
    flags_.reset();

    const size_t padding = (0 - a_.offset()) & 15;
    if (padding != 0) {
        a_.put(function_padding_[padding], padding);
    }
    const size_t start = a_.offset();
    frame_.entry = static_cast<uint32_t>(start);
    function_offsets_[function_index] = static_cast<int64_t>(start);
    a_.put(prologue_code_.data(), prologue_code_.size());
    if (auto hook = setup_.entry_hooks.find(function_index); hook != setup_.entry_hooks.end()) {
        run_hook(hook->second);
    }
    reload_held();
}

void LiveEmitter::gen_end_function() {
    if (!in_function_) {
        fail();
        return;
    }
    // Code that runs off the end of the function returns, as translated code does (the
    // registers need no writing back where nothing runs off the end).
    if (!unreachable()) {
        write_back_held();
    }
    bind_label(epilogue_label_);
    const size_t start = a_.offset();
    frame_.epilogue = static_cast<uint32_t>(start - frame_.entry);
    a_.put(epilogue_code_.data(), epilogue_code_.size());
    frame_.end = static_cast<uint32_t>(a_.offset() - frame_.entry);

    // A goto or table entry whose label never came, or a branch never closed.
    for (size_t i = 0; i < label_count_; i++) {
        if (local_labels_[labels_[i].label].offset < 0) {
            fail();
        }
    }
    // Each address label is made unmade again here, as forget_labels below would.
    for (const uint32_t index : used_address_labels_) {
        if (local_labels_[address_labels_[index].label].offset < 0) {
            fail();
        }
        address_labels_[index] = AddressLabel{};
    }
    used_address_labels_.clear();
    if (pending_branch_) {
        fail();
        pending_branch_.reset();
    }
    // The function's table entries are absolute addresses: the block's place is known.
    const uint64_t base = reinterpret_cast<uint64_t>(memory_.data());
    for (const TableEntry& entry : table_entries_) {
        const int64_t offset = local_labels_[entry.label].offset;
        if (offset >= 0) {
            const uint64_t address = base + static_cast<uint64_t>(offset);
            std::memcpy(rodata_->buffer().data() + entry.rodata_offset, &address, sizeof address);
        }
    }
    frames_.push_back(frame_);
    forget_labels();
    after_jump_.reset();
    in_function_ = false;
}

void LiveEmitter::gen_return(uint64_t function_index) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    if (auto hook = setup_.return_hooks.find(function_index); hook != setup_.return_hooks.end()) {
        run_hook(hook->second);
    }
    jump(epilogue_label_);
    mark_unreachable();
}

void LiveEmitter::gen_goto_label(std::string_view name) { goto_label(named_label(name)); }

void LiveEmitter::gen_goto_address_label(uint32_t address) { goto_label(address_label(address)); }

void LiveEmitter::goto_label(LabelRef entry) {
    const uint32_t label = entry.label;
    const uint32_t allowed = entry.allowed;
    if (unreachable()) {
        return;
    }
    // A register conform_label would leave as a bare word must be a sign-extended word for the
    // branch to become one conditional jump: the path that falls through gets the bare word too.
    const uint32_t widened = allowed & plan_.address_gpr & held_mask_ & ~zext_ & ~extended_;
    if (pending_branch_ && !pending_branch_->dead && last_jump_ && last_jump_->label == pending_branch_->skip &&
        last_jump_->end == a_.offset() && pending_branch_->jump_end == a_.offset() && widened == 0) {
        // The branch body is this goto alone: one jump, taken when the comparison holds, in place
        // of the jump around the body. What the label needs sign-extended is, on both paths
        // (the flags survive movsxd).
        LocalLabel& skip = local_labels_[pending_branch_->skip];
        skip.first_fixup = fixups_[static_cast<size_t>(skip.first_fixup)].next;
        rewind_to(last_jump_->start);
        last_jump_.reset();
        conform_label(allowed);
        jump_if(x86::negateCond(pending_branch_->skip_condition), label);
        pending_branch_->jump_end = 0;
        pending_branch_->fused = true;
        return;
    }
    conform_label(allowed);
    jump(label);
    mark_unreachable();
}

void LiveEmitter::gen_define_label(std::string_view name) { define_label(named_label(name)); }

void LiveEmitter::gen_define_address_label(uint32_t address) { define_label(address_label(address)); }

void LiveEmitter::define_label(LabelRef entry) {
    const uint32_t label = entry.label;
    const uint32_t allowed = entry.allowed;
    if (!unreachable()) {
        conform_label(allowed);
    }
    bind_label(label);
    // Other paths join here.
    enter_label(allowed);
    nonnegative_ = 0;
    flags_.reset();
    after_jump_.reset();
}

[[gnu::always_inline]] inline bool LiveEmitter::branch_operands(const BranchSpec& op, const InstructionFields& fields,
                                                                Operand& a, Operand& b) const {
    // An unsigned compare comes from a set-on-less-than translated with its branch.
    const UnaryKind first = op.conversions[0];
    if ((first != UnaryKind::copy && first != UnaryKind::signed_doubleword &&
         first != UnaryKind::unsigned_doubleword) ||
        op.conversions[1] != UnaryKind::copy || is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        fields.reloc_type != 0) {
        return false;
    }
    switch (op.comparison) {
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal: break;
    default: return false;
    }
    a = map_operand(op.sources[0], fields);
    b = map_operand(op.sources[1], fields);
    return a.supported() && b.supported();
}

[[gnu::always_inline]] inline x86::CondCode LiveEmitter::emit_branch_compare(const BranchSpec& op,
                                                                             const InstructionFields& fields,
                                                                             const Operand& a, const Operand& b) {
    const bool signed_compare = op.conversions[0] == UnaryKind::signed_doubleword;
    x86::CondCode skip = branch_skip_condition(op.comparison, signed_compare);
    const bool against_zero = b.kind == Operand::Kind::immediate && b.imm == 0;
    const bool equality = op.comparison == BinaryKind::equal || op.comparison == BinaryKind::not_equal;
    const int guest = op.sources[0] == OperandKind::rs   ? fields.rs & 31
                      : op.sources[0] == OperandKind::rt ? fields.rt & 31
                                                         : 0;
    // Sign-extended words compare like their low words.
    const bool words = known_word(a, op.sources[0], fields) && known_word(b, op.sources[1], fields);
    if (against_zero && equality && guest != 0 && flags_ && flags_->guest == guest && flags_->offset == a_.offset()) {
        // The register was just set from these flags: bne jumps where they say so.
        skip = op.comparison == BinaryKind::not_equal ? x86::negateCond(flags_->condition) : flags_->condition;
    } else if (a.kind == Operand::Kind::reg && against_zero) {
        if (words) {
            emit_pair(RegisterOp::test, a.id, a.id, false);
        } else {
            clean_host(a.reg());
            emit_pair(RegisterOp::test, a.id, a.id, true);
        }
    } else if (a.kind == Operand::Kind::reg && words) {
        switch (b.kind) {
        case Operand::Kind::immediate:
            emit_immediate(x86::Inst::kIdCmp, a.reg().r32(), static_cast<int32_t>(b.imm));
            break;
        case Operand::Kind::memory: emit_register_memory(x86::Inst::kIdCmp, a.reg().r32(), b.dword()); break;
        default: emit_pair(RegisterOp::cmp, a.id, b.id, false); break;
        }
    } else if (a.kind == Operand::Kind::reg) {
        emit_op64(x86::Inst::kIdCmp, a.reg(), b);
    } else if (a.kind == Operand::Kind::memory && b.kind == Operand::Kind::immediate) {
        words ? a_.cmp(a.dword(), static_cast<int32_t>(b.imm)) : a_.cmp(a.qword(), static_cast<int32_t>(b.imm));
    } else if (words) {
        load32(x86::eax, a);
        switch (b.kind) {
        case Operand::Kind::immediate: emit_immediate(x86::Inst::kIdCmp, x86::eax, static_cast<int32_t>(b.imm)); break;
        case Operand::Kind::memory: emit_register_memory(x86::Inst::kIdCmp, x86::eax, b.dword()); break;
        default: emit_rr(x86::Inst::kIdCmp, x86::eax, b.reg().r32()); break;
        }
    } else {
        load64(x86::rax, a);
        emit_op64(x86::Inst::kIdCmp, x86::rax, b);
    }
    return skip;
}

void LiveEmitter::gen_open_branch(const BranchSpec& op, const InstructionFields& fields) {
    if (unreachable() && !pending_branch_) {
        pending_branch_ = PendingBranch{0, x86::CondCode::kE, 0, true};
        return;
    }
    Operand a;
    Operand b;
    if (pending_branch_ || !branch_operands(op, fields, a, b)) {
        fail();
        return;
    }
    const x86::CondCode skip = emit_branch_compare(op, fields, a, b);
    const uint32_t label = new_label();
    jump_if(skip, label);
    pending_branch_ = PendingBranch{label, skip, a_.offset(), false, false, dirty_, extended_, zext_};
}

bool LiveEmitter::emit_fused_branch(const BranchSpec& op, const InstructionFields& fields, uint32_t target) {
    // A held register against another, zero or an immediate, straight from the fields.
    const UnaryKind first = op.conversions[0];
    const OperandKind second = op.sources[1];
    x86::CondCode skip = x86::CondCode::kE;
    if (!pending_branch_ && !unreachable() && a_.has_room(direct_code_room) && fields.reloc_type == 0 &&
        op.sources[0] == OperandKind::rs &&
        (second == OperandKind::rt || second == OperandKind::zero || second == OperandKind::imm_s16) &&
        (first == UnaryKind::copy || first == UnaryKind::signed_doubleword ||
         first == UnaryKind::unsigned_doubleword) &&
        op.conversions[1] == UnaryKind::copy &&
        (op.comparison == BinaryKind::equal || op.comparison == BinaryKind::not_equal ||
         op.comparison == BinaryKind::less || op.comparison == BinaryKind::less_equal ||
         op.comparison == BinaryKind::greater || op.comparison == BinaryKind::greater_equal) &&
        direct_branch_compare(op.comparison, first == UnaryKind::signed_doubleword, fields.rs & 31,
                              second == OperandKind::rt ? fields.rt & 31 : 0, second == OperandKind::imm_s16,
                              fields.imm16, skip)) {
        fused_branch_jump(skip, target);
        return true;
    }
    return fused_branch_general(op, fields, target);
}

[[gnu::noinline]] bool LiveEmitter::fused_branch_general(const BranchSpec& op, const InstructionFields& fields,
                                                         uint32_t target) {
    return fused_branch_inline(op, fields, target);
}

[[gnu::always_inline]] inline bool LiveEmitter::fused_branch_inline(const BranchSpec& op,
                                                                    const InstructionFields& fields, uint32_t target) {
    if (pending_branch_) {
        return false;
    }
    if (unreachable()) {
        // Nothing is emitted; the goto still makes the target's label.
        address_label(target);
        return true;
    }
    Operand a;
    Operand b;
    if (!branch_operands(op, fields, a, b)) {
        return false;
    }
    fused_branch_jump(emit_branch_compare(op, fields, a, b), target);
    return true;
}

[[gnu::always_inline]] inline void LiveEmitter::fused_branch_jump(x86::CondCode skip, uint32_t target) {
    const LabelRef entry = address_label(target);
    // As goto_label finds it: a register the label would leave a bare word must be a
    // sign-extended word for the branch to be one conditional jump.
    const uint32_t widened = entry.allowed & plan_.address_gpr & held_mask_ & ~zext_ & ~extended_;
    if (widened == 0) {
        // conform_label, its moves only where there are any.
        const uint32_t zero_extended = entry.allowed & plan_.address_gpr & held_mask_ & ~zext_;
        if ((dirty_ & ~entry.allowed) != 0 || zero_extended != 0) {
            conform_label_moves(entry.allowed, zero_extended);
        }
        jump_if(x86::negateCond(skip), entry.label);
        last_jump_.reset(); // as binding the label around the body would
    } else {
        // The jump around a body that conforms and jumps; the path around it keeps its state.
        const uint32_t dirty = dirty_;
        const uint32_t extended = extended_;
        const uint32_t zext = zext_;
        const uint32_t around = new_label();
        jump_if(skip, around);
        conform_label(entry.allowed);
        jump(entry.label);
        dirty_ = dirty;
        extended_ = extended;
        zext_ = zext;
        bind_label(around);
    }
    // The path through the branch joins the one around it.
    nonnegative_ = 0;
    flags_.reset();
    after_jump_.reset();
}

namespace {

// The branch rows emit_direct_fused_branch specialises, as the branch table has them.
constexpr BranchSpec direct_branch_spec(BinaryKind comparison, UnaryKind conversion, OperandKind second) {
    return {comparison, {conversion, UnaryKind::copy}, {OperandKind::rs, second}, false, false};
}
constexpr BranchSpec direct_branch_equal = direct_branch_spec(BinaryKind::equal, UnaryKind::copy, OperandKind::rt);
constexpr BranchSpec direct_branch_not_equal =
    direct_branch_spec(BinaryKind::not_equal, UnaryKind::copy, OperandKind::rt);
constexpr BranchSpec direct_branch_greater_equal_zero =
    direct_branch_spec(BinaryKind::greater_equal, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_greater_zero =
    direct_branch_spec(BinaryKind::greater, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_less_equal_zero =
    direct_branch_spec(BinaryKind::less_equal, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_less_zero =
    direct_branch_spec(BinaryKind::less, UnaryKind::signed_doubleword, OperandKind::zero);

bool same_branch_row(const BranchSpec& a, const BranchSpec& b) {
    return a.comparison == b.comparison && a.conversions == b.conversions && a.sources == b.sources &&
           a.link == b.link && a.likely == b.likely;
}

} // namespace

void LiveEmitter::add_branch_routines(std::array<DirectRow, instr_id_count>& table) {
    // An id gets its routine only where its row is the one the routine was made for.
    const struct {
        InstrId id;
        DirectRoutine routine;
        const BranchSpec& spec;
    } specialised[] = {
        {InstrId::beq, DirectRoutine::branch_equal, direct_branch_equal},
        {InstrId::bne, DirectRoutine::branch_not_equal, direct_branch_not_equal},
        {InstrId::bgez, DirectRoutine::branch_greater_equal_zero, direct_branch_greater_equal_zero},
        {InstrId::bgtz, DirectRoutine::branch_greater_zero, direct_branch_greater_zero},
        {InstrId::blez, DirectRoutine::branch_less_equal_zero, direct_branch_less_equal_zero},
        {InstrId::bltz, DirectRoutine::branch_less_zero, direct_branch_less_zero},
    };
    for (const auto& entry : specialised) {
        const OpRow row = op_row(entry.id);
        if (row.table == OpTableKind::branch &&
            same_branch_row(conditional_branch_table.rows()[row.row].spec, entry.spec)) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
}

[[gnu::always_inline]] inline bool LiveEmitter::direct_branch_compare(BinaryKind comparison, bool signed_compare,
                                                                      int first, int second, bool immediate,
                                                                      int32_t imm, x86::CondCode& skip) {
    if (first == 0) {
        return false;
    }
    skip = branch_skip_condition(comparison, signed_compare);
    // Sign-extended words compare like their low words.
    const bool first_word = ((extended_ >> first) & 1u) != 0;
    const int first_index = plan_.gpr[first];
    if (first_index < 0) {
        // A first register kept in the context against a register: loaded into eax (both words)
        // or rax, the second, held, sign-extended first where it is read whole.
        if (immediate || second == 0) {
            return false;
        }
        const bool words = first_word && ((extended_ >> second) & 1u) != 0;
        const int second_index = plan_.gpr[second];
        a_.advance(encode_memory_move(a_.place(), words ? MemoryMove::load32 : MemoryMove::load64, x86::Gp::kIdAx,
                                      x86::Gp::kIdBp, -1, 8 * first));
        if (!words) {
            clean(second);
        }
        uint8_t* const code = a_.place();
        a_.advance(second_index >= 0 ? encode_register_pair(code, RegisterOp::cmp, x86::Gp::kIdAx,
                                                            held_gpr(second_index).id(), !words)
                                     : encode_register_memory(code, RegisterOp::cmp, x86::Gp::kIdAx, x86::Gp::kIdBp, -1,
                                                              8 * second, !words));
        return true;
    }
    const unsigned a = held_gpr(first_index).id();
    if (immediate ? imm == 0 : second == 0) {
        const bool equality = comparison == BinaryKind::equal || comparison == BinaryKind::not_equal;
        if (equality && flags_ && flags_->guest == first && flags_->offset == a_.offset()) {
            // The register was just set from these flags: bne jumps where they say so.
            skip = comparison == BinaryKind::not_equal ? x86::negateCond(flags_->condition) : flags_->condition;
        } else if (first_word) {
            a_.advance(encode_register_pair(a_.place(), RegisterOp::test, a, a, false));
        } else {
            clean(first);
            a_.advance(encode_register_pair(a_.place(), RegisterOp::test, a, a, true));
        }
        return true;
    }
    if (!first_word || (!immediate && ((extended_ >> second) & 1u) == 0)) {
        return false;
    }
    const int second_index = immediate ? -1 : plan_.gpr[second];
    uint8_t* const code = a_.place();
    a_.advance(immediate ? encode_alu_immediate(code, AluOp::cmp, a, false, imm)
               : second_index >= 0
                   ? encode_register_pair(code, RegisterOp::cmp, a, held_gpr(second_index).id(), false)
                   : encode_register_memory(code, RegisterOp::cmp, a, x86::Gp::kIdBp, -1, 8 * second, false));
    return true;
}

template <const BranchSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_fused_branch_general(const Instruction& instruction, uint32_t target) {
    return fused_branch_inline(spec, register_fields(instruction), target);
}

template <const BranchSpec& spec>
bool LiveEmitter::direct_fused_branch(const Instruction& instruction, uint32_t target) {
    static_assert(spec.sources[0] == OperandKind::rs &&
                  (spec.sources[1] == OperandKind::rt || spec.sources[1] == OperandKind::zero));
    const uint32_t word = instruction.word();
    const int second = spec.sources[1] == OperandKind::rt ? static_cast<int>((word >> 16) & 31) : 0;
    x86::CondCode skip = x86::CondCode::kE;
    if (pending_branch_ || unreachable() || !a_.has_room(direct_code_room) ||
        !direct_branch_compare(spec.comparison, spec.conversions[0] == UnaryKind::signed_doubleword,
                               static_cast<int>((word >> 21) & 31), second, false, 0, skip)) {
        return direct_fused_branch_general<spec>(instruction, target);
    }
    fused_branch_jump(skip, target);
    return true;
}

bool LiveEmitter::emit_direct_fused_branch(const Instruction& instruction, uint32_t target) {
    const auto id = static_cast<size_t>(instruction.id());
    if (id >= instr_id_count) {
        return false;
    }
    switch (direct_rows_[id].routine) {
    case DirectRoutine::branch_equal: return direct_fused_branch<direct_branch_equal>(instruction, target);
    case DirectRoutine::branch_not_equal: return direct_fused_branch<direct_branch_not_equal>(instruction, target);
    case DirectRoutine::branch_greater_equal_zero:
        return direct_fused_branch<direct_branch_greater_equal_zero>(instruction, target);
    case DirectRoutine::branch_greater_zero:
        return direct_fused_branch<direct_branch_greater_zero>(instruction, target);
    case DirectRoutine::branch_less_equal_zero:
        return direct_fused_branch<direct_branch_less_equal_zero>(instruction, target);
    case DirectRoutine::branch_less_zero: return direct_fused_branch<direct_branch_less_zero>(instruction, target);
    default: return false;
    }
}

void LiveEmitter::gen_close_branch() {
    if (!pending_branch_) {
        fail();
        return;
    }
    const PendingBranch branch = *pending_branch_;
    pending_branch_.reset();
    if (branch.dead) {
        return; // still unreachable
    }
    if (!branch.fused) {
        if (unreachable()) {
            // Only the jump around the body comes here: its state holds.
            dirty_ = branch.dirty;
            extended_ = branch.extended;
            zext_ = branch.zext;
        } else {
            // The body falls through as well: a bare word there must be a sign-extended word on
            // the other path, and one of the other path's must be one here.
            conform(branch.extended);
            if ((branch.dirty & ~extended_) != 0) {
                fail();
            }
            dirty_ |= branch.dirty;
            extended_ &= branch.extended;
            zext_ &= branch.zext;
        }
    }
    bind_label(branch.skip);
    // The path through the branch body joins the one around it.
    nonnegative_ = 0;
    flags_.reset();
    after_jump_.reset();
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
    last_jump_.reset();
    const asmjit::Label exit = a_.newLabel();
    a_.cmp(x86::eax, static_cast<int32_t>(4 * table.targets.size()));
    a_.jae(exit);
    a_.test(x86::al, 3);
    a_.jnz(exit);
    switch_exits_.push_back({exit, current_function_name(), table.jump_address, table.address});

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
        table_entries_.push_back(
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
    extended_ = 1; // the callee may leave anything anywhere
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
    extended_ = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_call_local_function(uint64_t function_index) {
    if (function_index >= function_offsets_.size()) {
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
    call_fixups_.push_back({static_cast<uint32_t>(a_.offset() - 4), function_index});
    local_calls_.push_back(function_index);
    reload_held();
    extended_ = 1; // the callee may leave anything anywhere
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
        auto [it, inserted] = import_slots_.try_emplace(symbol_index);
        if (inserted) {
            it->second.label = a_.newLabel();
            it->second.key = symbol_index;
            const std::string name =
                symbol_index < context.imports.size() ? context.imports[symbol_index].name : std::string("?");
            it->second.text = fmt::format("Call to unbound import {} ({})", symbol_index, name);
        }
        slot = it->second.label;
    } else {
        Slot entry;
        entry.label = a_.newLabel();
        entry.key = reference_symbol_key(section, target_offset);
        entry.text = fmt::format("Call to unbound game function 0x{:016X} (section {}, offset 0x{:X})", entry.key,
                                 section, target_offset);
        slot = entry.label;
        reference_slots_.push_back(std::move(entry));
    }
    a_.call(x86::qword_ptr(slot));
    reload_held();
    extended_ = 1; // the callee may leave anything anywhere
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
    extended_ = 1; // the callee may leave anything anywhere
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
    extended_ = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_break(uint32_t address) {
    if (unreachable()) {
        return;
    }
    write_back_held();
    a_.mov(x86::edi, address);
    call_host(reinterpret_cast<const void*>(setup_.do_break));
    reload_held();
    extended_ = 1; // the callee may leave anything anywhere
}

void LiveEmitter::gen_pause_self() {
    if (unreachable()) {
        return;
    }
    write_back_held();
    a_.lea(x86::rdi, x86::ptr(x86::rbx, game_base_bias));
    call_host(reinterpret_cast<const void*>(setup_.idle_loop));
    reload_held();
    extended_ = 1; // the callee may leave anything anywhere
}

} // namespace detail

LiveGenerator::LiveGenerator(uint64_t function_count, const LiveGeneratorSetup& setup)
    : emitter_(std::make_unique<detail::LiveEmitter>(function_count, setup)) {}

LiveGenerator::~LiveGenerator() = default;

bool LiveGenerator::failed() const { return emitter_->failed; }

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
                             bool flag_reference_relocs) {
    generator.plan_function(context, function_index);
    TranslateOptions options;
    options.text = text;
    options.static_functions = static_functions;
    options.flag_reference_relocs = flag_reference_relocs;
    options.fuse_delay_slots = true;
    options.fuse_compare_branches = true;
    options.decoded = generator.planned_instructions(function_index);
    detail::FunctionTranslator translator(generator, context, function_index, options, generator.emitter_.get());
    return translator.run();
}

} // namespace N64Tavric
