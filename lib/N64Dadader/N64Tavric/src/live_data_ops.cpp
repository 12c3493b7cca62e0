// The live generator's data operations: operand mapping, the integer rows of the operation
// tables (with their HI16 and LO16 relocations and the unaligned loads and stores) and the
// multiply-divide unit. Rows with floating-point operands go to live_fpu_ops.cpp, except the
// loads and stores of FPRs, which share the address computation here.
//
// Operands in held host registers are used in place: a 32-bit result is formed in eax and
// sign-extended straight into its destination, a 64-bit one is computed in the destination
// itself. A shift right by at least one bit leaves a value whose zero and sign extensions agree,
// so its 32-bit result needs no extension; the generator also remembers, until the next label,
// branch end or call, which registers hold such a value, and negates those on 64 bits.

#include <climits>
#include <optional>

#include "live_emitter.h"
#include "mips_relocations.h"
#include "tavric/rdram.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

constexpr bool is_general_register(OperandKind kind) {
    return kind == OperandKind::rd || kind == OperandKind::rs || kind == OperandKind::rt;
}

constexpr bool is_float_kind(OperandKind kind) { return is_single_operand(kind) || is_double_operand(kind); }

int register_number(OperandKind kind, const InstructionFields& fields) {
    switch (kind) {
    case OperandKind::rd: return fields.rd & 31;
    case OperandKind::rs: return fields.rs & 31;
    case OperandKind::rt: return fields.rt & 31;
    default: return -1;
    }
}

// A write to r0 is dropped.
bool writes_r0(OperandKind kind, const InstructionFields& fields) {
    return is_general_register(kind) && register_number(kind, fields) == 0;
}

constexpr bool is_load(BinaryKind kind) {
    return kind >= BinaryKind::load_doubleword && kind <= BinaryKind::load_word_right;
}

constexpr bool is_float_row(BinaryKind kind) {
    return (kind >= BinaryKind::add_single && kind <= BinaryKind::div_double) ||
           (kind >= BinaryKind::equal_single && kind <= BinaryKind::less_equal_double) ||
           kind >= BinaryKind::unordered_single;
}

// A guest address's low word as a displacement that the generated code adds with 32-bit
// arithmetic.
constexpr int32_t low_word(int64_t addend) { return static_cast<int32_t>(static_cast<uint32_t>(addend)); }

// The game memory at the guest address in eax.
x86::Mem game_memory(uint32_t size) { return x86::ptr(x86::rbx, x86::rax, 0, game_displacement, size); }

// What the generated code XORs into a word's host offset to reach the halfword or the byte there.
constexpr uint32_t halfword_swizzle = tavric::rdram::halfword_offset(0);
constexpr uint32_t byte_swizzle = tavric::rdram::byte_offset(0);

} // namespace

Operand LiveEmitter::map_other_operand(OperandKind kind, const InstructionFields& fields) const {
    if (fpr_field_of(kind) != FprField::none) {
        if (kind == OperandKind::fd_high_word || kind == OperandKind::fs_high_word ||
            kind == OperandKind::ft_high_word) {
            return {};
        }
        const int n = fpr_number(kind, fields);
        if (through_odd_pointer(kind, fields)) {
            return Operand::memory(x86::rdx, 8 * n - 8);
        }
        if (plan_.fpr[n] >= 0) {
            return Operand::in_xmm(held_xmm(plan_.fpr[n]));
        }
        return Operand::memory(x86::rbp, fpr_offset + 8 * n);
    }
    switch (kind) {
    case OperandKind::imm_u16: return Operand::immediate(static_cast<uint16_t>(fields.imm16));
    case OperandKind::imm_s16: return Operand::immediate(fields.imm16);
    case OperandKind::sa: return Operand::immediate(fields.sa);
    case OperandKind::sa_plus_32: return Operand::immediate(fields.sa + 32);
    case OperandKind::fpu_condition: return Operand::in_register(x86::r12);
    case OperandKind::hi: return Operand::in_register(x86::r13);
    case OperandKind::lo: return Operand::in_register(x86::r14);
    case OperandKind::zero: return Operand::immediate(0);
    default: return {};
    }
}

void LiveEmitter::load_odd_pointer() {
    emit_memory(MemoryMove::load64, x86::rdx, x86::qword_ptr(x86::rbp, odd_single_pointer_offset));
}

void LiveEmitter::note_write(OperandKind kind, const InstructionFields& fields, bool nonnegative, bool sign_extended,
                             bool word, bool zero_extended) {
    const int n = register_number(kind, fields);
    if (n > 0) {
        note_register_write(n, nonnegative, sign_extended, word, zero_extended);
    }
}

bool LiveEmitter::known_word(const Operand& op, OperandKind kind, const InstructionFields& fields) const {
    if (op.kind == Kind::immediate) {
        return op.imm == static_cast<int32_t>(op.imm);
    }
    const int n = register_number(kind, fields);
    return n >= 0 && ((extended_ >> n) & 1u) != 0;
}

void LiveEmitter::clean(int n) {
    if (n > 0 && ((dirty_ >> n) & 1u) != 0) {
        const EncodedMove& extend = move_code(Move::extend, held_gpr(plan_.gpr[n]).id(), 0);
        a_.put(extend.bytes, extend.size);
        dirty_ &= ~(1u << n);
        zext_ &= ~(1u << n);
    }
}

void LiveEmitter::clean_host(const x86::Gp& reg) {
    if (dirty_ != 0 && reg.id() < 16) {
        clean(guest_of_host_[reg.id()]);
    }
}

void LiveEmitter::mark_written(const x86::Gp& reg, bool word) {
    if (reg.id() < 16 && guest_of_host_[reg.id()] > 0) {
        const uint32_t bit = 1u << guest_of_host_[reg.id()];
        dirty_ = word ? (dirty_ | bit) : (dirty_ & ~bit);
        zext_ &= ~bit; // until the operation says what it left
    }
}

void LiveEmitter::conform(uint32_t allowed) {
    if ((dirty_ & ~allowed) != 0) {
        conform_label_moves(allowed, 0);
    }
}

void LiveEmitter::conform_label_moves(uint32_t allowed, uint32_t widened) {
    // The sign extensions in register order, then the 32-bit moves in register order, as clean
    // and emit_rr would emit them one by one, encoded by hand (movsxd as the assembler encodes
    // it) and written at once: in place where the buffer has room for the most there can be,
    // else copied. Only held registers are dirty, and each loop visits each at most once.
    uint8_t local[2 * held_gpr_count * 3];
    const bool in_place = a_.has_room(sizeof local);
    uint8_t* const out = in_place ? a_.place() : local;
    size_t size = 0;
    // The function's encodings, made with its frame moves (prepare_frame_moves).
    const FrameMoves& codes = *frame_codes_;
    const uint32_t bare = dirty_ & ~allowed;
    for (uint32_t pending = bare; pending != 0; pending &= pending - 1) {
        std::memcpy(out + size, codes.extend[__builtin_ctz(pending)], 3);
        size += 3;
    }
    dirty_ &= ~bare;
    zext_ &= ~bare;
    for (uint32_t pending = widened; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const unsigned id = codes.host[n];
        size += encode_register_pair(out + size, RegisterOp::mov, id, id, false);
        dirty_ |= 1u << n;
        zext_ |= 1u << n;
    }
    if (in_place) {
        a_.advance(size);
    } else {
        a_.put(local, size);
    }
}

uint32_t LiveEmitter::allowed_at(std::string_view name) const {
    // "L_" and eight hexadecimal digits: the label of an instruction's address.
    if (word_places_ == nullptr || word_places_->empty() || name.size() != 10 || name[0] != 'L' || name[1] != '_') {
        return 0;
    }
    uint32_t address = 0;
    for (size_t i = 2; i < 10; i++) {
        const char c = name[i];
        address = (address << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    const uint32_t offset = address - plan_.address;
    if (offset % 4 != 0 || offset / 4 >= word_places_->size()) {
        return 0;
    }
    return (*word_places_)[offset / 4];
}

bool LiveEmitter::known_nonnegative(OperandKind kind, const InstructionFields& fields) const {
    const int n = register_number(kind, fields);
    return n == 0 || (n > 0 && (nonnegative_ >> n) & 1u);
}

void LiveEmitter::load64(const x86::Gp& dst, const Operand& src) {
    if (src.kind == Kind::reg) {
        clean_host(src.reg());
    }
    switch (src.kind) {
    case Kind::immediate:
        if (src.imm == 0) {
            emit_rr(x86::Inst::kIdXor, dst.r32(), dst.r32());
        } else {
            emit_constant(dst, src.imm);
        }
        break;
    case Kind::memory: emit_memory(MemoryMove::load64, dst, src.qword()); break;
    case Kind::reg:
        if (dst != src.reg()) {
            emit_rr(x86::Inst::kIdMov, dst, src.reg());
        }
        break;
    case Kind::xmm: a_.movq(dst, src.xmm()); break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, false);
}

void LiveEmitter::load32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        if (static_cast<uint32_t>(src.imm) == 0) {
            emit_rr(x86::Inst::kIdXor, dst.r32(), dst.r32());
        } else {
            emit_constant(dst.r32(), static_cast<uint32_t>(src.imm));
        }
        break;
    case Kind::memory: emit_memory(MemoryMove::load32, dst, src.dword()); break;
    case Kind::reg:
        dst.id() < 16 ? emit_pair(RegisterOp::mov, dst.id(), src.id, false)
                      : emit_rr(x86::Inst::kIdMov, dst.r32(), src.reg().r32());
        break;
    case Kind::xmm: a_.movd(dst.r32(), src.xmm()); break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, true);
}

void LiveEmitter::load_sext32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate: emit_constant(dst.r64(), static_cast<int32_t>(src.imm)); break;
    case Kind::memory: emit_memory(MemoryMove::load_sext32, dst, src.dword()); break;
    case Kind::reg: emit_rr(x86::Inst::kIdMovsxd, dst.r64(), src.reg().r32()); break;
    case Kind::xmm:
        a_.movd(dst.r32(), src.xmm());
        a_.movsxd(dst.r64(), dst.r32());
        break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, false);
}

void LiveEmitter::store64(const Operand& dst, const x86::Gp& src) {
    if (!dst.is_reg(src)) {
        clean_host(src);
    }
    switch (dst.kind) {
    case Kind::memory: emit_memory(MemoryMove::store64, src, dst.qword()); break;
    case Kind::reg:
        if (dst.reg() != src) {
            a_.mov(dst.reg(), src);
        }
        break;
    case Kind::xmm: a_.movq(dst.xmm(), src); break;
    default: fail(); break;
    }
    if (dst.kind == Kind::reg) {
        mark_written(dst.reg(), false);
    }
}

void LiveEmitter::store32(const Operand& dst, const x86::Gp& src) {
    switch (dst.kind) {
    case Kind::memory: emit_memory(MemoryMove::store32, src, dst.dword()); break;
    case Kind::xmm:
        if (is_narrow(dst)) {
            a_.movd(dst.xmm(), src.r32());
        } else {
            a_.movd(x86::xmm0, src.r32());
            a_.movss(dst.xmm(), x86::xmm0);
        }
        break;
    default: fail(); break;
    }
}

void LiveEmitter::store_sext32(const Operand& dst, const x86::Gp& src) {
    if (dst.kind == Kind::reg) {
        emit_sign_extend(dst.reg(), src);
        return;
    }
    emit_sign_extend(src.r64(), src);
    store64(dst, src.r64());
}

void LiveEmitter::emit_op64(asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
    clean_host(dst);
    if (src.kind == Kind::reg) {
        clean_host(src.reg());
    }
    switch (src.kind) {
    case Kind::immediate: emit_immediate(inst, dst, static_cast<int32_t>(src.imm)); break;
    case Kind::memory: emit_register_memory(inst, dst, src.qword()); break;
    case Kind::reg: emit_rr(inst, dst, src.reg()); break;
    case Kind::xmm:
    case Kind::unsupported: fail(); break;
    }
}

void LiveEmitter::binary64(asmjit::InstId inst, const Operand& d, const Operand& a, const Operand& b,
                           bool commutative) {
    if (d.kind == Kind::reg) {
        if (a.is_reg(d.reg())) {
            emit_op64(inst, d.reg(), b);
            return;
        }
        if (!b.is_reg(d.reg())) {
            load64(d.reg(), a);
            emit_op64(inst, d.reg(), b);
            return;
        }
        if (commutative) {
            emit_op64(inst, d.reg(), a);
            return;
        }
    }
    load64(x86::rax, a);
    emit_op64(inst, x86::rax, b);
    store64(d, x86::rax);
}

bool LiveEmitter::relocated_address(const InstructionFields& fields) {
    const bool external = fields.reloc_external_target == 1;
    const int32_t* table = external ? setup_.external_section_addresses : setup_.local_section_addresses;
    const size_t count = external ? setup_.external_section_count : setup_.local_section_count;
    if (table == nullptr || fields.reloc_target_section >= count) {
        fail();
        return false;
    }
    a_.mov(x86::rcx, reinterpret_cast<uint64_t>(table + fields.reloc_target_section));
    a_.mov(x86::ecx, x86::dword_ptr(x86::rcx));
    if (fields.reloc_target_offset != 0) {
        a_.add(x86::ecx, static_cast<int32_t>(fields.reloc_target_offset));
    }
    return true;
}

