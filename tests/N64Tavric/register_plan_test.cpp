// The live generator's choice of held registers, over small functions of hand-encoded words:
// which general registers and FPR slots it holds, which it records as written or as the base of
// a word access, and that a register used too little to repay its loads and stores stays in the
// context.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live_emitter.h"
#include "n64tavric/code_context.h"

namespace {

using N64Tavric::CodeFunction;
using N64Tavric::detail::plan_registers;
using N64Tavric::detail::PlanScratch;
using N64Tavric::detail::RegisterPlan;

// Instruction words, as the assembler writes them.
constexpr uint32_t plan_addu_t0_t1_t2 = 0x012A4021; // addu $t0, $t1, $t2
constexpr uint32_t plan_lw_t0_a0 = 0x8C880000;      // lw $t0, 0($a0)
constexpr uint32_t plan_jal = 0x0C000100;           // jal 0x80000400
constexpr uint32_t plan_add_s = 0x46041000;         // add.s $f0, $f2, $f4
constexpr uint32_t plan_jr_ra = 0x03E00008;         // jr $ra
constexpr uint32_t plan_nop = 0;

struct RegisterPlanCase {
    std::string name;
    std::vector<uint32_t> words; // the body; jr $ra and its delay slot follow
    uint32_t held_gprs;          // the general registers held, as a mask
    uint32_t held_fprs;          // the FPR slots held
    uint32_t written;            // the general registers recorded as written
    uint32_t addresses;          // those recorded as the base of a word access
    uint32_t narrow;             // the held FPR slots reached only as singles
};

class RegisterPlanTest : public testing::TestWithParam<RegisterPlanCase> {};

constexpr uint32_t plan_bit(int n) { return 1u << n; }

TEST_P(RegisterPlanTest, HoldsTheRegistersWorthHolding) {
    const RegisterPlanCase& c = GetParam();
    CodeFunction function;
    function.address = 0x80000000;
    for (const uint32_t word : c.words) {
        function.words.push_back(__builtin_bswap32(word));
    }
    function.words.push_back(__builtin_bswap32(plan_jr_ra));
    function.words.push_back(__builtin_bswap32(plan_nop));

    PlanScratch scratch;
    const RegisterPlan plan = plan_registers(function, scratch);
    uint32_t held_gprs = 0;
    uint32_t held_fprs = 0;
    for (int n = 0; n < 32; n++) {
        held_gprs |= plan.gpr[n] >= 0 ? plan_bit(n) : 0;
        held_fprs |= plan.fpr[n] >= 0 ? plan_bit(n) : 0;
    }
    EXPECT_EQ(held_gprs, c.held_gprs);
    EXPECT_EQ(plan.held_gpr_mask, c.held_gprs);
    EXPECT_EQ(held_fprs, c.held_fprs);
    EXPECT_EQ(plan.held_fpr_mask, c.held_fprs);
    EXPECT_EQ(plan.written_gpr, c.written);
    EXPECT_EQ(plan.address_gpr, c.addresses);
    EXPECT_EQ(plan.narrow_fpr, c.narrow);
    EXPECT_EQ(plan.instruction_count, c.words.size() + 2);
}

const uint32_t t0 = plan_bit(8), t1 = plan_bit(9), t2 = plan_bit(10), a0 = plan_bit(4);

INSTANTIATE_TEST_SUITE_P(
    Plans, RegisterPlanTest,
    testing::Values(
        // Three uses of each of three registers outweigh the load at entry and the store at return.
        RegisterPlanCase{"ThreeRegistersUsedThrice",
                         {plan_addu_t0_t1_t2, plan_addu_t0_t1_t2, plan_addu_t0_t1_t2},
                         t0 | t1 | t2,
                         0,
                         t0,
                         0,
                         0},
        // One use does not.
        RegisterPlanCase{"OneUseStaysInTheContext", {plan_addu_t0_t1_t2}, 0, 0, t0, 0, 0},
        // A call costs every held register a store and a load.
        RegisterPlanCase{"ACallCountsAgainst",
                         {plan_jal, plan_nop, plan_addu_t0_t1_t2, plan_addu_t0_t1_t2, plan_addu_t0_t1_t2},
                         0,
                         0,
                         t0,
                         0,
                         0},
        // The base of a word load is recorded as one, the loaded register as written.
        RegisterPlanCase{"WordLoadBase", {plan_lw_t0_a0, plan_lw_t0_a0, plan_lw_t0_a0}, t0 | a0, 0, t0, a0, 0},
        // Singles of even registers hold their slots, reached only by their low words.
        RegisterPlanCase{"SinglesHoldNarrowSlots",
                         {plan_add_s, plan_add_s, plan_add_s},
                         0,
                         plan_bit(0) | plan_bit(2) | plan_bit(4),
                         0,
                         0,
                         plan_bit(0) | plan_bit(2) | plan_bit(4)}),
    [](const testing::TestParamInfo<RegisterPlanCase>& plan_case) { return plan_case.param.name; });

} // namespace
