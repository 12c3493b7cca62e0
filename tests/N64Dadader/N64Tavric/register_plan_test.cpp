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
#include "n64tavric/translator.h"

namespace {

using N64Tavric::CodeFunction;
using N64Tavric::Instruction;
using N64Tavric::translator_decoder_options;
using N64Tavric::detail::analyze_words;
using N64Tavric::detail::plan_registers;
using N64Tavric::detail::PlanScratch;
using N64Tavric::detail::RegisterPlan;
using N64Tavric::detail::WordScratch;

// Instruction words, as the assembler writes them.
constexpr uint32_t plan_addu_t0_t1_t2 = 0x012A4021; // addu $t0, $t1, $t2
constexpr uint32_t plan_lw_t0_a0 = 0x8C880000;      // lw $t0, 0($a0)
constexpr uint32_t plan_jal = 0x0C000100;           // jal 0x80000400
constexpr uint32_t plan_add_s = 0x46041000;         // add.s $f0, $f2, $f4
constexpr uint32_t plan_jr_ra = 0x03E00008;         // jr $ra
constexpr uint32_t plan_nop = 0;
constexpr uint32_t plan_bnez_t1_back2 = 0x1520FFFE; // bnez $t1, two instructions back from the slot
constexpr uint32_t plan_addu_t4_t5_t6 = 0x01AE6021; // addu $t4, $t5, $t6
constexpr uint32_t plan_jr_t1 = 0x01200008;         // jr $t1: a jump the bare-word rules leave out

// The word analysis of a function at `address` made of `words`, as the planner runs it.
WordScratch analyze_fixture(uint32_t address, const std::vector<uint32_t>& words) {
    CodeFunction function;
    function.address = address;
    std::vector<Instruction> instructions;
    for (size_t i = 0; i < words.size(); i++) {
        function.words.push_back(__builtin_bswap32(words[i]));
        instructions.emplace_back(words[i], function.address + 4 * static_cast<uint32_t>(i),
                                  translator_decoder_options);
    }
    WordScratch scratch;
    analyze_words(function, instructions, scratch);
    return scratch;
}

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

// The function of a body: the body, then jr $ra and its delay slot.
CodeFunction plan_function(const std::vector<uint32_t>& words) {
    CodeFunction function;
    function.address = 0x80000000;
    for (const uint32_t word : words) {
        function.words.push_back(__builtin_bswap32(word));
    }
    function.words.push_back(__builtin_bswap32(plan_jr_ra));
    function.words.push_back(__builtin_bswap32(plan_nop));
    return function;
}

void expect_plan(const RegisterPlan& plan, const RegisterPlanCase& c) {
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

TEST_P(RegisterPlanTest, HoldsTheRegistersWorthHolding) {
    PlanScratch scratch;
    expect_plan(plan_registers(plan_function(GetParam().words), scratch), GetParam());
}

// The same with the scratch of a function before it that uses every register many times: the
// counts of one function do not carry over to the next.
TEST_P(RegisterPlanTest, HoldsTheSameAfterAFunctionOfManyUses) {
    std::vector<uint32_t> busy;
    for (uint32_t r = 0; r < 32; r++) {
        const uint32_t even = r & ~1u;
        for (int repeat = 0; repeat < 4; repeat++) {
            // addu r, r, r and add.s on the even FPR at or below r, each into itself.
            busy.push_back((r << 21) | (r << 16) | (r << 11) | 0x21);
            busy.push_back(0x46000000u | (even << 16) | (even << 11) | (even << 6));
        }
    }
    PlanScratch scratch;
    plan_registers(plan_function(busy), scratch);
    expect_plan(plan_registers(plan_function(GetParam().words), scratch), GetParam());
}

const uint32_t t0 = plan_bit(8), t1 = plan_bit(9), t2 = plan_bit(10), a0 = plan_bit(4);

constexpr uint32_t plan_mult_t0_t1 = 0x01090018; // mult $t0, $t1: uses hi and lo
constexpr uint32_t plan_c_eq_s = 0x46020032;     // c.eq.s $f0, $f2: uses the FPU condition

// addu r, r, r for each of the twelve registers t0-t7 and s0-s3 (8-19): three uses of each, more
// registers worth holding than there are host registers; `first` goes before them.
std::vector<uint32_t> plan_twelve_used_thrice(std::vector<uint32_t> first) {
    for (uint32_t r = 8; r < 20; r++) {
        first.push_back((r << 21) | (r << 16) | (r << 11) | 0x21);
    }
    return first;
}
// The registers 8 to `last`.
constexpr uint32_t plan_from_t0_to(int last) { return ((2u << last) - 1) & ~0xFFu; }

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
        // One use does not, nor do two, which only match the load and the store.
        RegisterPlanCase{"OneUseStaysInTheContext", {plan_addu_t0_t1_t2}, 0, 0, t0, 0, 0},
        RegisterPlanCase{
            "UsesThatOnlyMatchTheCostStayInTheContext", {plan_addu_t0_t1_t2, plan_addu_t0_t1_t2}, 0, 0, t0, 0, 0},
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
        // A use inside a loop, its delay slot included, counts eight times; the uses after the
        // loop count once.
        RegisterPlanCase{"LoopUsesCountEightfold",
                         {plan_addu_t0_t1_t2, plan_bnez_t1_back2, plan_lw_t0_a0, plan_addu_t4_t5_t6},
                         t0 | t1 | t2 | a0,
                         0,
                         t0 | plan_bit(12),
                         a0,
                         0},
        // A jump through another register than ra: the written registers are still found.
        RegisterPlanCase{
            "WrittenPastAJumpThroughARegister",
            {plan_addu_t4_t5_t6, plan_jr_t1, plan_nop, plan_addu_t0_t1_t2, plan_addu_t0_t1_t2, plan_addu_t0_t1_t2},
            t0 | t1 | t2,
            0,
            t0 | plan_bit(12),
            0,
            0},
        // Ten host registers take the most used of twelve registers (the earlier of equals);
        // a function using hi and lo keeps two of them for those, one using the FPU condition
        // one.
        RegisterPlanCase{"AllHostsHoldGeneralRegisters", plan_twelve_used_thrice({}), plan_from_t0_to(17), 0,
                         plan_from_t0_to(19), 0, 0},
        RegisterPlanCase{"HiAndLoKeepTheirHosts", plan_twelve_used_thrice({plan_mult_t0_t1}), plan_from_t0_to(15), 0,
                         plan_from_t0_to(19), 0, 0},
        RegisterPlanCase{"TheFpuConditionKeepsItsHost", plan_twelve_used_thrice({plan_c_eq_s}), plan_from_t0_to(16), 0,
                         plan_from_t0_to(19), 0, 0},
        // Singles of even registers hold their slots, reached only by their low words.
        RegisterPlanCase{"SinglesHoldNarrowSlots",
                         {plan_add_s, plan_add_s, plan_add_s},
                         0,
                         plan_bit(0) | plan_bit(2) | plan_bit(4),
                         0,
                         0,
                         plan_bit(0) | plan_bit(2) | plan_bit(4)}),
    [](const testing::TestParamInfo<RegisterPlanCase>& plan_case) { return plan_case.param.name; });