bool LiveEmitter::host_offset(const Operand& base, const Operand& addend, uint32_t extra) {
    // A 32-bit lea adds modulo 2^32, as the guest address does.
    const bool flags_kept = base.kind == Kind::reg && extra == 0;
    if (base.kind == Kind::reg) {
        if (addend.kind == Kind::immediate) {
            emit_memory(MemoryMove::address32, x86::eax, x86::ptr(base.reg(), low_word(addend.imm)));
        } else {
            emit_memory(MemoryMove::address32, x86::eax, x86::ptr(base.reg(), addend.reg()));
        }
    } else {
        load32(x86::eax, base);
        if (addend.kind == Kind::immediate) {
            const int32_t displacement = low_word(addend.imm);
            if (displacement != 0) {
                emit_immediate(x86::Inst::kIdAdd, x86::eax, displacement);
            }
        } else {
            emit_memory(MemoryMove::address32, x86::eax, x86::ptr(x86::rax, addend.reg()));
        }
    }
    if (extra != 0) {
        emit_immediate(x86::Inst::kIdXor, x86::eax, static_cast<int32_t>(extra));
    }
    return flags_kept;
}

x86::Mem LiveEmitter::game_word(const Operand& base, int base_register, const Operand& addend, uint32_t size,
                                bool& flags_kept) {
    // The guard below the block covers a 16-bit offset's reach.
    if (base.kind == Kind::reg && addend.kind == Kind::immediate && addend.imm >= INT16_MIN &&
        addend.imm <= INT16_MAX && base_register > 0 && ((zext_ >> base_register) & 1u) != 0) {
        flags_kept = true;
        return x86::ptr(x86::rbx, base.reg(), 0, static_cast<int32_t>(addend.imm) + game_displacement, size);
    }
    flags_kept = host_offset(base, addend, 0);
    return game_memory(size);
}

void LiveEmitter::set_constant(const Operand& dst, int64_t value) {
    if (dst.kind == Kind::reg) {
        value == 0 ? emit_pair(RegisterOp::xor_, dst.id, dst.id, false) : emit_constant(dst.reg(), value);
    } else if (value == static_cast<int32_t>(value)) {
        emit_store_immediate(dst.qword(), static_cast<int32_t>(value));
    } else {
        a_.mov(x86::rax, value);
        store64(dst, x86::rax);
    }
    if (dst.kind == Kind::reg) {
        mark_written(dst.reg(), false);
    }
}

