// The live generator's multiply-divide unit: the multiplications and divisions into hi and lo,
// with the console's results for a division by zero.

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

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