// Where a general register may stay a bare word (its upper half undefined): the analysis settles
// its loops, and the instructions before and after them get what the settled loops give.
struct BareWordCase {
    std::string name;
    std::vector<uint32_t> words; // the whole function
    size_t index;                // the instruction asked about
    int reg;
    bool allowed; // the register may be a bare word there
};

class BareWordTest : public testing::TestWithParam<BareWordCase> {};

TEST_P(BareWordTest, SettlesLoopsAndWhatSurroundsThem) {
    const BareWordCase& c = GetParam();
    const WordScratch scratch = analyze_fixture(0x80000000, c.words);
    ASSERT_EQ(scratch.allowed.size(), c.words.size());
    EXPECT_EQ(((scratch.allowed[c.index] >> c.reg) & 1u) != 0, c.allowed);
}

constexpr uint32_t word_daddu_t0_a0_a1 = 0x0085402D; // daddu $t0, $a0, $a1: not a sign-extended word
constexpr uint32_t word_daddu_t2_a0_a1 = 0x0085502D; // daddu $t2, $a0, $a1
constexpr uint32_t word_daddu_t0_t0_t0 = 0x0108402D; // daddu $t0, $t0, $t0
constexpr uint32_t word_addiu_t1_m1 = 0x2529FFFF;    // addiu $t1, $t1, -1
constexpr uint32_t word_addiu_t2_5 = 0x240A0005;     // addiu $t2, $zero, 5
constexpr uint32_t word_bnez_t1_back2 = 0x1520FFFE;  // bnez $t1, two instructions back from the slot
constexpr uint32_t word_beqz_a2_fwd2 = 0x10C00002;   // beqz $a2, two instructions past the slot
constexpr uint32_t word_sd_t0_a3 = 0xFCE80000;       // sd $t0, 0($a3): reads all of t0
constexpr uint32_t word_beqz_a2_fwd1 = 0x10C00001;   // beqz $a2, one instruction past the slot
constexpr uint32_t word_dmult_t1_t0 = 0x0128001C;    // dmult $t1, $t0: reads all of both
constexpr uint32_t word_mfc0_t1_status = 0x40096000; // mfc0 $t1, $12: a helper call
constexpr uint32_t word_addiu_t0_5 = 0x24080005;     // addiu $t0, $zero, 5
constexpr uint32_t word_beqz_t0_fwd2 = 0x11000002;   // beqz $t0, two instructions past the slot
constexpr uint32_t word_bgezal_a3_far = 0x04F11000;  // bgezal $a3, far past the function's end
constexpr uint32_t word_bnez_t1_back3 = 0x1520FFFD;  // bnez $t1, three instructions back from the slot
constexpr uint32_t word_addiu_t1_5 = 0x24090005;     // addiu $t1, $zero, 5
constexpr uint32_t word_or_t0_t1_a0 = 0x01244025;    // or $t0, $t1, $a0: a word when both sources are
constexpr uint32_t word_or_t0_a0_t1 = 0x00894025;    // or $t0, $a0, $t1
constexpr uint32_t word_b_back4 = 0x1000FFFC;        // b, four instructions back from the slot
constexpr uint32_t word_j_second = 0x08000001;       // j to the function's second instruction
constexpr uint32_t word_j_fifth = 0x08000004;        // j to the function's fifth instruction