bool LiveEmitter::fold(const BinaryOpSpec& op, const InstructionFields& fields, const Operand& d, const Operand& a,
                       const Operand& b) {
    const auto word = [](int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); };
    const auto wrap = [](uint64_t v) { return static_cast<int64_t>(v); };
    if (a.kind == Kind::immediate && b.kind == Kind::immediate) {
        const uint64_t x = static_cast<uint64_t>(a.imm);
        const uint64_t y = static_cast<uint64_t>(b.imm);
        std::optional<int64_t> value;
        switch (op.kind) {
        case BinaryKind::add_word: value = word(wrap(x + y)); break;
        case BinaryKind::subtract_word: value = word(wrap(x - y)); break;
        case BinaryKind::add_doubleword: value = wrap(x + y); break;
        case BinaryKind::subtract_doubleword: value = wrap(x - y); break;
        case BinaryKind::bit_and: value = wrap(x & y); break;
        case BinaryKind::bit_or: value = wrap(x | y); break;
        case BinaryKind::bit_xor: value = wrap(x ^ y); break;
        case BinaryKind::bit_nor: value = wrap(~(x | y)); break;
        default: return false;
        }
        set_constant(d, *value);
        note_write(op.destination, fields, *value >= 0 && *value <= INT32_MAX, *value == static_cast<int32_t>(*value));
        return true;
    }
    // A move: one source with the identity of the operation as the other.
    const bool a_zero = a.kind == Kind::immediate && a.imm == 0;
    const bool b_zero = b.kind == Kind::immediate && b.imm == 0;
    bool word_move = false;
    switch (op.kind) {
    case BinaryKind::add_word: word_move = true; break;
    case BinaryKind::add_doubleword:
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: break;
    case BinaryKind::subtract_doubleword:
        if (!b_zero) {
            return false;
        }
        break;
    default: return false;
    }
    if (!a_zero && !b_zero) {
        return false;
    }
    const Operand& source = b_zero ? a : b;
    const OperandKind source_kind = b_zero ? op.sources[0] : op.sources[1];
    if (source.kind == Kind::immediate || !is_general_register(source_kind)) {
        return false;
    }
    if (word_move) {
        if (d.kind == Kind::reg) {
            load_sext32(d.reg(), source);
        } else {
            load_sext32(x86::rax, source);
            store64(d, x86::rax);
        }
        note_write(op.destination, fields, known_nonnegative(source_kind, fields), true);
        return true;
    }
    const int from = register_number(source_kind, fields);
    const bool bare = ((dirty_ >> from) & 1u) != 0;
    if (d.kind == Kind::reg && source.kind == Kind::reg) {
        // A bare word stays one in its copy.
        if (!d.is_reg(source.reg())) {
            emit_rr(x86::Inst::kIdMov, d.reg(), source.reg());
        }
    } else if (d.kind == Kind::reg) {
        load64(d.reg(), source);
    } else if (source.kind == Kind::reg) {
        store64(d, source.reg());
    } else {
        load64(x86::rax, source);
        store64(d, x86::rax);
    }
    const bool copied = d.kind == Kind::reg && source.kind == Kind::reg;
    note_write(op.destination, fields, known_nonnegative(source_kind, fields), ((extended_ >> from) & 1u) != 0,
               bare && copied, copied && ((zext_ >> from) & 1u) != 0);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_binary_op(const BinaryOpSpec& op,
                                                                 const InstructionFields& fields) {
    if (fields.reloc_type != 0 || op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    if (destination == 0) {
        return false;
    }
    const bool move_kind =
        op.kind == BinaryKind::bit_or || op.kind == BinaryKind::add_doubleword || op.kind == BinaryKind::bit_xor;
    const bool second_register_zero =
        op.sources[1] == OperandKind::zero ||
        (is_general_register(op.sources[1]) && register_number(op.sources[1], fields) == 0);
    const bool second_immediate_zero =
        (op.sources[1] == OperandKind::imm_s16 || op.sources[1] == OperandKind::imm_u16) && fields.imm16 == 0;
    const bool add_immediate =
        op.kind == BinaryKind::add_word && op.sources[1] == OperandKind::imm_s16 && fields.imm16 != 0 && source != 0;
    if (plan_.gpr[destination] < 0 && add_immediate) {
        // An addition of an immediate into a register kept in the context (addiu sp, sp, -n), as
        // the general path makes it: the sum in eax, by lea from a held source, then stored
        // sign-extended.
        uint8_t code[12];
        if (plan_.gpr[source] >= 0) {
            a_.put(code, encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx,
                                            held_gpr(plan_.gpr[source]).id(), -1, fields.imm16));
        } else {
            a_.put(code, encode_memory_move(code, MemoryMove::load32, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * source));
            a_.put(code, encode_alu_immediate(code, AluOp::add, x86::Gp::kIdAx, false, fields.imm16));
        }
        a_.put(code, encode_sign_extend(code, x86::Gp::kIdAx, x86::Gp::kIdAx));
        a_.put(code,
               encode_memory_move(code, MemoryMove::store64, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * destination));
        note_register_write(destination, false, true, true, true);
        return true;
    }
    if (plan_.gpr[destination] < 0) {
        if (!move_kind || !(second_register_zero || second_immediate_zero) || source == 0 || plan_.gpr[source] < 0) {
            return false;
        }
        // A move of a held register into one kept in the context, as fold makes it: the source
        // sign-extended first if it is a bare word. The flags a compare left survive it.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        clean(source);
        uint8_t store[12];
        a_.put(store, encode_memory_move(store, MemoryMove::store64, held_gpr(plan_.gpr[source]).id(), x86::Gp::kIdBp,
                                         -1, 8 * destination));
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    // Encoded by hand straight from the register numbers, as emit_rr, emit_constant,
    // emit_immediate and emit_memory would encode the same instructions. The destination's state
    // is all note_register_write's: what mark_written would note first, it overwrites.
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    const bool immediate = op.sources[1] == OperandKind::imm_s16 || op.sources[1] == OperandKind::imm_u16;
    // The second source is zero: r0, or an immediate of 0.
    const bool second_zero = immediate
                                 ? fields.imm16 == 0
                                 : is_general_register(op.sources[1]) && register_number(op.sources[1], fields) == 0;
    uint8_t code[12];
    if (source == 0 && (immediate || second_zero) &&
        (op.kind == BinaryKind::add_word || op.kind == BinaryKind::bit_or)) {
        // A constant (li): folded as fold does.
        const int64_t value = op.sources[1] == OperandKind::imm_s16   ? int64_t{fields.imm16}
                              : op.sources[1] == OperandKind::imm_u16 ? int64_t{static_cast<uint16_t>(fields.imm16)}
                                                                      : 0;
        if (value == 0) {
            a_.put(code, encode_register_pair(code, RegisterOp::xor_, target, target, false));
        } else {
            emit_constant(x86::gpq(target), value);
        }
        note_register_write(destination, value >= 0, true);
        return true;
    }
    if (source == 0) {
        return false;
    }
    if (plan_.gpr[source] < 0) {
        if (add_immediate) {
            // An addition of an immediate from a register kept in the context (addiu a0, sp, n)
            // into a held one, as the general path makes it: a bare word.
            a_.put(code, encode_memory_move(code, MemoryMove::load32, target, x86::Gp::kIdBp, -1, 8 * source));
            a_.put(code, encode_alu_immediate(code, AluOp::add, target, false, fields.imm16));
            note_register_write(destination, false, true, true, true);
            return true;
        }
        if (!move_kind || !second_zero) {
            return false;
        }
        // A move of a register kept in the context into a held one, as fold makes it.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        a_.put(code, encode_memory_move(code, MemoryMove::load64, target, x86::Gp::kIdBp, -1, 8 * source));
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    const unsigned from = held_gpr(plan_.gpr[source]).id();
    if (op.kind == BinaryKind::add_word && op.sources[1] == OperandKind::imm_s16 && fields.imm16 != 0) {
        // An addition of an immediate from one held register into another.
        a_.put(code, destination == source
                         ? encode_alu_immediate(code, AluOp::add, target, false, fields.imm16)
                         : encode_memory_move(code, MemoryMove::address32, target, from, -1, fields.imm16));
        note_register_write(destination, false, true, true, true);
        return true;
    }
    if (op.kind == BinaryKind::add_word && is_general_register(op.sources[1])) {
        // A sum of two held registers (addu): lea, as the general path makes it; the flags a
        // compare left survive it.
        const int addend = register_number(op.sources[1], fields);
        if (addend == 0 || plan_.gpr[addend] < 0) {
            return false;
        }
        const bool flags_live = flags_at_end();
        a_.put(code, encode_memory_move(code, MemoryMove::address32, target, from,
                                        static_cast<int>(held_gpr(plan_.gpr[addend]).id()), 0));
        note_register_write(destination, false, true, true, true);
        keep_flags(flags_live);
        return true;
    }
    if (second_zero &&
        (op.kind == BinaryKind::bit_or || op.kind == BinaryKind::add_doubleword || op.kind == BinaryKind::bit_xor)) {
        // A move of a held register into another, as fold makes it: a bare word stays one.
        // The flags a compare left survive the move.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        if (destination != source) {
            a_.put(code, encode_register_pair(code, RegisterOp::mov, target, from, true));
        }
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0, (dirty_ & bit) != 0,
                            (zext_ & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_load(const BinaryOpSpec& op, const InstructionFields& fields) {
    // lw, lb, lbu, lh and lhu into a held register from a held base, as the general path makes them.
    if (fields.reloc_type != 0 || op.sources[0] != OperandKind::rs || op.sources[1] != OperandKind::imm_s16 ||
        op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination)) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int base = fields.rs & 31;
    if (destination == 0 || base == 0 || plan_.gpr[destination] < 0 || plan_.gpr[base] < 0) {
        return false;
    }
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    const unsigned base_id = held_gpr(plan_.gpr[base]).id();
    const int32_t offset = fields.imm16;
    uint8_t code[12];
    if (op.kind == BinaryKind::load_word) {
        // game_word: the base itself as the index when it holds its low word zero-extended, else
        // the host offset in eax by lea. Either way the flags survive.
        const bool flags_live = flags_at_end();
        if (((zext_ >> base) & 1u) != 0) {
            a_.put(code, encode_memory_move(code, MemoryMove::load_sext32, target, x86::Gp::kIdBx,
                                            static_cast<int>(base_id), offset + game_displacement));
        } else {
            a_.put(code, encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset));
            a_.put(code, encode_memory_move(code, MemoryMove::load_sext32, target, x86::Gp::kIdBx, x86::Gp::kIdAx,
                                            game_displacement));
        }
        note_register_write(destination, false, true);
        keep_flags(flags_live);
        return true;
    }
    // Bytes and halfwords: host_offset with the unit's swizzle, then the unit sign- or
    // zero-extended; the flags do not survive the swizzle.
    const bool byte = op.kind == BinaryKind::load_byte_unsigned || op.kind == BinaryKind::load_byte;
    const bool sign_extend = op.kind == BinaryKind::load_byte || op.kind == BinaryKind::load_halfword;
    const uint32_t swizzle = byte ? byte_swizzle : halfword_swizzle;
    const MemoryMove move = byte ? (sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8)
                                 : (sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16);
    a_.put(code, encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset));
    if (swizzle != 0) {
        a_.put(code, encode_alu_immediate(code, AluOp::xor_, x86::Gp::kIdAx, false, static_cast<int32_t>(swizzle)));
    }
    a_.put(code, encode_memory_move(code, move, target, x86::Gp::kIdBx, x86::Gp::kIdAx, game_displacement));
    note_register_write(destination, !sign_extend, sign_extend);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_compare(const BinaryOpSpec& op,
                                                               const InstructionFields& fields) {
    // slt, sltu, slti and sltiu of a held register and another or an immediate other than 0,
    // into a held register that is neither: the general path's compare (of the low words of
    // sign-extended words, else of the whole registers), the flag set in the destination itself
    // and the flags noted for a branch.
    const UnaryKind c0 = op.conversions[0];
    const UnaryKind c1 = op.conversions[1];
    if (fields.reloc_type != 0 || op.sources[0] != OperandKind::rs || !is_general_register(op.destination) ||
        (c0 != UnaryKind::signed_doubleword && c0 != UnaryKind::unsigned_doubleword) ||
        (c1 != UnaryKind::copy && c1 != UnaryKind::signed_doubleword && c1 != UnaryKind::unsigned_doubleword)) {
        return false;
    }
    const bool immediate = op.sources[1] == OperandKind::imm_s16;
    if (!immediate && op.sources[1] != OperandKind::rt) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int first = fields.rs & 31;
    const int second = immediate ? -1 : fields.rt & 31;
    const auto held = [&](int n) { return n > 0 && plan_.gpr[n] >= 0; };
    if (destination == 0 || plan_.gpr[destination] < 0 || !held(first) || destination == first ||
        (immediate ? fields.imm16 == 0 : !held(second) || destination == second)) {
        return false;
    }
    // Sign-extended words compare like their low words; anything else is read whole, a bare
    // word sign-extended first.
    const bool words = ((extended_ >> first) & 1u) != 0 && (immediate || ((extended_ >> second) & 1u) != 0);
    if (!words) {
        clean(first);
        if (!immediate) {
            clean(second);
        }
    }
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    const unsigned left = held_gpr(plan_.gpr[first]).id();
    uint8_t code[8];
    a_.put(code, encode_register_pair(code, RegisterOp::xor_, target, target, false));
    a_.put(code, immediate
                     ? encode_alu_immediate(code, AluOp::cmp, left, !words, fields.imm16)
                     : encode_register_pair(code, RegisterOp::cmp, left, held_gpr(plan_.gpr[second]).id(), !words));
    const x86::CondCode condition = condition_of(op.kind, c0 == UnaryKind::signed_doubleword);
    a_.put(code, encode_set(code, static_cast<unsigned>(condition), target));
    note_register_write(destination, true);
    flags_ = FlagState{destination, condition, a_.offset()};
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_shift_left(const BinaryOpSpec& op,
                                                                  const InstructionFields& fields) {
    // sll between held registers: the general path's word shift, left as a bare word.
    if (fields.reloc_type != 0 || op.sources[1] != OperandKind::sa || op.conversions[0] != UnaryKind::copy ||
        op.conversions[1] != UnaryKind::copy || !is_general_register(op.destination) ||
        !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    if (destination == 0 || source == 0 || plan_.gpr[destination] < 0 || plan_.gpr[source] < 0) {
        return false;
    }
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    uint8_t code[8];
    if (destination != source) {
        a_.put(code, encode_register_pair(code, RegisterOp::mov, target, held_gpr(plan_.gpr[source]).id(), false));
    }
    a_.put(code, encode_shift_immediate(code, ShiftOp::shl, target, false, static_cast<uint8_t>(fields.sa & 31)));
    note_register_write(destination, false, true, true, true);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_mask(const BinaryOpSpec& op, const InstructionFields& fields) {
    // srl: the word shifted right, whose zero and sign extensions agree; andi: at most 16 bits.
    // Either way a whole value from 0 to 2^31 - 1, formed by 32-bit instructions in the
    // destination itself.
    const bool shift = op.kind == BinaryKind::shift_right_logical_word && op.sources[1] == OperandKind::sa &&
                       op.conversions[0] == UnaryKind::unsigned_word;
    const bool mask =
        op.kind == BinaryKind::bit_and && op.sources[1] == OperandKind::imm_u16 && op.conversions[0] == UnaryKind::copy;
    if ((!shift && !mask) || fields.reloc_type != 0 || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    const uint32_t count = static_cast<uint32_t>(fields.sa) & 31;
    const uint16_t bits = static_cast<uint16_t>(fields.imm16);
    if (destination == 0 || source == 0 || plan_.gpr[destination] < 0 || plan_.gpr[source] < 0 ||
        (shift && count == 0) || (mask && (bits == 0 || bits == 0xFFFF))) {
        return false;
    }
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    uint8_t code[8];
    if (destination != source) {
        a_.put(code, encode_register_pair(code, RegisterOp::mov, target, held_gpr(plan_.gpr[source]).id(), false));
    }
    a_.put(code, shift ? encode_shift_immediate(code, ShiftOp::shr, target, false, static_cast<uint8_t>(count))
                       : encode_alu_immediate(code, AluOp::and_, target, false, bits));
    note_register_write(destination, true, shift);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_bitwise(const BinaryOpSpec& op,
                                                               const InstructionFields& fields) {
    if (fields.reloc_type != 0 || op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0]) ||
        !is_general_register(op.sources[1])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int first = register_number(op.sources[0], fields);
    const int second = register_number(op.sources[1], fields);
    // Both sources sign-extended words: their low words decide the result.
    const uint32_t words = (1u << first) | (1u << second);
    if (destination == 0 || first == 0 || second == 0 || plan_.gpr[destination] < 0 || plan_.gpr[first] < 0 ||
        plan_.gpr[second] < 0 || (extended_ & words) != words) {
        return false;
    }
    const RegisterOp inst = op.kind == BinaryKind::bit_and  ? RegisterOp::and_
                            : op.kind == BinaryKind::bit_or ? RegisterOp::or_
                                                            : RegisterOp::xor_;
    // Anything and a value in 0 to 2^31 - 1 stays there.
    const bool nonnegative = op.kind == BinaryKind::bit_and && (nonnegative_ & words) != 0;
    const unsigned target = held_gpr(plan_.gpr[destination]).id();
    const unsigned a = held_gpr(plan_.gpr[first]).id();
    const unsigned b = held_gpr(plan_.gpr[second]).id();
    // In place when the destination is a source (the operation commutes), else a copy of the
    // first source first.
    if (a == target) {
        emit_pair(inst, target, b, false);
    } else if (b != target) {
        emit_pair(RegisterOp::mov, target, a, false);
        emit_pair(inst, target, b, false);
    } else {
        emit_pair(inst, target, a, false);
    }
    note_register_write(destination, nonnegative, false, true, true);
    return true;
}

[[gnu::always_inline]] inline void LiveEmitter::binary_op_inline(const BinaryOpSpec& op,
                                                                 const InstructionFields& fields) {
    bool done = false;
    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::add_doubleword: done = common_binary_op(op, fields); break;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: done = common_binary_op(op, fields) || common_bitwise(op, fields); break;
    case BinaryKind::shift_left_word: done = common_shift_left(op, fields); break;
    case BinaryKind::shift_right_logical_word:
    case BinaryKind::bit_and: done = common_mask(op, fields) || common_bitwise(op, fields); break;
    case BinaryKind::less: done = common_compare(op, fields); break;
    case BinaryKind::load_word:
    case BinaryKind::load_byte:
    case BinaryKind::load_byte_unsigned:
    case BinaryKind::load_halfword:
    case BinaryKind::load_halfword_unsigned: done = common_load(op, fields); break;
    default: break;
    }
    if (!done) {
        general_binary_op(op, fields);
    }
}

void LiveEmitter::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    binary_op_inline(op, fields);
}

namespace {

// The rows emit_direct specialises, as the binary table has them.
constexpr BinaryOpSpec direct_spec(BinaryKind kind, OperandKind destination, OperandKind first, OperandKind second,
                                   UnaryKind first_conversion = UnaryKind::copy,
                                   UnaryKind second_conversion = UnaryKind::copy) {
    return {kind, destination, {first_conversion, second_conversion}, {first, second}, false, false};
}
using DirectOperand = OperandKind;
constexpr BinaryOpSpec direct_add_immediate =
    direct_spec(BinaryKind::add_word, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_add_registers =
    direct_spec(BinaryKind::add_word, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_or_registers =
    direct_spec(BinaryKind::bit_or, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_xor_registers =
    direct_spec(BinaryKind::bit_xor, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_or_immediate =
    direct_spec(BinaryKind::bit_or, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_u16);
constexpr BinaryOpSpec direct_add_doubleword_registers =
    direct_spec(BinaryKind::add_doubleword, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_shift_left =
    direct_spec(BinaryKind::shift_left_word, DirectOperand::rd, DirectOperand::rt, DirectOperand::sa);
constexpr BinaryOpSpec direct_shift_right = direct_spec(BinaryKind::shift_right_logical_word, DirectOperand::rd,
                                                        DirectOperand::rt, DirectOperand::sa, UnaryKind::unsigned_word);
constexpr BinaryOpSpec direct_and_immediate =
    direct_spec(BinaryKind::bit_and, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_u16);
constexpr BinaryOpSpec direct_and_registers =
    direct_spec(BinaryKind::bit_and, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_load_word =
    direct_spec(BinaryKind::load_word, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_load_byte =
    direct_spec(BinaryKind::load_byte, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_load_byte_unsigned =
    direct_spec(BinaryKind::load_byte_unsigned, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_load_halfword =
    direct_spec(BinaryKind::load_halfword, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_load_halfword_unsigned =
    direct_spec(BinaryKind::load_halfword_unsigned, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_less_registers =
    direct_spec(BinaryKind::less, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt, UnaryKind::signed_doubleword,
                UnaryKind::signed_doubleword);
constexpr BinaryOpSpec direct_less_registers_unsigned =
    direct_spec(BinaryKind::less, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt,
                UnaryKind::unsigned_doubleword, UnaryKind::unsigned_doubleword);
constexpr BinaryOpSpec direct_less_immediate = direct_spec(BinaryKind::less, DirectOperand::rt, DirectOperand::rs,
                                                           DirectOperand::imm_s16, UnaryKind::signed_doubleword);
constexpr BinaryOpSpec direct_less_immediate_unsigned = direct_spec(
    BinaryKind::less, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16, UnaryKind::unsigned_doubleword);
constexpr BinaryOpSpec direct_load_fpr_word_spec =
    direct_spec(BinaryKind::load_word, DirectOperand::ft_word, DirectOperand::rs, DirectOperand::imm_s16);
constexpr BinaryOpSpec direct_nor_registers =
    direct_spec(BinaryKind::bit_nor, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_subtract_registers =
    direct_spec(BinaryKind::subtract_word, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
constexpr BinaryOpSpec direct_add_single =
    direct_spec(BinaryKind::add_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);
constexpr BinaryOpSpec direct_subtract_single = direct_spec(BinaryKind::subtract_single, DirectOperand::fd_single,
                                                            DirectOperand::fs_single, DirectOperand::ft_single);
constexpr BinaryOpSpec direct_mul_single =
    direct_spec(BinaryKind::mul_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);
constexpr BinaryOpSpec direct_div_single =
    direct_spec(BinaryKind::div_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);

// The same operation, whatever the flags that ask other generators for checks.
bool same_binary_row(const BinaryOpSpec& a, const BinaryOpSpec& b) {
    return a.kind == b.kind && a.destination == b.destination && a.conversions == b.conversions &&
           a.sources == b.sources;
}

} // namespace

// Out of line, as every routine emit_direct reaches: emit_direct itself then needs no frame.
template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_binary(const Instruction& instruction) {
    // Code after an unconditional jump and before any label never runs.
    if (!unreachable()) {
        binary_op_inline(spec, register_fields(instruction));
    }
    return true;
}

std::array<LiveEmitter::DirectRow, instr_id_count> LiveEmitter::make_direct_rows() {
    std::array<DirectRow, instr_id_count> table{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const OpRow row = op_row(static_cast<InstrId>(i));
        switch (row.table) {
        case OpTableKind::binary: table[i] = {DirectRoutine::binary, row.row}; break;
        case OpTableKind::unary: table[i] = {DirectRoutine::unary, row.row}; break;
        case OpTableKind::store: table[i] = {DirectRoutine::store, row.row}; break;
        case OpTableKind::branch:
        case OpTableKind::none: break;
        }
    }
    table[static_cast<size_t>(InstrId::nop)] = {DirectRoutine::nothing, 0};
    // An id gets its specialised routine only where its row is the one the routine was made for.
    const struct {
        InstrId id;
        DirectRoutine routine;
        const BinaryOpSpec& spec;
    } specialised[] = {
        {InstrId::addiu, DirectRoutine::add_immediate, direct_add_immediate},
        {InstrId::addi, DirectRoutine::add_immediate, direct_add_immediate},
        {InstrId::addu, DirectRoutine::add_registers, direct_add_registers},
        {InstrId::add, DirectRoutine::add_registers, direct_add_registers},
        {InstrId::or_, DirectRoutine::or_registers, direct_or_registers},
        {InstrId::xor_, DirectRoutine::xor_registers, direct_xor_registers},
        {InstrId::ori, DirectRoutine::or_immediate, direct_or_immediate},
        {InstrId::daddu, DirectRoutine::add_doubleword_registers, direct_add_doubleword_registers},
        {InstrId::dadd, DirectRoutine::add_doubleword_registers, direct_add_doubleword_registers},
        {InstrId::sll, DirectRoutine::shift_left, direct_shift_left},
        {InstrId::srl, DirectRoutine::shift_right, direct_shift_right},
        {InstrId::andi, DirectRoutine::and_immediate, direct_and_immediate},
        {InstrId::and_, DirectRoutine::and_registers, direct_and_registers},
        {InstrId::lw, DirectRoutine::load_word, direct_load_word},
        {InstrId::lb, DirectRoutine::load_byte, direct_load_byte},
        {InstrId::lbu, DirectRoutine::load_byte_unsigned, direct_load_byte_unsigned},
        {InstrId::lh, DirectRoutine::load_halfword, direct_load_halfword},
        {InstrId::lhu, DirectRoutine::load_halfword_unsigned, direct_load_halfword_unsigned},
        {InstrId::slt, DirectRoutine::less_registers, direct_less_registers},
        {InstrId::sltu, DirectRoutine::less_registers_unsigned, direct_less_registers_unsigned},
        {InstrId::slti, DirectRoutine::less_immediate, direct_less_immediate},
        {InstrId::sltiu, DirectRoutine::less_immediate_unsigned, direct_less_immediate_unsigned},
        {InstrId::lwc1, DirectRoutine::load_fpr_word, direct_load_fpr_word_spec},
        {InstrId::nor, DirectRoutine::nor_registers, direct_nor_registers},
        {InstrId::subu, DirectRoutine::subtract_registers, direct_subtract_registers},
        {InstrId::negu, DirectRoutine::subtract_registers, direct_subtract_registers},
        {InstrId::add_s, DirectRoutine::add_single, direct_add_single},
        {InstrId::sub_s, DirectRoutine::subtract_single, direct_subtract_single},
        {InstrId::mul_s, DirectRoutine::mul_single, direct_mul_single},
        {InstrId::div_s, DirectRoutine::div_single, direct_div_single},
    };
    add_branch_routines(table);
    for (const auto& entry : specialised) {
        const size_t i = static_cast<size_t>(entry.id);
        const OpRow row = op_row(entry.id);
        if (row.table == OpTableKind::binary && same_binary_row(binary_op_table.rows()[row.row].spec, entry.spec)) {
            table[i] = {entry.routine, row.row};
        }
    }
    const struct {
        InstrId id;
        DirectRoutine routine;
        StoreOpSpec spec;
    } stores[] = {
        {InstrId::sw, DirectRoutine::store_word, {StoreKind::store_word, OperandKind::rt}},
        {InstrId::swc1, DirectRoutine::store_fpr_word, {StoreKind::store_fpr_word, OperandKind::ft_word}},
    };
    const struct {
        InstrId id;
        DirectRoutine routine;
        UnaryOpSpec spec;
    } unaries[] = {
        {InstrId::lui,
         DirectRoutine::load_upper,
         {UnaryKind::load_upper, OperandKind::rt, OperandKind::imm_u16, false, false}},
        {InstrId::mtc1,
         DirectRoutine::move_to_fpr_word,
         {UnaryKind::copy, OperandKind::fs_word, OperandKind::rt, false, false}},
    };
    for (const auto& entry : unaries) {
        const OpRow row = op_row(entry.id);
        const UnaryOpSpec* spec = row.table == OpTableKind::unary ? &unary_op_table.rows()[row.row].spec : nullptr;
        if (spec != nullptr && spec->kind == entry.spec.kind && spec->destination == entry.spec.destination &&
            spec->source == entry.spec.source) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
    for (const auto& entry : stores) {
        const OpRow row = op_row(entry.id);
        if (row.table == OpTableKind::store && store_op_table.rows()[row.row].spec.kind == entry.spec.kind &&
            store_op_table.rows()[row.row].spec.value == entry.spec.value) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
    return table;
}

namespace {

// The register fields of an instruction word.
constexpr int direct_word_rs(uint32_t word) { return static_cast<int>((word >> 21) & 31); }
constexpr int direct_word_rt(uint32_t word) { return static_cast<int>((word >> 16) & 31); }
constexpr int direct_word_rd(uint32_t word) { return static_cast<int>((word >> 11) & 31); }

} // namespace

bool LiveEmitter::direct_add_immediate_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int source = direct_word_rs(word);
    const int32_t imm = static_cast<int16_t>(word & 0xFFFF);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (source != 0 && imm != 0) {
        // As common_binary_op: the sum as a bare word, in eax stored sign-extended for a
        // destination kept in the context.
        if (target_index < 0) {
            if (source_index >= 0) {
                n += encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, held_gpr(source_index).id(), -1,
                                        imm);
            } else {
                n += encode_memory_move(code, MemoryMove::load32, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * source);
                n += encode_alu_immediate(code + n, AluOp::add, x86::Gp::kIdAx, false, imm);
            }
            n += encode_sign_extend(code + n, x86::Gp::kIdAx, x86::Gp::kIdAx);
            n += encode_memory_move(code + n, MemoryMove::store64, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * destination);
        } else {
            const unsigned target = held_gpr(target_index).id();
            if (source_index < 0) {
                n += encode_memory_move(code, MemoryMove::load32, target, x86::Gp::kIdBp, -1, 8 * source);
                n += encode_alu_immediate(code + n, AluOp::add, target, false, imm);
            } else if (destination == source) {
                n += encode_alu_immediate(code, AluOp::add, target, false, imm);
            } else {
                n += encode_memory_move(code, MemoryMove::address32, target, held_gpr(source_index).id(), -1, imm);
            }
        }
        a_.advance(n);
        note_register_write(destination, false, true, true, true);
        return true;
    }
    if (source == 0 && target_index < 0) {
        direct_context_constant(destination, imm);
        return true;
    }
    if (source == 0) {
        // A constant (li) into a held register, as emit_constant encodes it.
        const unsigned target = held_gpr(target_index).id();
        if (imm == 0) {
            n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        } else if (imm > 0) {
            n = encode_constant_zero_extended(code, target, static_cast<uint32_t>(imm));
        } else {
            n = encode_constant_sign_extended(code, target, imm);
        }
        a_.advance(n);
        note_register_write(destination, imm >= 0, true);
        return true;
    }
    return direct_binary<direct_add_immediate>(instruction);
}

bool LiveEmitter::direct_or_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    if (direct_word_rt(word) == 0 && source == 0) {
        // The constant 0 (move from r0), as fold sets it.
        if (target_index < 0) {
            direct_context_constant(destination, 0);
        } else {
            const unsigned target = held_gpr(target_index).id();
            a_.advance(encode_register_pair(a_.place(), RegisterOp::xor_, target, target, false));
            note_register_write(destination, true, true);
        }
        return true;
    }
    if (direct_word_rt(word) != 0) {
        return direct_bitwise_held<direct_or_registers>(instruction);
    }
    if (source == 0 || (target_index < 0 && source_index < 0)) {
        return direct_binary<direct_or_registers>(instruction);
    }
    // A move (or with r0), as common_binary_op makes it; the flags a compare left survive it.
    const bool flags_live = flags_at_end();
    const uint32_t bit = 1u << source;
    if (target_index < 0) {
        clean(source); // before the store: its own bytes come first
        a_.advance(encode_memory_move(a_.place(), MemoryMove::store64, held_gpr(source_index).id(), x86::Gp::kIdBp, -1,
                                      8 * destination));
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0);
    } else if (source_index < 0) {
        a_.advance(encode_memory_move(a_.place(), MemoryMove::load64, held_gpr(target_index).id(), x86::Gp::kIdBp, -1,
                                      8 * source));
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0);
    } else {
        // A bare word stays one in its copy.
        if (destination != source) {
            a_.advance(encode_register_pair(a_.place(), RegisterOp::mov, held_gpr(target_index).id(),
                                            held_gpr(source_index).id(), true));
        }
        note_register_write(destination, (nonnegative_ & bit) != 0, (extended_ & bit) != 0, (dirty_ & bit) != 0,
                            (zext_ & bit) != 0);
    }
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_add_registers_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    const int addend = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    const int addend_index = addend != 0 ? plan_.gpr[addend] : -1;
    if (target_index >= 0 && source != 0 && addend != 0 && (source_index >= 0) != (addend_index >= 0)) {
        // One source held, the other kept in the context: as general_binary_op makes it, the
        // word sum in the destination, a bare word (the flags are not kept).
        const unsigned target = held_gpr(target_index).id();
        uint8_t* const code = a_.place();
        size_t n = 0;
        if (source_index >= 0) {
            if (destination != source) {
                n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
            }
            n += encode_register_memory(code + n, RegisterOp::add, target, x86::Gp::kIdBp, -1, 8 * addend, false);
        } else if (destination != addend) {
            n = encode_memory_move(code, MemoryMove::load32, target, x86::Gp::kIdBp, -1, 8 * source);
            n += encode_register_pair(code + n, RegisterOp::add, target, held_gpr(addend_index).id(), false);
        } else {
            n = encode_register_memory(code, RegisterOp::add, target, x86::Gp::kIdBp, -1, 8 * source, false);
        }
        a_.advance(n);
        note_register_write(destination, false, true, true, true);
        return true;
    }
    if (target_index < 0 || source_index < 0 || addend_index < 0) {
        return direct_binary<direct_add_registers>(instruction);
    }
    // A sum of two held registers into a third: lea, as common_binary_op makes it; the flags a
    // compare left survive it.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    a_.advance(encode_memory_move(code, MemoryMove::address32, held_gpr(target_index).id(), held_gpr(source_index).id(),
                                  static_cast<int>(held_gpr(addend_index).id()), 0));
    note_register_write(destination, false, true, true, true);
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_shift_left_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    if (target_index < 0 || source_index < 0) {
        return direct_binary<direct_shift_left>(instruction);
    }
    // As common_shift_left: the word shifted in the destination, left as a bare word.
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += encode_shift_immediate(code + n, ShiftOp::shl, target, false, static_cast<uint8_t>((word >> 6) & 31));
    a_.advance(n);
    note_register_write(destination, false, true, true, true);
    return true;
}

bool LiveEmitter::direct_load_fpr_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int slot = direct_word_rt(word);
    const int base = direct_word_rs(word);
    // An odd register goes through the odd-single pointer, r0 as a base through the general path.
    if ((slot & 1) != 0 || base == 0) {
        return direct_binary<direct_load_fpr_word_spec>(instruction);
    }
    const int32_t offset = static_cast<int16_t>(word & 0xFFFF);
    // The word's place as game_word forms it: the held base itself as the index when it holds
    // its low word zero-extended, else the host offset in eax (by lea from a held base, which
    // keeps the flags).
    const bool flags_live = flags_at_end();
    const int base_index = plan_.gpr[base];
    uint8_t* const code = a_.place();
    size_t n = 0;
    int index = x86::Gp::kIdAx;
    int32_t displacement = game_displacement;
    if (base_index >= 0) {
        const unsigned base_id = held_gpr(base_index).id();
        if (((zext_ >> base) & 1u) != 0) {
            index = static_cast<int>(base_id);
            displacement = offset + game_displacement;
        } else {
            n += encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
        }
    } else {
        n += encode_memory_move(code, MemoryMove::load32, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * base);
        if (offset != 0) {
            n += encode_alu_immediate(code + n, AluOp::add, x86::Gp::kIdAx, false, offset);
        }
    }
    // Into a held slot (its upper half kept unless the function reaches it only by its low
    // word), else through ecx into the slot in the context.
    const int slot_index = plan_.fpr[slot];
    if (slot_index >= 0) {
        const unsigned xmm = held_xmm(slot_index).id();
        if (((narrow_xmm_ >> xmm) & 1u) != 0) {
            n += encode_single_load(code + n, xmm, x86::Gp::kIdBx, index, displacement);
        } else {
            n += encode_single_load(code + n, 0, x86::Gp::kIdBx, index, displacement);
            n += encode_single_register_move(code + n, xmm, 0);
        }
    } else {
        n += encode_memory_move(code + n, MemoryMove::load32, x86::Gp::kIdCx, x86::Gp::kIdBx, index, displacement);
        n += encode_memory_move(code + n, MemoryMove::store32, x86::Gp::kIdCx, x86::Gp::kIdBp, -1,
                                fpr_offset + 8 * slot);
    }
    a_.advance(n);
    if (base_index >= 0) {
        keep_flags(flags_live);
    }
    return true;
}

void LiveEmitter::direct_context_constant(int destination, int32_t value) {
    uint8_t* const code = a_.place();
    a_.advance(encode_store_immediate(code, x86::Gp::kIdBp, -1, 8 * destination, value, true));
    note_register_write(destination, value >= 0, true);
}

void LiveEmitter::set_small_constant(int n, uint16_t value) {
    // Code after an unconditional jump and before any label never runs; a write to r0 is dropped.
    if (unreachable() || n == 0) {
        return;
    }
    if (!a_.has_room(direct_code_room)) {
        InstructionFields fields;
        fields.rt = n;
        fields.imm16 = static_cast<int16_t>(value);
        gen_binary_op(binary_op_table.rows()[op_row(InstrId::ori).row].spec, fields);
        return;
    }
    // As common_binary_op makes a constant of a held register, and fold one kept in the context.
    const int target_index = plan_.gpr[n];
    if (target_index < 0) {
        direct_context_constant(n, value);
        return;
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    a_.advance(value == 0 ? encode_register_pair(code, RegisterOp::xor_, target, target, false)
                          : encode_constant_zero_extended(code, target, value));
    note_register_write(n, true, true);
}

// The held word `source` or'ed with `bits` into the held `destination` on 32 bits, inverted
// after when `invert` is set: ori and not of held sign-extended words, a bare word.
void LiveEmitter::put_held_word_or(int destination, int source, int target_index, int source_index, int32_t bits,
                                   bool invert) {
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += encode_alu_immediate(code + n, AluOp::or_, target, false, bits);
    if (invert) {
        n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, false);
    }
    a_.advance(n);
    note_register_write(destination, false, false, true, true);
}

bool LiveEmitter::direct_or_immediate_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int source = direct_word_rs(word);
    const auto bits = static_cast<int32_t>(word & 0xFFFF);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    // ori of a held sign-extended word into a held register: as general_binary_op makes it, on
    // 32 bits in the destination, a bare word.
    if (bits == 0 || target_index < 0 || source_index < 0 || ((extended_ >> source) & 1u) == 0) {
        return direct_binary<direct_or_immediate>(instruction);
    }
    put_held_word_or(destination, source, target_index, source_index, bits, false);
    return true;
}

bool LiveEmitter::direct_nor_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    const int second = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    // not: nor of a register and r0, in either order.
    if ((source == 0) == (second == 0)) {
        return direct_binary<direct_nor_registers>(instruction);
    }
    const bool source_first = source != 0;
    const int other = source_first ? source : second;
    const int target_index = plan_.gpr[destination];
    if (target_index < 0) {
        return direct_not_to_context(destination, other, source_first) ||
               direct_binary<direct_nor_registers>(instruction);
    }
    const int other_index = plan_.gpr[other];
    const uint32_t bit = 1u << other;
    // A bare word (always a sign-extended word) is read on 32 bits; a whole value on 64.
    if (other_index < 0 || (dirty_ & ~extended_ & bit) != 0) {
        return direct_binary<direct_nor_registers>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    const unsigned from = held_gpr(other_index).id();
    if ((extended_ & bit) != 0) {
        // Of a held sign-extended word, as general_binary_op makes it on 32 bits, a bare word:
        // the word or'ed with the immediate 0 (copied first, or in place), or a cleared
        // destination or'ed with the word, then the not.
        if (source_first) {
            put_held_word_or(destination, other, target_index, other_index, 0, true);
            return true;
        }
        uint8_t* const code = a_.place();
        size_t n = 0;
        if (destination != other) {
            n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
            n += encode_register_pair(code + n, RegisterOp::or_, target, from, false);
        } else {
            n = encode_alu_immediate(code, AluOp::or_, target, false, 0);
        }
        n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, false);
        a_.advance(n);
        note_register_write(destination, false, false, true, true);
        return true;
    }
    // Of a whole value, as general_binary_op makes it on 64 bits in the destination: the or with
    // 0 in place, else the copy or'ed with 0 or the cleared destination or'ed with the value,
    // then the not.
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination == other) {
        n = encode_alu_immediate(code, AluOp::or_, target, true, 0);
    } else if (source_first) {
        n = encode_register_pair(code, RegisterOp::mov, target, from, true);
        n += encode_alu_immediate(code + n, AluOp::or_, target, true, 0);
    } else {
        n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        n += encode_register_pair(code + n, RegisterOp::or_, target, from, true);
    }
    n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, true);
    a_.advance(n);
    note_register_write(destination, false);
    return true;
}

bool LiveEmitter::direct_not_to_context(int destination, int source, bool source_first) {
    const int source_index = plan_.gpr[source];
    if (source_index < 0) {
        return false;
    }
    // As general_binary_op makes it on 64 bits in rax: the held source read whole (a bare word
    // sign-extended in place just before) and or'ed with 0, whichever comes first, then the not,
    // and the store.
    const unsigned from = held_gpr(source_index).id();
    if (!source_first) {
        a_.advance(encode_register_pair(a_.place(), RegisterOp::xor_, x86::Gp::kIdAx, x86::Gp::kIdAx, false));
    }
    clean(source);
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (source_first) {
        n = encode_register_pair(code, RegisterOp::mov, x86::Gp::kIdAx, from, true);
        n += encode_alu_immediate(code + n, AluOp::or_, x86::Gp::kIdAx, true, 0);
    } else {
        n = encode_register_pair(code, RegisterOp::or_, x86::Gp::kIdAx, from, true);
    }
    n += encode_unary_register(code + n, UnaryRegisterOp::not_, x86::Gp::kIdAx, true);
    n += encode_memory_move(code + n, MemoryMove::store64, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * destination);
    a_.advance(n);
    note_register_write(destination, false, ((extended_ >> source) & 1u) != 0);
    return true;
}

bool LiveEmitter::direct_subtract_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int subtrahend = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    const int subtrahend_index = subtrahend != 0 ? plan_.gpr[subtrahend] : -1;
    // negu (subu from r0) of a held register into a held one: as general_binary_op makes it,
    // neg in place or the difference from a cleared destination, a bare word.
    if (direct_word_rs(word) != 0 || target_index < 0 || subtrahend_index < 0) {
        return direct_binary<direct_subtract_registers>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination == subtrahend) {
        n = encode_unary_register(code, UnaryRegisterOp::neg, target, false);
    } else {
        n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        n += encode_register_pair(code + n, RegisterOp::sub, target, held_gpr(subtrahend_index).id(), false);
    }
    a_.advance(n);
    note_register_write(destination, false, true, true, true);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_load_held(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int base = direct_word_rs(word);
    const int target_index = destination != 0 ? plan_.gpr[destination] : -1;
    const int base_index = base != 0 ? plan_.gpr[base] : -1;
    if (target_index < 0 || base_index < 0) {
        return direct_binary<spec>(instruction);
    }
    // As common_load makes them.
    const unsigned target = held_gpr(target_index).id();
    const unsigned base_id = held_gpr(base_index).id();
    const int32_t offset = static_cast<int16_t>(word & 0xFFFF);
    uint8_t* const code = a_.place();
    if constexpr (spec.kind == BinaryKind::load_word) {
        // The flags a compare left survive the lea and the load.
        const bool flags_live = flags_at_end();
        int index = 0;
        int32_t displacement = 0;
        size_t n = held_base_word(code, base, base_id, offset, index, displacement);
        n += encode_memory_move(code + n, MemoryMove::load_sext32, target, x86::Gp::kIdBx, index, displacement);
        a_.advance(n);
        note_register_write(destination, false, true);
        keep_flags(flags_live);
    } else {
        // The unit's host offset, its swizzle, then the unit sign- or zero-extended.
        constexpr bool byte = spec.kind == BinaryKind::load_byte_unsigned || spec.kind == BinaryKind::load_byte;
        constexpr bool sign_extend = spec.kind == BinaryKind::load_byte || spec.kind == BinaryKind::load_halfword;
        constexpr uint32_t swizzle = byte ? byte_swizzle : halfword_swizzle;
        constexpr MemoryMove move = byte ? (sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8)
                                         : (sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16);
        size_t n = encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
        if constexpr (swizzle != 0) {
            n += encode_alu_immediate(code + n, AluOp::xor_, x86::Gp::kIdAx, false, static_cast<int32_t>(swizzle));
        }
        n += encode_memory_move(code + n, move, target, x86::Gp::kIdBx, x86::Gp::kIdAx, game_displacement);
        a_.advance(n);
        note_register_write(destination, !sign_extend, sign_extend);
    }
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_bitwise_held(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int first = direct_word_rs(word);
    const int second = direct_word_rt(word);
    const int target_index = plan_.gpr[destination];
    const int first_index = plan_.gpr[first];
    const int second_index = plan_.gpr[second];
    // Both sources sign-extended words (r0 is never held), as common_bitwise makes it.
    const uint32_t words = (1u << first) | (1u << second);
    if (target_index < 0 || first_index < 0 || second_index < 0 || (extended_ & words) != words || destination == 0 ||
        first == 0 || second == 0) {
        return direct_binary<spec>(instruction);
    }
    constexpr RegisterOp inst = spec.kind == BinaryKind::bit_and  ? RegisterOp::and_
                                : spec.kind == BinaryKind::bit_or ? RegisterOp::or_
                                                                  : RegisterOp::xor_;
    const bool nonnegative = spec.kind == BinaryKind::bit_and && (nonnegative_ & words) != 0;
    const unsigned target = held_gpr(target_index).id();
    const unsigned a = held_gpr(first_index).id();
    const unsigned b = held_gpr(second_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (a == target) {
        n = encode_register_pair(code, inst, target, b, false);
    } else if (b != target) {
        n = encode_register_pair(code, RegisterOp::mov, target, a, false);
        n += encode_register_pair(code + n, inst, target, b, false);
    } else {
        n = encode_register_pair(code, inst, target, a, false);
    }
    a_.advance(n);
    note_register_write(destination, nonnegative, false, true, true);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_mask_held(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    constexpr bool shift = spec.kind == BinaryKind::shift_right_logical_word;
    const uint32_t word = instruction.word();
    const int destination = shift ? direct_word_rd(word) : direct_word_rt(word);
    const int source = shift ? direct_word_rt(word) : direct_word_rs(word);
    const uint32_t count = (word >> 6) & 31;
    const uint32_t bits = word & 0xFFFF;
    const int target_index = plan_.gpr[destination];
    const int source_index = plan_.gpr[source];
    // As common_mask makes them (r0 is never held): a value from 0 to 2^31 - 1 formed by 32-bit
    // instructions in the destination itself.
    if (target_index < 0 || source_index < 0 || destination == 0 || source == 0 ||
        (shift ? count == 0 : bits == 0 || bits == 0xFFFF)) {
        return direct_binary<spec>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += shift ? encode_shift_immediate(code + n, ShiftOp::shr, target, false, static_cast<uint8_t>(count))
               : encode_alu_immediate(code + n, AluOp::and_, target, false, static_cast<int32_t>(bits));
    a_.advance(n);
    note_register_write(destination, true, shift);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_compare_held(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    constexpr bool immediate = spec.sources[1] == OperandKind::imm_s16;
    constexpr bool signed_compare = spec.conversions[0] == UnaryKind::signed_doubleword;
    const uint32_t word = instruction.word();
    const int destination = immediate ? direct_word_rt(word) : direct_word_rd(word);
    const int first = direct_word_rs(word);
    const int second = direct_word_rt(word);
    const int32_t imm = static_cast<int16_t>(word & 0xFFFF);
    const int target_index = plan_.gpr[destination];
    const int first_index = plan_.gpr[first];
    const int second_index = plan_.gpr[second];
    // As common_compare makes them (r0 is never held): into a held register apart from the held
    // sources, against an immediate other than 0.
    if (target_index < 0 || first_index < 0 || destination == 0 || first == 0 || destination == first ||
        (immediate ? imm == 0 : second == 0 || second_index < 0 || destination == second)) {
        return direct_binary<spec>(instruction);
    }
    // Sign-extended words compare like their low words; anything else is read whole, a bare
    // word sign-extended first.
    const bool words = ((extended_ >> first) & 1u) != 0 && (immediate || ((extended_ >> second) & 1u) != 0);
    if (!words) {
        clean(first);
        if (!immediate) {
            clean(second);
        }
    }
    const unsigned target = held_gpr(target_index).id();
    const unsigned left = held_gpr(first_index).id();
    const x86::CondCode condition = condition_of(BinaryKind::less, signed_compare);
    uint8_t* const code = a_.place();
    size_t n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
    n += immediate ? encode_alu_immediate(code + n, AluOp::cmp, left, !words, imm)
                   : encode_register_pair(code + n, RegisterOp::cmp, left, held_gpr(second_index).id(), !words);
    n += encode_set(code + n, static_cast<unsigned>(condition), target);
    a_.advance(n);
    note_register_write(destination, true);
    flags_ = FlagState{destination, condition, a_.offset()};
    return true;
}

[[gnu::always_inline]] inline size_t LiveEmitter::held_base_word(uint8_t* code, int base, unsigned base_id,
                                                                 int32_t offset, int& index,
                                                                 int32_t& displacement) const {
    if (((zext_ >> base) & 1u) != 0) {
        index = static_cast<int>(base_id);
        displacement = offset + game_displacement;
        return 0;
    }
    index = x86::Gp::kIdAx;
    displacement = game_displacement;
    return encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
}

bool LiveEmitter::direct_store_word(DirectRow row, const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int base = direct_word_rs(word);
    const int value = direct_word_rt(word);
    const int base_index = base != 0 ? plan_.gpr[base] : -1;
    const int value_index = value != 0 ? plan_.gpr[value] : -1;
    if (base_index < 0 || (value != 0 && value_index < 0)) {
        return direct_table_row(row, instruction);
    }
    // The flags a compare left survive the lea and the store.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    int index = 0;
    int32_t displacement = 0;
    size_t n =
        held_base_word(code, base, held_gpr(base_index).id(), static_cast<int16_t>(word & 0xFFFF), index, displacement);
    n += value == 0 ? encode_store_immediate(code + n, x86::Gp::kIdBx, index, displacement, 0, false)
                    : encode_memory_move(code + n, MemoryMove::store32, held_gpr(value_index).id(), x86::Gp::kIdBx,
                                         index, displacement);
    a_.advance(n);
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_store_fpr_word(DirectRow row, const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int base = direct_word_rs(word);
    const int slot = direct_word_rt(word);
    const int base_index = base != 0 ? plan_.gpr[base] : -1;
    // An odd register goes through the odd-single pointer.
    if (base_index < 0 || (slot & 1) != 0) {
        return direct_table_row(row, instruction);
    }
    // The held slot's low single stored from its register, else the slot's low word through ecx
    // (after the address, as gen_store_op loads it); the flags a compare left survive.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    int index = 0;
    int32_t displacement = 0;
    size_t n =
        held_base_word(code, base, held_gpr(base_index).id(), static_cast<int16_t>(word & 0xFFFF), index, displacement);
    const int slot_index = plan_.fpr[slot];
    if (slot_index >= 0) {
        n += encode_single_store(code + n, held_xmm(slot_index).id(), x86::Gp::kIdBx, index, displacement);
    } else {
        n +=
            encode_memory_move(code + n, MemoryMove::load32, x86::Gp::kIdCx, x86::Gp::kIdBp, -1, fpr_offset + 8 * slot);
        n += encode_memory_move(code + n, MemoryMove::store32, x86::Gp::kIdCx, x86::Gp::kIdBx, index, displacement);
    }
    a_.advance(n);
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_load_upper(DirectRow row, const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = plan_.gpr[destination];
    if (target_index < 0) {
        return direct_table_row(row, instruction);
    }
    // As common_load_upper: the sign-extended constant.
    const auto value = static_cast<int32_t>((word & 0xFFFF) << 16);
    a_.advance(encode_constant_sign_extended(a_.place(), held_gpr(target_index).id(), value));
    note_register_write(destination, false, true);
    return true;
}

bool LiveEmitter::direct_move_to_fpr_word(DirectRow row, const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    const uint32_t word = instruction.word();
    const int source = direct_word_rt(word);
    const int slot = direct_word_rd(word); // fs
    const int slot_index = (slot & 1) == 0 ? plan_.fpr[slot] : -1;
    const int source_index = source != 0 ? plan_.gpr[source] : -1;
    // An odd register goes through the odd-single pointer.
    if (slot_index < 0 || (source != 0 && source_index < 0)) {
        return direct_table_row(row, instruction);
    }
    // As float_unary_op copies a word: the low word in eax, then into the slot's low word, the
    // rest cleared where the slot is only ever reached by that word, else kept (through xmm0).
    const unsigned xmm = held_xmm(slot_index).id();
    uint8_t* const code = a_.place();
    size_t n = source == 0
                   ? encode_register_pair(code, RegisterOp::xor_, x86::Gp::kIdAx, x86::Gp::kIdAx, false)
                   : encode_register_pair(code, RegisterOp::mov, x86::Gp::kIdAx, held_gpr(source_index).id(), false);
    if (((narrow_xmm_ >> xmm) & 1u) != 0) {
        n += encode_word_to_xmm(code + n, xmm, x86::Gp::kIdAx);
    } else {
        n += encode_word_to_xmm(code + n, 0, x86::Gp::kIdAx);
        n += encode_single_register_move(code + n, xmm, 0);
    }
    a_.advance(n);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_single_word(const Instruction& instruction) {
    if (unreachable()) {
        return true;
    }
    constexpr SingleOp op = spec.kind == BinaryKind::add_single        ? SingleOp::add
                            : spec.kind == BinaryKind::subtract_single ? SingleOp::sub
                            : spec.kind == BinaryKind::mul_single      ? SingleOp::mul
                                                                       : SingleOp::div;
    constexpr bool commutative = op == SingleOp::add || op == SingleOp::mul;
    const uint32_t word = instruction.word();
    const int destination = static_cast<int>((word >> 6) & 31);
    const int first = direct_word_rd(word);
    const int second = direct_word_rt(word);
    // Even registers only (an odd one goes through the odd-single pointer), every slot held.
    if (((destination | first | second) & 1) != 0 || plan_.fpr[destination] < 0 || plan_.fpr[first] < 0 ||
        plan_.fpr[second] < 0) {
        return direct_binary<spec>(instruction);
    }
    const unsigned d = held_xmm(plan_.fpr[destination]).id();
    const unsigned a = held_xmm(plan_.fpr[first]).id();
    const unsigned b = held_xmm(plan_.fpr[second]).id();
    // As float_arithmetic makes it in place: a narrow slot takes the whole first operand, any
    // other its low single.
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (a == d) {
        n = encode_single_arithmetic(code, op, d, b);
    } else if (b != d) {
        n = ((narrow_xmm_ >> d) & 1u) != 0 ? encode_vector_move(code, d, a) : encode_single_register_move(code, d, a);
        n += encode_single_arithmetic(code + n, op, d, b);
    } else if (commutative) {
        n = encode_single_arithmetic(code, op, d, a);
    } else {
        return direct_binary<spec>(instruction);
    }
    a_.advance(n);
    return true;
}

bool LiveEmitter::direct_table_row(DirectRow row, const Instruction& instruction) {
    // Code after an unconditional jump and before any label never runs.
    if (unreachable()) {
        return true;
    }
    switch (row.routine) {
    case DirectRoutine::binary:
        gen_binary_op(binary_op_table.rows()[row.row].spec, register_fields(instruction));
        break;
    case DirectRoutine::unary:
    case DirectRoutine::load_upper:
    case DirectRoutine::move_to_fpr_word:
        gen_unary_op(unary_op_table.rows()[row.row].spec, register_fields(instruction));
        break;
    default: gen_store_op(store_op_table.rows()[row.row].spec, register_fields(instruction)); break;
    }
    return true;
}

template <bool (LiveEmitter::*routine)(const Instruction&)>
bool LiveEmitter::direct_handler(LiveEmitter& emitter, const Instruction& instruction) {
    return (emitter.*routine)(instruction);
}

template <bool (LiveEmitter::*routine)(LiveEmitter::DirectRow, const Instruction&)>
bool LiveEmitter::direct_row_handler(LiveEmitter& emitter, const Instruction& instruction) {
    return (emitter.*routine)(emitter.direct_rows_[static_cast<size_t>(instruction.id())], instruction);
}

bool LiveEmitter::direct_nothing(LiveEmitter&, const Instruction&) { return true; }

std::array<LiveEmitter::DirectHandler, instr_id_count>
LiveEmitter::make_direct_handlers(const std::array<DirectRow, instr_id_count>& routines) {
    std::array<DirectHandler, instr_id_count> handlers{};
    for (size_t id = 0; id < instr_id_count; id++) {
        DirectHandler& handler = handlers[id];
        switch (routines[id].routine) {
        case DirectRoutine::none: break;
        case DirectRoutine::nothing: handler = &direct_nothing; break;
        case DirectRoutine::binary:
        case DirectRoutine::unary:
        case DirectRoutine::store: handler = &direct_row_handler<&LiveEmitter::direct_table_row>; break;
        case DirectRoutine::add_immediate: handler = &direct_handler<&LiveEmitter::direct_add_immediate_word>; break;
        case DirectRoutine::add_registers: handler = &direct_handler<&LiveEmitter::direct_add_registers_word>; break;
        case DirectRoutine::or_registers: handler = &direct_handler<&LiveEmitter::direct_or_word>; break;
        case DirectRoutine::xor_registers:
            handler = &direct_handler<&LiveEmitter::direct_bitwise_held<direct_xor_registers>>;
            break;
        case DirectRoutine::or_immediate: handler = &direct_handler<&LiveEmitter::direct_or_immediate_word>; break;
        case DirectRoutine::add_doubleword_registers:
            handler = &direct_handler<&LiveEmitter::direct_binary<direct_add_doubleword_registers>>;
            break;
        case DirectRoutine::shift_left: handler = &direct_handler<&LiveEmitter::direct_shift_left_word>; break;
        case DirectRoutine::shift_right:
            handler = &direct_handler<&LiveEmitter::direct_mask_held<direct_shift_right>>;
            break;
        case DirectRoutine::and_immediate:
            handler = &direct_handler<&LiveEmitter::direct_mask_held<direct_and_immediate>>;
            break;
        case DirectRoutine::and_registers:
            handler = &direct_handler<&LiveEmitter::direct_bitwise_held<direct_and_registers>>;
            break;
        case DirectRoutine::load_word:
            handler = &direct_handler<&LiveEmitter::direct_load_held<direct_load_word>>;
            break;
        case DirectRoutine::load_byte:
            handler = &direct_handler<&LiveEmitter::direct_load_held<direct_load_byte>>;
            break;
        case DirectRoutine::load_byte_unsigned:
            handler = &direct_handler<&LiveEmitter::direct_load_held<direct_load_byte_unsigned>>;
            break;
        case DirectRoutine::load_halfword:
            handler = &direct_handler<&LiveEmitter::direct_load_held<direct_load_halfword>>;
            break;
        case DirectRoutine::load_halfword_unsigned:
            handler = &direct_handler<&LiveEmitter::direct_load_held<direct_load_halfword_unsigned>>;
            break;
        case DirectRoutine::less_registers:
            handler = &direct_handler<&LiveEmitter::direct_compare_held<direct_less_registers>>;
            break;
        case DirectRoutine::less_registers_unsigned:
            handler = &direct_handler<&LiveEmitter::direct_compare_held<direct_less_registers_unsigned>>;
            break;
        case DirectRoutine::less_immediate:
            handler = &direct_handler<&LiveEmitter::direct_compare_held<direct_less_immediate>>;
            break;
        case DirectRoutine::less_immediate_unsigned:
            handler = &direct_handler<&LiveEmitter::direct_compare_held<direct_less_immediate_unsigned>>;
            break;
        case DirectRoutine::load_fpr_word: handler = &direct_handler<&LiveEmitter::direct_load_fpr_word>; break;
        case DirectRoutine::nor_registers: handler = &direct_handler<&LiveEmitter::direct_nor_word>; break;
        case DirectRoutine::subtract_registers: handler = &direct_handler<&LiveEmitter::direct_subtract_word>; break;
        case DirectRoutine::add_single:
            handler = &direct_handler<&LiveEmitter::direct_single_word<direct_add_single>>;
            break;
        case DirectRoutine::subtract_single:
            handler = &direct_handler<&LiveEmitter::direct_single_word<direct_subtract_single>>;
            break;
        case DirectRoutine::mul_single:
            handler = &direct_handler<&LiveEmitter::direct_single_word<direct_mul_single>>;
            break;
        case DirectRoutine::div_single:
            handler = &direct_handler<&LiveEmitter::direct_single_word<direct_div_single>>;
            break;
        case DirectRoutine::store_word: handler = &direct_row_handler<&LiveEmitter::direct_store_word>; break;
        case DirectRoutine::store_fpr_word: handler = &direct_row_handler<&LiveEmitter::direct_store_fpr_word>; break;
        case DirectRoutine::load_upper: handler = &direct_row_handler<&LiveEmitter::direct_load_upper>; break;
        case DirectRoutine::move_to_fpr_word:
            handler = &direct_row_handler<&LiveEmitter::direct_move_to_fpr_word>;
            break;
        // The walk decides how a branch goes.
        case DirectRoutine::branch_equal:
        case DirectRoutine::branch_not_equal:
        case DirectRoutine::branch_greater_equal_zero:
        case DirectRoutine::branch_greater_zero:
        case DirectRoutine::branch_less_equal_zero:
        case DirectRoutine::branch_less_zero: break;
        }
    }
    return handlers;
}

void LiveEmitter::general_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        (is_word_kind(op.destination) && op.kind != BinaryKind::load_word)) {
        fail();
        return;
    }
    if (is_float_row(op.kind) || is_float_kind(op.sources[0]) || is_float_kind(op.sources[1])) {
        float_binary_op(op, fields);
        return;
    }
    if (through_odd_pointer(op.destination, fields)) {
        load_odd_pointer();
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand a = map_operand(op.sources[0], fields);
    Operand b = map_operand(op.sources[1], fields);
    if (!d.supported() || !a.supported() || !b.supported()) {
        fail();
        return;
    }
    if (fields.reloc_type != 0) {
        const bool accepted =
            fields.reloc_type == reloc_mips_lo16 && b.kind == Kind::immediate &&
            (op.kind == BinaryKind::add_word || op.kind == BinaryKind::add_doubleword || is_load(op.kind));
        if (!accepted || !relocated_address(fields)) {
            fail();
            return;
        }
        a_.movsx(x86::rcx, x86::cx);
        b = Operand::in_register(x86::rcx);
    }
    const UnaryKind c0 = op.conversions[0];
    const UnaryKind c1 = op.conversions[1];
    if ((c0 != UnaryKind::copy && c0 != UnaryKind::unsigned_word && c0 != UnaryKind::signed_doubleword &&
         c0 != UnaryKind::unsigned_doubleword) ||
        (c1 != UnaryKind::copy && c1 != UnaryKind::signed_doubleword && c1 != UnaryKind::unsigned_doubleword &&
         c1 != UnaryKind::mask_5_bits && c1 != UnaryKind::mask_6_bits)) {
        fail();
        return;
    }
    // The flags a compare left for a branch survive an operation that touches none of them (a
    // move, an address formed by lea, a load): the branch may still jump on them.
    const bool flags_live = flags_at_end();
    // fold applies only to two constants or to a source of zero.
    const bool a_immediate = a.kind == Kind::immediate;
    const bool b_immediate = b.kind == Kind::immediate;
    if (((a_immediate && (b_immediate || a.imm == 0)) || (b_immediate && b.imm == 0)) && fold(op, fields, d, a, b)) {
        // Only a move of a register: a folded constant may be set by an xor, which sets the flags.
        const bool moved = a.kind != Kind::immediate || b.kind != Kind::immediate;
        if (moved) {
            keep_flags(flags_live);
        }
        return;
    }
    bool nonnegative = false;
    bool flags_kept = false;
    bool sign_extended = false;
    bool word = false;
    // Both sources are sign-extended words: their low words decide the result of a word
    // operation, a bitwise one and a comparison alike.
    const bool words_in = known_word(a, op.sources[0], fields) && known_word(b, op.sources[1], fields);
    // A word result lands in the destination's host register as a bare word when the
    // destination is held and is no source the computation still needs.
    const bool held = d.kind == Kind::reg;
    // The operand's low 32 bits as an operand of a 32-bit instruction.
    const auto emit32 = [&](asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
        switch (src.kind) {
        case Kind::immediate: emit_immediate(inst, dst.r32(), static_cast<int32_t>(src.imm)); break;
        case Kind::memory: emit_register_memory(inst, dst.r32(), src.dword()); break;
        case Kind::reg: emit_rr(inst, dst.r32(), src.reg().r32()); break;
        default: fail(); break;
        }
    };
    // d = a <inst> b on 32 bits into a held destination, left as a bare word.
    const auto binary32 = [&](asmjit::InstId inst, bool commutative) {
        if (a.is_reg(d.reg())) {
            emit32(inst, d.reg(), b);
        } else if (!b.is_reg(d.reg())) {
            load32(d.reg(), a);
            emit32(inst, d.reg(), b);
        } else if (commutative) {
            emit32(inst, d.reg(), a);
        } else {
            load32(x86::eax, a);
            emit32(inst, x86::eax, b);
            a_.mov(d.reg().r32(), x86::eax);
        }
        word = true;
    };

    // A shift by an immediate or by the register's low 5 or 6 bits. The host masks a count in cl
    // to the width of the shifted register itself; a 64-bit shift by a 5-bit count masks it here.
    const auto shift = [&](asmjit::InstId inst, const x86::Gp& value, int64_t mask) {
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, value, static_cast<int32_t>(b.imm & mask));
        } else {
            load32(x86::ecx, b);
            if (value.size() == 8 && mask == 31) {
                a_.and_(x86::ecx, 31);
            }
            a_.emit(inst, value, x86::cl);
        }
    };
    // A word shift into a held destination as a bare word; the count is read first, since it
    // may be the destination.
    const auto shift32 = [&](asmjit::InstId inst) {
        if (b.kind != Kind::immediate) {
            load32(x86::ecx, b);
        }
        if (!a.is_reg(d.reg())) {
            load32(d.reg(), a);
        }
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, d.reg().r32(), static_cast<int32_t>(b.imm & 31));
        } else {
            a_.emit(inst, d.reg().r32(), x86::cl);
        }
        word = true;
    };
    // A load of `size` bytes (sign- or zero-extended) from the host offset in eax into d.
    const auto load_into = [&](const x86::Mem& source, bool sign_extend) {
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        if (source.size() == 4) {
            emit_memory(sign_extend ? MemoryMove::load_sext32 : MemoryMove::load32, target, source);
        } else if (source.size() == 2) {
            emit_memory(sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16, target, source);
        } else {
            emit_memory(sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8, target, source);
        }
        store64(d, target);
    };

    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::subtract_word: {
        const bool add = op.kind == BinaryKind::add_word;
        sign_extended = true;
        if (held) {
            if (add && a.kind == Kind::reg && b.kind == Kind::immediate) {
                if (a.is_reg(d.reg())) {
                    emit_immediate(x86::Inst::kIdAdd, d.reg().r32(), static_cast<int32_t>(b.imm));
                } else {
                    emit_memory(MemoryMove::address32, d.reg(), x86::ptr(a.reg(), static_cast<int32_t>(b.imm)));
                }
                word = true;
            } else if (add && a.kind == Kind::reg && b.kind == Kind::reg) {
                emit_lea_sum(d.reg().r32(), a.reg(), b.reg());
                word = true;
                flags_kept = true;
            } else if (!add && a.kind == Kind::immediate && a.imm == 0 && b.is_reg(d.reg())) {
                emit_unary(UnaryRegisterOp::neg, d.reg().r32());
                word = true;
            } else {
                binary32(add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, add);
            }
            break;
        }
        if (add && a.kind == Kind::reg && b.kind != Kind::memory) {
            emit_memory(MemoryMove::address32, x86::eax,
                        b.kind == Kind::immediate ? x86::ptr(a.reg(), static_cast<int32_t>(b.imm))
                                                  : x86::ptr(a.reg(), b.reg()));
        } else {
            load32(x86::eax, a);
            emit32(add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::eax, b);
        }
        store_sext32(d, x86::eax);
        break;
    }
    case BinaryKind::add_doubleword: binary64(x86::Inst::kIdAdd, d, a, b, true); break;
    case BinaryKind::subtract_doubleword: binary64(x86::Inst::kIdSub, d, a, b, false); break;
    case BinaryKind::bit_and:
        if (op.sources[1] == OperandKind::imm_u16) {
            // andi: at most 16 bits survive, whatever the register held above its low word.
            const x86::Gp target = held ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            if (b.imm != 0xFFFF || !a.is_reg(target)) {
                emit_immediate(x86::Inst::kIdAnd, target.r32(), static_cast<int32_t>(b.imm));
            } else {
                a_.movzx(target.r32(), target.r16());
            }
            store64(d, target);
            nonnegative = true;
            break;
        }
        // Anything and a value in 0 to 2^31 - 1 stays there.
        nonnegative = known_nonnegative(op.sources[0], fields) ||
                      (is_general_register(op.sources[1]) && known_nonnegative(op.sources[1], fields));
        if (held && words_in) {
            binary32(x86::Inst::kIdAnd, true);
            break;
        }
        binary64(x86::Inst::kIdAnd, d, a, b, true);
        sign_extended = words_in;
        break;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: {
        const asmjit::InstId inst = op.kind == BinaryKind::bit_or ? x86::Inst::kIdOr : x86::Inst::kIdXor;
        if (held && words_in) {
            binary32(inst, true);
            break;
        }
        binary64(inst, d, a, b, true);
        sign_extended = words_in;
        break;
    }
    case BinaryKind::bit_nor:
        if (held && words_in) {
            binary32(x86::Inst::kIdOr, true);
            emit_unary(UnaryRegisterOp::not_, d.reg().r32());
            break;
        }
        if (d.kind == Kind::reg) {
            binary64(x86::Inst::kIdOr, d, a, b, true);
            emit_unary(UnaryRegisterOp::not_, d.reg());
        } else {
            load64(x86::rax, a);
            emit_op64(x86::Inst::kIdOr, x86::rax, b);
            emit_unary(UnaryRegisterOp::not_, x86::rax);
            store64(d, x86::rax);
        }
        sign_extended = words_in;
        break;
    case BinaryKind::shift_left_word:
        sign_extended = true;
        if (held && !b.is_reg(d.reg())) {
            shift32(x86::Inst::kIdShl);
            break;
        }
        load32(x86::eax, a);
        shift(x86::Inst::kIdShl, x86::eax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_right_logical_word:
        sign_extended = true;
        if (b.kind == Kind::immediate && (b.imm & 31) != 0) {
            // At least one bit shifted out: the word's zero extension is its sign extension.
            const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            emit_immediate(x86::Inst::kIdShr, target.r32(), static_cast<int32_t>(b.imm & 31));
            store64(d, target);
            nonnegative = true;
            break;
        }
        if (held && !b.is_reg(d.reg())) {
            shift32(x86::Inst::kIdShr);
            break;
        }
        load32(x86::eax, a);
        shift(x86::Inst::kIdShr, x86::eax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_right_arithmetic_word:
        sign_extended = true;
        // The whole register shifts, then its low word is kept sign-extended; of a sign-extended
        // word that is the word's own arithmetic shift.
        if (held && !b.is_reg(d.reg()) && known_word(a, op.sources[0], fields)) {
            shift32(x86::Inst::kIdSar);
            break;
        }
        load64(x86::rax, a);
        shift(x86::Inst::kIdSar, x86::rax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_left_doubleword:
    case BinaryKind::shift_right_logical_doubleword:
    case BinaryKind::shift_right_arithmetic_doubleword: {
        const asmjit::InstId inst = op.kind == BinaryKind::shift_left_doubleword            ? x86::Inst::kIdShl
                                    : op.kind == BinaryKind::shift_right_logical_doubleword ? x86::Inst::kIdShr
                                                                                            : x86::Inst::kIdSar;
        // The count reaches cl before the destination changes: it may be the destination.
        if (b.kind != Kind::immediate) {
            load32(x86::ecx, b);
            b = Operand::in_register(x86::rcx);
        }
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        load64(target, a);
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, target, static_cast<int32_t>(b.imm & 63));
        } else {
            a_.emit(inst, target, x86::cl);
        }
        store64(d, target);
        break;
    }
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal: {
        // The flag lands in the destination itself when no operand lives there.
        const x86::Gp flag = d.kind == Kind::reg && !a.is_reg(d.reg()) && !b.is_reg(d.reg()) ? d.reg() : x86::rcx;
        if (words_in) {
            // Sign-extended words compare like their low words, signed or not.
            if (a.kind == Kind::reg) {
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                emit32(x86::Inst::kIdCmp, a.reg(), b);
            } else if (a.kind == Kind::memory && b.kind == Kind::immediate) {
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                a_.cmp(a.dword(), static_cast<int32_t>(b.imm));
            } else {
                load32(x86::eax, a);
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                emit32(x86::Inst::kIdCmp, x86::eax, b);
            }
        } else {
            // Read whole first: a bare word becomes its sign extension before the flag is
            // cleared, which may be in its own host register only when that is no operand.
            if (a.kind == Kind::reg) {
                clean_host(a.reg());
            }
            if (b.kind == Kind::reg) {
                clean_host(b.reg());
            }
            emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
            if (a.kind == Kind::reg) {
                emit_op64(x86::Inst::kIdCmp, a.reg(), b);
            } else {
                load64(x86::rax, a);
                emit_op64(x86::Inst::kIdCmp, x86::rax, b);
            }
        }
        const x86::CondCode condition = condition_of(op.kind, c0 == UnaryKind::signed_doubleword);
        emit_set(condition, flag);
        store64(d, flag);
        note_write(op.destination, fields, true);
        flags_ = FlagState{register_number(op.destination, fields), condition, a_.offset()};
        return;
    }
    case BinaryKind::load_doubleword: {
        host_offset(a, b, 0);
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        emit_memory(MemoryMove::load64, target, game_memory(8));
        emit_immediate(x86::Inst::kIdRol, target, 32);
        store64(d, target);
        break;
    }
    case BinaryKind::load_word: {
        const x86::Mem source = game_word(a, register_number(op.sources[0], fields), b, 4, flags_kept);
        if (is_word_kind(op.destination) && is_narrow(d)) {
            a_.movss(d.xmm(), source);
        } else if (is_word_kind(op.destination) && d.kind == Kind::xmm) {
            // lwc1 into a held slot: its low word, the upper half kept.
            a_.movss(x86::xmm0, source);
            a_.movss(d.xmm(), x86::xmm0);
        } else if (is_word_kind(op.destination)) {
            // lwc1: the word as it is.
            emit_memory(MemoryMove::load32, x86::ecx, source);
            store32(d, x86::ecx);
        } else {
            load_into(source, true);
            sign_extended = true;
        }
        break;
    }
    case BinaryKind::load_word_unsigned:
        host_offset(a, b, 0);
        load_into(game_memory(4), false);
        break;
    case BinaryKind::load_halfword:
        host_offset(a, b, halfword_swizzle);
        load_into(game_memory(2), true);
        sign_extended = true;
        break;
    case BinaryKind::load_halfword_unsigned:
        host_offset(a, b, halfword_swizzle);
        load_into(game_memory(2), false);
        nonnegative = true;
        break;
    case BinaryKind::load_byte:
        host_offset(a, b, byte_swizzle);
        load_into(game_memory(1), true);
        sign_extended = true;
        break;
    case BinaryKind::load_byte_unsigned:
        host_offset(a, b, byte_swizzle);
        load_into(game_memory(1), false);
        nonnegative = true;
        break;
    case BinaryKind::load_doubleword_left:
    case BinaryKind::load_doubleword_right:
    case BinaryKind::load_word_left:
    case BinaryKind::load_word_right:
        if (held) {
            clean_host(d.reg()); // it keeps part of itself, read whole
        }
        unaligned_load(op.kind, a, b, d);
        break;
    case BinaryKind::always_false:
        a_.xor_(x86::eax, x86::eax);
        store64(d, x86::rax);
        nonnegative = true;
        break;
    default: fail(); return;
    }
    // Every bare word above was written by a 32-bit instruction, which zeroes the upper half.
    note_write(op.destination, fields, nonnegative, sign_extended, word, word);
    if (flags_kept) {
        keep_flags(flags_live);
    }
}

void LiveEmitter::unaligned_load(BinaryKind kind, const Operand& base, const Operand& addend, const Operand& dst) {
    const bool doubleword = kind == BinaryKind::load_doubleword_left || kind == BinaryKind::load_doubleword_right;
    const bool left = kind == BinaryKind::load_doubleword_left || kind == BinaryKind::load_word_left;
    const uint32_t unit = doubleword ? 8 : 4;

    host_offset(base, addend, 0);
    // ecx = the byte offset inside the aligned unit, eax = the unit's host offset.
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, unit - 1);
    a_.and_(x86::eax, ~(unit - 1));
    if (doubleword) {
        a_.mov(x86::rax, game_memory(8));
        a_.rol(x86::rax, 32);
    } else {
        a_.movsxd(x86::rax, game_memory(4));
    }
    if (!left) {
        a_.xor_(x86::ecx, unit - 1); // (unit - 1) - offset
    }
    a_.shl(x86::ecx, 3);
    // rdx = the bytes of the destination that the unit replaces.
    if (doubleword) {
        a_.mov(x86::rdx, -1);
        left ? a_.shl(x86::rdx, x86::cl) : a_.shr(x86::rdx, x86::cl);
    } else {
        a_.mov(x86::edx, 0xFFFFFFFFu);
        left ? a_.shl(x86::edx, x86::cl) : a_.shr(x86::edx, x86::cl);
        a_.movsxd(x86::rdx, x86::edx);
    }
    left ? a_.shl(x86::rax, x86::cl) : a_.shr(x86::rax, x86::cl);
    if (kind == BinaryKind::load_word_left) {
        a_.movsxd(x86::rax, x86::eax);
    }
    a_.and_(x86::rax, x86::rdx);
    a_.not_(x86::rdx);
    // The destination keeps its other bytes.
    if (dst.kind == Kind::reg) {
        a_.and_(dst.reg(), x86::rdx);
        a_.or_(dst.reg(), x86::rax);
    } else {
        a_.and_(dst.qword(), x86::rdx);
        a_.or_(dst.qword(), x86::rax);
    }
}

bool LiveEmitter::common_load_upper(const UnaryOpSpec& op, const InstructionFields& fields) {
    // lui without a relocation into a held register: the constant, as the general path below
    // makes it; what mark_written would note first, note_register_write overwrites.
    if (fields.reloc_type != 0 || op.source != OperandKind::imm_u16 || op.destination != OperandKind::rt) {
        return false;
    }
    const int destination = fields.rt & 31;
    if (destination == 0 || plan_.gpr[destination] < 0) {
        return false;
    }
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(fields.imm16)) << 16);
    uint8_t code[8];
    a_.put(code, encode_constant_sign_extended(code, held_gpr(plan_.gpr[destination]).id(), value));
    note_register_write(destination, false, true);
    return true;
}

void LiveEmitter::gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    if (op.kind == UnaryKind::load_upper && common_load_upper(op, fields)) {
        return;
    }
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.destination) && is_word_kind(op.source)) {
        fail();
        return;
    }
    if (fpr_field_of(op.destination) != FprField::none || fpr_field_of(op.source) != FprField::none) {
        float_unary_op(op, fields);
        return;
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand s = map_operand(op.source, fields);
    if (!d.supported() || !s.supported()) {
        fail();
        return;
    }
    if (fields.reloc_type != 0 && (fields.reloc_type != reloc_mips_hi16 || op.kind != UnaryKind::load_upper ||
                                   op.source != OperandKind::imm_u16)) {
        fail();
        return;
    }
    switch (op.kind) {
    case UnaryKind::copy:
        if (d.kind == Kind::reg) {
            load64(d.reg(), s);
        } else if (s.kind == Kind::reg) {
            store64(d, s.reg());
        } else {
            load64(x86::rax, s);
            store64(d, x86::rax);
        }
        break;
    case UnaryKind::signed_word:
        load_sext32(d.kind == Kind::reg ? d.reg() : x86::rax, s);
        store64(d, d.kind == Kind::reg ? d.reg() : x86::rax);
        break;
    case UnaryKind::load_upper: {
        if (s.kind != Kind::immediate) {
            fail();
            return;
        }
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        if (fields.reloc_type == reloc_mips_hi16) {
            // The upper half that, with the sign-extended low half added, rebuilds the address.
            if (!relocated_address(fields)) {
                return;
            }
            a_.mov(x86::eax, x86::ecx);
            a_.movsx(x86::ecx, x86::cx);
            a_.sub(x86::eax, x86::ecx);
            a_.movsxd(target, x86::eax);
        } else {
            a_.mov(target, static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(s.imm) << 16)));
        }
        store64(d, target);
        break;
    }
    default: fail(); return;
    }
    note_write(op.destination, fields, false, op.kind != UnaryKind::copy);
}

bool LiveEmitter::common_store_word(const StoreOpSpec& op, const InstructionFields& fields) {
    // sw of a held register or r0 at a held base, as the general path below makes it.
    if (op.kind != StoreKind::store_word || op.value != OperandKind::rt || fields.reloc_type != 0) {
        return false;
    }
    const int base = fields.rs & 31;
    const int value = fields.rt & 31;
    if (base == 0 || plan_.gpr[base] < 0 || (value != 0 && plan_.gpr[value] < 0)) {
        return false;
    }
    const unsigned base_id = held_gpr(plan_.gpr[base]).id();
    const int32_t offset = fields.imm16;
    // game_word: the base itself as the index when it holds its low word zero-extended, else
    // the host offset in eax by lea; either way the flags a compare left survive.
    const bool flags_live = flags_at_end();
    uint8_t code[16];
    unsigned memory_base = x86::Gp::kIdBx;
    int index = static_cast<int>(base_id);
    int32_t displacement = offset + game_displacement;
    if (((zext_ >> base) & 1u) == 0) {
        a_.put(code, encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset));
        index = x86::Gp::kIdAx;
        displacement = game_displacement;
    }
    a_.put(code, value == 0 ? encode_store_immediate(code, memory_base, index, displacement, 0, false)
                            : encode_memory_move(code, MemoryMove::store32, held_gpr(plan_.gpr[value]).id(),
                                                 memory_base, index, displacement));
    keep_flags(flags_live);
    return true;
}

void LiveEmitter::gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) {
    if (common_store_word(op, fields)) {
        return;
    }
    if (through_odd_pointer(op.value, fields)) {
        load_odd_pointer();
    }
    const Operand value = map_operand(op.value, fields);
    if (!value.supported()) {
        fail();
        return;
    }
    Operand addend = Operand::immediate(fields.imm16);
    if (fields.reloc_type != 0) {
        if (fields.reloc_type != reloc_mips_lo16 || !relocated_address(fields)) {
            fail();
            return;
        }
        a_.movsx(x86::rcx, x86::cx);
        addend = Operand::in_register(x86::rcx);
    }
    const Operand base = map_operand(OperandKind::rs, fields);
    // The value's low bits as a register operand of the store, from a held register in place.
    const auto value_register = [&](const x86::Gp& scratch) -> x86::Gp {
        if (value.kind == Kind::reg) {
            return value.reg();
        }
        op.kind == StoreKind::store_doubleword || op.kind == StoreKind::store_fpr_doubleword ? load64(scratch, value)
                                                                                             : load32(scratch, value);
        return scratch;
    };

    switch (op.kind) {
    case StoreKind::store_word:
    case StoreKind::store_fpr_word: {
        // A store by lea and mov keeps the flags a compare left for a branch.
        const bool flags_live = flags_at_end();
        bool flags_kept = false;
        const x86::Mem word = game_word(base, fields.rs & 31, addend, 4, flags_kept);
        if (value.kind == Kind::immediate) {
            emit_store_immediate(word, static_cast<int32_t>(value.imm));
        } else if (value.kind == Kind::xmm) {
            a_.movss(word, value.xmm());
        } else {
            emit_memory(MemoryMove::store32, value_register(x86::rcx), word);
        }
        keep_flags(flags_live && flags_kept);
        return;
    }
    case StoreKind::store_halfword:
        host_offset(base, addend, halfword_swizzle);
        a_.mov(game_memory(2), value_register(x86::rcx).r16());
        return;
    case StoreKind::store_byte:
        host_offset(base, addend, byte_swizzle);
        a_.mov(game_memory(1), value_register(x86::rcx).r8());
        return;
    case StoreKind::store_doubleword:
    case StoreKind::store_fpr_doubleword:
        host_offset(base, addend, 0);
        load64(x86::rcx, value);
        a_.rol(x86::rcx, 32);
        a_.mov(game_memory(8), x86::rcx);
        return;
    case StoreKind::store_doubleword_left:
    case StoreKind::store_doubleword_right:
    case StoreKind::store_word_left:
    case StoreKind::store_word_right:
        host_offset(base, addend, 0);
        unaligned_store(op.kind, value);
        return;
    }
    fail();
}

void LiveEmitter::unaligned_store(StoreKind kind, const Operand& value) {
    const bool doubleword = kind == StoreKind::store_doubleword_left || kind == StoreKind::store_doubleword_right;
    const bool left = kind == StoreKind::store_doubleword_left || kind == StoreKind::store_word_left;
    const uint32_t unit = doubleword ? 8 : 4;

    // cl = the bit offset of the value's bytes inside the aligned unit, eax = the unit's host
    // offset.
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, unit - 1);
    a_.and_(x86::eax, ~(unit - 1));
    if (!left) {
        a_.xor_(x86::ecx, unit - 1);
    }
    a_.shl(x86::ecx, 3);
    // The frame's scratch = the bytes of the unit the value replaces; rdx = the value moved to
    // their places and cut to them. The word forms work on 32 bits throughout.
    const x86::Mem mask = doubleword ? frame_scratch : x86::dword_ptr(x86::rsp);
    const x86::Gp moved = doubleword ? x86::Gp(x86::rdx) : x86::Gp(x86::edx);
    const x86::Gp merged = doubleword ? x86::Gp(x86::rcx) : x86::Gp(x86::ecx);
    a_.mov(mask, -1);
    left ? a_.shr(mask, x86::cl) : a_.shl(mask, x86::cl);
    doubleword ? load64(x86::rdx, value) : load32(x86::edx, value);
    left ? a_.shr(moved, x86::cl) : a_.shl(moved, x86::cl);
    a_.and_(moved, mask);
    a_.not_(mask);
    // rcx = the unit with those bytes replaced.
    if (doubleword) {
        a_.mov(x86::rcx, game_memory(8));
        a_.rol(x86::rcx, 32);
    } else {
        a_.mov(x86::ecx, game_memory(4));
    }
    a_.and_(merged, mask);
    a_.or_(merged, moved);
    if (doubleword) {
        a_.rol(x86::rcx, 32);
        a_.mov(game_memory(8), x86::rcx);
    } else {
        a_.mov(game_memory(4), x86::ecx);
    }
}

