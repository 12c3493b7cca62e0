// The encodings the live generator copies: the moves between held registers and the context, the
// register pairs, constants and memory operands it encodes by hand or once with the assembler,
// the frame moves of each plan's shape, and the prologue and epilogue every function shares.

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

// The registers the prologue saves, in push order.
const x86::Gp saved_registers[frame_saved_count] = {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15};

// The key of a register of emit_rr: its id and its size (1, 2, 4 or 8 bytes).
uint32_t register_key(const x86::Gp& reg) {
    const uint32_t size = reg.size();
    const uint32_t size_code = size == 8 ? 3 : size == 4 ? 2 : size == 2 ? 1 : 0;
    return ((reg.id() & 15u) << 2) | size_code;
}

constexpr size_t pair_code_count = 4096;

// The memory operands the hand encodings cover: [base + index + disp] with 64-bit registers, the
// index other than rsp, no segment and no scale.
bool hand_encoded_memory(const x86::Mem& mem) {
    return mem.baseType() == asmjit::RegType::kX86_Gpq && mem.baseId() < 16 && !mem.hasSegment() && !mem.hasShift() &&
           (!mem.hasIndex() ||
            (mem.indexType() == asmjit::RegType::kX86_Gpq && mem.indexId() < 16 && mem.indexId() != x86::Gp::kIdSp));
}

int hand_memory_index(const x86::Mem& mem) { return mem.hasIndex() ? static_cast<int>(mem.indexId()) : -1; }

} // namespace