INSTANTIATE_TEST_SUITE_P(Words, BareWordTest,
                         testing::Values(
                             // After the loop, a label both paths reach with t0 from daddu, whose whole value sd
                             // stores: t0 must be whole there.
                             BareWordCase{"AfterTheLoop",
                                          {word_daddu_t0_a0_a1, word_addiu_t1_m1, word_bnez_t1_back2, plan_nop,
                                           word_beqz_a2_fwd2, plan_nop, word_daddu_t0_t0_t0, word_sd_t0_a3, plan_jr_ra,
                                           plan_nop},
                                          7,
                                          8,
                                          false},
                             // Before the loop, t2 is written before anything reads it: any value will do.
                             BareWordCase{"BeforeTheLoop",
                                          {word_daddu_t2_a0_a1, word_addiu_t2_5, word_addiu_t1_m1, word_bnez_t1_back2,
                                           plan_nop, plan_jr_ra, plan_nop},
                                          1,
                                          10,
                                          true},
                             // Inside the loop, t1 is a sign-extended word on every path.
                             BareWordCase{"InsideTheLoop",
                                          {word_daddu_t0_a0_a1, word_addiu_t1_m1, word_bnez_t1_back2, plan_nop,
                                           word_sd_t0_a3, plan_jr_ra, plan_nop},
                                          2,
                                          9,
                                          true},
                             // At the label, t0 from daddu is read whole by dmult before addiu writes it.
                             BareWordCase{"ReadWholeByADoublewordMultiply",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, word_dmult_t1_t0,
                                           word_addiu_t0_5, plan_jr_ra, plan_nop},
                                          3,
                                          8,
                                          false},
                             // A helper call writes every held register back whole, t0 too.
                             BareWordCase{"WrittenBackByAHelperCall",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, word_mfc0_t1_status,
                                           word_addiu_t0_5, plan_jr_ra, plan_nop},
                                          3,
                                          8,
                                          false},
                             // A branch compares t0 whole; both paths from it write t0 before anything else reads it.
                             BareWordCase{"ComparedWholeByABranch",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, word_beqz_t0_fwd2,
                                           plan_nop, word_addiu_t0_5, word_addiu_t0_5, plan_jr_ra, plan_nop},
                                          3,
                                          8,
                                          false},
                             // A conditional call out of the function writes every held register back whole.
                             BareWordCase{"WrittenBackByABranchAndLink",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, word_bgezal_a3_far,
                                           plan_nop, word_addiu_t0_5, plan_jr_ra, plan_nop},
                                          3,
                                          8,
                                          false},
                             // Late in the loop, t2 is written again at the loop's head before anything reads it:
                             // the loop settles with t2 dead there.
                             BareWordCase{"DeadAcrossTheBackwardEdge",
                                          {word_daddu_t2_a0_a1, word_daddu_t2_a0_a1, word_addiu_t1_m1,
                                           word_bnez_t1_back3, plan_nop, word_addiu_t2_5, plan_jr_ra, plan_nop},
                                          2,
                                          10,
                                          true},
                             // An or of a word (t1) and a0, which arrives whole: t0 is no word, and sd
                             // stores all of it after the label; either source decides.
                             BareWordCase{"OrWithAWholeSecondSource",
                                          {word_addiu_t1_5, word_or_t0_t1_a0, word_beqz_a2_fwd1, plan_nop,
                                           word_sd_t0_a3, plan_jr_ra, plan_nop},
                                          4,
                                          8,
                                          false},
                             BareWordCase{"OrWithAWholeFirstSource",
                                          {word_addiu_t1_5, word_or_t0_a0_t1, word_beqz_a2_fwd1, plan_nop,
                                           word_sd_t0_a3, plan_jr_ra, plan_nop},
                                          4,
                                          8,
                                          false},
                             // Nothing reads t0 whole after the label before addiu writes it.
                             BareWordCase{"WrittenBeforeRead",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, plan_nop, word_addiu_t0_5,
                                           plan_jr_ra, plan_nop},
                                          3,
                                          8,
                                          true},
                             // A loop closed by a jump back: daddu leaves t0 whole on the way round, and dmult
                             // reads all of it.
                             BareWordCase{"LoopClosedByABranchAlways",
                                          {word_addiu_t0_5, plan_nop, word_dmult_t1_t0, word_daddu_t0_a0_a1,
                                           word_b_back4, plan_nop, plan_jr_ra, plan_nop},
                                          2,
                                          8,
                                          false},
                             BareWordCase{"LoopClosedByAJump",
                                          {word_addiu_t0_5, plan_nop, word_dmult_t1_t0, word_daddu_t0_a0_a1,
                                           word_j_second, plan_nop, plan_jr_ra, plan_nop},
                                          2,
                                          8,
                                          false},
                             // A helper call in a jump's delay slot writes every held register back whole, t0
                             // too, though the jump's target writes t0 before reading it.
                             BareWordCase{"WrittenBackByAHelperCallInADelaySlot",
                                          {word_daddu_t0_a0_a1, word_j_fifth, word_mfc0_t1_status, plan_nop,
                                           word_addiu_t0_5, plan_jr_ra, plan_nop},
                                          1,
                                          8,
                                          false},
                             // The same late in a function whose length is no multiple of four.
                             BareWordCase{"WrittenBeforeReadNearTheEnd",
                                          {word_daddu_t0_a0_a1, word_beqz_a2_fwd1, plan_nop, plan_nop, word_addiu_t0_5,
                                           plan_jr_ra, plan_nop},
                                          4,
                                          8,
                                          true}),
                         [](const testing::TestParamInfo<BareWordCase>& word_case) { return word_case.param.name; });

