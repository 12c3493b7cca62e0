// The frame code the live emitter copies: the frame moves of each plan's shape (made of the
// host encoder's moves), and the prologue and epilogue every function shares.

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

// The registers the prologue saves, in push order.
const x86::Gp saved_registers[frame_saved_count] = {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15};

} // namespace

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
        enc_.append_move(entry.reload, Move::load, host, n);
        // A register the function never writes still holds what the context does.
        if (((fn_.plan.written_gpr >> n) & 1u) != 0) {
            enc_.append_move(entry.store, Move::store, host, n);
        }
    }
    for (uint32_t pending = fn_.held_fpr_mask; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const uint32_t host = held_xmm(fn_.plan.fpr[n]).id();
        const bool narrow = ((fn_.plan.narrow_fpr >> n) & 1u) != 0;
        enc_.append_move(entry.reload, narrow ? Move::load_single : Move::load_double, host, n);
        enc_.append_move(entry.store, narrow ? Move::store_single : Move::store_double, host, n);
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
        enc_.append_move(write_back_code_, Move::extend, held_gpr(fn_.plan.gpr[n]).id(), 0);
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