const EncodedMove& LiveEmitterCore::encode_move(Move move, uint32_t host, int n) {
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

void LiveEmitterCore::emit_rr(asmjit::InstId inst, const x86::Gp& dst, const x86::Gp& src) {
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

void LiveEmitterCore::emit_lea_sum(const x86::Gp& dst, const x86::Gp& base, const x86::Gp& index) {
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

void LiveEmitterCore::emit_constant(const x86::Gp& dst, int64_t value) {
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

void LiveEmitterCore::emit_immediate(asmjit::InstId inst, const x86::Gp& reg, int32_t imm) {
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

void LiveEmitterCore::emit_memory(MemoryMove move, const x86::Gp& reg, const x86::Mem& mem) {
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

void LiveEmitterCore::emit_store_immediate(const x86::Mem& mem, int32_t imm) {
    if ((mem.size() == 4 || mem.size() == 8) && hand_encoded_memory(mem)) {
        uint8_t code[16];
        a_.put(code, encode_store_immediate(code, mem.baseId(), hand_memory_index(mem), mem.offsetLo32(), imm,
                                            mem.size() == 8));
        return;
    }
    a_.mov(mem, imm);
}

void LiveEmitterCore::emit_register_memory(asmjit::InstId inst, const x86::Gp& reg, const x86::Mem& mem) {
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

void LiveEmitterCore::emit_unary(UnaryRegisterOp op, const x86::Gp& reg) {
    if (reg.id() < 16 && (reg.size() == 4 || reg.size() == 8)) {
        uint8_t code[4];
        a_.put(code, encode_unary_register(code, op, reg.id(), reg.size() == 8));
        return;
    }
    op == UnaryRegisterOp::neg ? a_.neg(reg) : a_.not_(reg);
}

void LiveEmitterCore::emit_sign_extend(const x86::Gp& dst, const x86::Gp& src) {
    if (dst.id() < 16 && src.id() < 16) {
        uint8_t code[4];
        a_.put(code, encode_sign_extend(code, dst.id(), src.id()));
        return;
    }
    a_.movsxd(dst.r64(), src.r32());
}

void LiveEmitterCore::emit_set(x86::CondCode condition, const x86::Gp& reg) {
    if (reg.id() >= 16) {
        a_.set(condition, reg.r8());
        return;
    }
    uint8_t code[4];
    a_.put(code, encode_set(code, static_cast<unsigned>(condition), reg.id()));
}

void LiveEmitterCore::put_encoded(uint32_t key, const x86::Gp& dst, const x86::Gp& src, const x86::Gp* index) {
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

void LiveEmitterCore::prepare_frame_moves() {
    FrameMoveKey key;
    key.held_gpr = fn_.held_mask;
    key.held_fpr = fn_.held_fpr_mask;
    key.written = fn_.plan.written_gpr & fn_.held_mask;
    key.narrow = fn_.plan.narrow_fpr & fn_.held_fpr_mask;
    // Every place, held or not: a copy, where keeping the held ones alone would take a loop. The
    // key then tells apart plans that differ only where nothing is held, which costs a second
    // entry at most.
    static_assert(sizeof key.gpr == sizeof fn_.plan.gpr && sizeof key.fpr == sizeof fn_.plan.fpr);
    std::memcpy(key.gpr, fn_.plan.gpr, sizeof key.gpr);
    std::memcpy(key.fpr, fn_.plan.fpr, sizeof key.fpr);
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
        std::memcpy(fn_.guest_of_host, entry.guest_of_host, sizeof fn_.guest_of_host);
        fn_.narrow_xmm = entry.narrow_xmm;
        return;
    }
    entry.made = true;
    entry.key = key;
    entry.reload.size = 0;
    entry.store.size = 0;
    std::fill(std::begin(entry.guest_of_host), std::end(entry.guest_of_host), int8_t{0});
    entry.narrow_xmm = 0;
    for (uint32_t pending = fn_.held_fpr_mask & fn_.plan.narrow_fpr; pending != 0; pending &= pending - 1) {
        entry.narrow_xmm |= 1u << held_xmm(fn_.plan.fpr[__builtin_ctz(pending)]).id();
    }
    std::memset(entry.extend, 0, sizeof entry.extend);
    std::memset(entry.host, 0, sizeof entry.host);
    for (uint32_t pending = fn_.held_mask; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const unsigned id = held_gpr(fn_.plan.gpr[n]).id();
        entry.guest_of_host[id] = static_cast<int8_t>(n);
        entry.host[n] = static_cast<uint8_t>(id);
        encode_sign_extend(entry.extend[n], id, id);
    }
    std::memcpy(fn_.guest_of_host, entry.guest_of_host, sizeof fn_.guest_of_host);
    fn_.narrow_xmm = entry.narrow_xmm;
    // In register order, over the held registers alone.
    for (uint32_t pending = fn_.held_mask; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const uint32_t host = held_gpr(fn_.plan.gpr[n]).id();
        append_move(entry.reload, Move::load, host, n);
        // A register the function never writes still holds what the context does.
        if (((fn_.plan.written_gpr >> n) & 1u) != 0) {
            append_move(entry.store, Move::store, host, n);
        }
    }
    for (uint32_t pending = fn_.held_fpr_mask; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const uint32_t host = held_xmm(fn_.plan.fpr[n]).id();
        const bool narrow = ((fn_.plan.narrow_fpr >> n) & 1u) != 0;
        append_move(entry.reload, narrow ? Move::load_single : Move::load_double, host, n);
        append_move(entry.store, narrow ? Move::store_single : Move::store_double, host, n);
    }
}

void LiveEmitterCore::write_back_held() {
    // Bare words are sign-extended first: the context holds whole values.
    const uint32_t bare = fn_.dirty & fn_.plan.written_gpr;
    if (bare == 0) {
        a_.put(store_code_->bytes, store_code_->size);
        return;
    }
    write_back_code_.size = 0;
    for (uint32_t pending = bare; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        append_move(write_back_code_, Move::extend, held_gpr(fn_.plan.gpr[n]).id(), 0);
    }
    fn_.dirty &= ~bare;
    fn_.zext &= ~bare;
    std::memcpy(write_back_code_.bytes + write_back_code_.size, store_code_->bytes, store_code_->size);
    write_back_code_.size += store_code_->size;
    a_.put(write_back_code_.bytes, write_back_code_.size);
}

void LiveEmitterCore::reload_held() {
    a_.put(reload_code_->bytes, reload_code_->size);
    fn_.nonnegative = 0;
    fn_.dirty = 0;
    fn_.zext = 0;
}

void LiveEmitterCore::encode_frame_code() {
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

} // namespace N64Tavric::detail