// A conditional branch must land inside its function for the analysis to take the function: one
// that leaves it (a tail call from a branch) leaves the function without bare-word places. Each
// function is beqz $a2 first, then a nop, jr $ra and its slot.
struct BranchTargetCase {
    std::string name;
    uint32_t address; // the function's
    uint16_t offset;  // the branch's, in instructions from its slot
    bool analyzed;    // the analysis takes the function
};

class BranchTargetTest : public testing::TestWithParam<BranchTargetCase> {};

TEST_P(BranchTargetTest, TakesOnlyFunctionsWhoseBranchesLandInside) {
    const BranchTargetCase& c = GetParam();
    const std::vector<uint32_t> words = {0x10C00000u | c.offset, plan_nop, plan_jr_ra, plan_nop};
    const WordScratch scratch = analyze_fixture(c.address, words);
    EXPECT_EQ(scratch.allowed.size(), c.analyzed ? words.size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, BranchTargetTest,
                         testing::Values(BranchTargetCase{"TheLastInstruction", 0x80000000, 2, true},
                                         BranchTargetCase{"JustPastTheEnd", 0x80000000, 3, false},
                                         BranchTargetCase{"JustBeforeTheStart", 0x80000000, 0xFFFE, false},
                                         // The function runs past the top of the address space; the branch's target, 0,
                                         // lies below its start though within its length of it.
                                         BranchTargetCase{"BelowTheStartOfAFunctionThatWraps", 0xFFFFFFF8, 1, false}),
                         [](const testing::TestParamInfo<BranchTargetCase>& target_case) {
                             return target_case.param.name;
                         });

// A branch or jump in the delay slot of another leaves the function outside the analysis' rules;
// after a break or a syscall, which have no delay slot that runs, it is a branch like any other.
struct DelaySlotCase {
    std::string name;
    std::vector<uint32_t> words; // the whole function
    bool analyzed;
};

class DelaySlotTest : public testing::TestWithParam<DelaySlotCase> {};

TEST_P(DelaySlotTest, TakesNoControlInADelaySlot) {
    const DelaySlotCase& c = GetParam();
    const WordScratch scratch = analyze_fixture(0x80000000, c.words);
    EXPECT_EQ(scratch.allowed.size(), c.analyzed ? c.words.size() : 0u);
}

constexpr uint32_t word_j_first = 0x08000000; // j to the function's first instruction
constexpr uint32_t word_break = 0x0000000D;
constexpr uint32_t word_syscall = 0x0000000C;

INSTANTIATE_TEST_SUITE_P(
    Slots, DelaySlotTest,
    testing::Values(
        DelaySlotCase{
            "BranchInABranchsSlot", {word_beqz_a2_fwd1, word_beqz_a2_fwd1, plan_nop, plan_jr_ra, plan_nop}, false},
        DelaySlotCase{"JumpInABranchsSlot", {word_beqz_a2_fwd1, word_j_first, plan_nop, plan_jr_ra, plan_nop}, false},
        DelaySlotCase{"BranchAfterABreak", {word_break, word_beqz_a2_fwd1, plan_nop, plan_jr_ra, plan_nop}, true},
        DelaySlotCase{"BranchAfterASyscall", {word_syscall, word_beqz_a2_fwd1, plan_nop, plan_jr_ra, plan_nop}, true}),
    [](const testing::TestParamInfo<DelaySlotCase>& slot_case) { return slot_case.param.name; });

} // namespace