void LiveEmitter::gen_mul_div(InstrId id, int rs, int rt) {
    const Operand a = map_operand(OperandKind::rs, InstructionFields{.rs = rs});
    const Operand b = map_operand(OperandKind::rt, InstructionFields{.rt = rt});
    const x86::Gp hi = x86::r13;
    const x86::Gp lo = x86::r14;

    // hi = the high word of rax sign-extended, lo = its low word sign-extended.
    const auto split_product = [&] {
        a_.movsxd(lo, x86::eax);
        a_.mov(hi, x86::rax);
        a_.sar(hi, 32);
    };
    // The quotient of a signed division by zero: -1 for a dividend that is not negative, else 1.
    const auto signed_zero_quotient = [&] {
        a_.mov(lo, x86::rax);
        a_.not_(lo);
        a_.sar(lo, 63);
        a_.or_(lo, 1);
    };

    switch (id) {
    case InstrId::mult:
        load_sext32(x86::rax, a);
        load_sext32(x86::rcx, b);
        a_.imul(x86::rax, x86::rcx);
        split_product();
        return;
    case InstrId::multu:
        load32(x86::eax, a);
        load32(x86::ecx, b);
        a_.imul(x86::rax, x86::rcx);
        split_product();
        return;
    case InstrId::dmult:
    case InstrId::dmultu:
        load64(x86::rax, a);
        load64(x86::rcx, b);
        id == InstrId::dmult ? a_.imul(x86::rcx) : a_.mul(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        return;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu: break;
    default: return;
    }

    const uint32_t by_zero = new_label();
    const uint32_t end = new_label();
    switch (id) {
    case InstrId::div:
        // On the sign-extended 64-bit values the most negative word divided by -1 cannot fault.
        load_sext32(x86::rax, a);
        load_sext32(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        jump_if(x86::CondCode::kZ, by_zero);
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.movsxd(lo, x86::eax);
        a_.movsxd(hi, x86::edx);
        jump(end);
        bind_label(by_zero);
        a_.mov(hi, x86::rax);
        signed_zero_quotient();
        break;
    case InstrId::divu:
        load32(x86::eax, a);
        load32(x86::ecx, b);
        a_.test(x86::ecx, x86::ecx);
        jump_if(x86::CondCode::kZ, by_zero);
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::ecx);
        a_.movsxd(lo, x86::eax);
        a_.movsxd(hi, x86::edx);
        jump(end);
        bind_label(by_zero);
        a_.movsxd(hi, x86::eax);
        a_.mov(lo, -1);
        break;
    case InstrId::ddiv: {
        const uint32_t divide = new_label();
        load64(x86::rax, a);
        load64(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        jump_if(x86::CondCode::kZ, by_zero);
        // Division by -1 negates (the most negative value stays itself) and leaves no remainder,
        // without the host fault of its quotient overflowing.
        a_.cmp(x86::rcx, -1);
        jump_if(x86::CondCode::kNE, divide);
        a_.neg(x86::rax);
        a_.mov(lo, x86::rax);
        a_.xor_(hi.r32(), hi.r32());
        jump(end);
        bind_label(divide);
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        jump(end);
        bind_label(by_zero);
        a_.mov(hi, x86::rax);
        signed_zero_quotient();
        break;
    }
    default: // ddivu
        load64(x86::rax, a);
        load64(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        jump_if(x86::CondCode::kZ, by_zero);
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        jump(end);
        bind_label(by_zero);
        a_.mov(hi, x86::rax);
        a_.mov(lo, -1);
        break;
    }
    bind_label(end);
}

} // namespace N64Tavric::detail
