// The operations the translator emits for each shape of control flow, as the recording
// generator logs them, over functions assembled by the test.

#include <gtest/gtest.h>

#include "loaded_mod.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// A generator's log without its comment lines.
std::string without_comment_lines(const std::string& log) {
    std::string kept;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("comment ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

struct GoldenCase {
    const char* name;
    std::string source; // assembler text of the functions
    const char* function;
    const char* log;
    const char* out = "";
    ModWriterOptions options = {};
};

std::vector<GoldenCase> golden_cases() {
    ModWriterOptions with_import;
    with_import.dependencies = {"dep"};
    with_import.imports = {{"imported", 0}};
    ModWriterOptions with_event;
    with_event.events = {"ping"};
    const std::string callee = asm_function("callee", "jr $ra\nnop");

    return {
        {"JalLocal", asm_function("caller", "jal callee\naddiu $a0, $zero, 1\njr $ra\nnop") + callee, "caller",
         "begin_function \"caller\" 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "call_local_function 1\n"
         "goto_label after_0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "define_label after_0\n"
         "return 0\n"
         "end_function\n"},
        {"JalImport", asm_function("caller", "jal imported\naddiu $a0, $zero, 1\njr $ra\nnop"), "caller",
         "begin_function \"caller\" 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "call_reference_symbol section=0xFFFD symbol=0 offset=0x0\n"
         "goto_label after_0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "define_label after_0\n"
         "return 0\n"
         "end_function\n",
         "", with_import},
        {"JalEvent", asm_function("caller", "jal ping\naddiu $a0, $zero, 1\njr $ra\nnop"), "caller",
         "begin_function \"caller\" 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "trigger_event 0\n"
         "goto_label after_0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "define_label after_0\n"
         "return 0\n"
         "end_function\n",
         "", with_event},
        {"Jalr", asm_function("caller", "jalr $t9\naddiu $a0, $zero, 1\njr $ra\nnop"), "caller",
         "begin_function \"caller\" 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "call_by_register 25\n"
         "goto_label after_0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "define_label after_0\n"
         "return 0\n"
         "end_function\n"},
        {"JrRa", asm_function("f", "jr $ra\naddiu $v0, $zero, 7"), "f",
         "begin_function \"f\" 0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=7\n"
         "return 0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=7\n"
         "end_function\n"},
        {"Beq", asm_function("f", "beq $a0, $a1, 1f\naddiu $v0, $zero, 1\naddiu $v0, $zero, 2\n1: jr $ra\nnop"), "f",
         "begin_function \"f\" 0\n"
         "open_branch equal rs=4, rt=5\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "goto_label L_8100000C\n"
         "close_branch\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=2\n"
         "define_label L_8100000C\n"
         "return 0\n"
         "end_function\n"},
        {"BeqlSkipsItsDelaySlotOnTheFallThroughPath",
         asm_function("f", "beql $a0, $a1, 1f\naddiu $v0, $zero, 1\naddiu $v0, $zero, 2\n1: jr $ra\nnop"), "f",
         "begin_function \"f\" 0\n"
         "open_branch equal rs=4, rt=5 likely\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "goto_label L_8100000C\n"
         "close_branch\n"
         "goto_label skip_0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "define_label skip_0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=2\n"
         "define_label L_8100000C\n"
         "return 0\n"
         "end_function\n"},
        {"Bgezal",
         asm_function("f", "bgezal $a0, 2f\naddiu $a0, $zero, 1\njr $ra\nnop") +
             asm_function("callee", "2: jr $ra\nnop"),
         "f",
         "begin_function \"f\" 0\n"
         "open_branch greater_equal signed_doubleword(rs=4), zero link\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "call_local_function 1\n"
         "goto_label after_0\n"
         "close_branch\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "define_label after_0\n"
         "return 0\n"
         "end_function\n"},
        {"JToAnotherFunctionIsATailCall", asm_function("f", "j callee\naddiu $a0, $zero, 1") + callee, "f",
         "begin_function \"f\" 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "before_tail_call\n"
         "call_local_function 1\n"
         "return 0\n"
         "binary_op add_word rt=4 <- rs=0, imm_s16=1\n"
         "end_function\n",
         "[Info] Tail call in f to 0x81000008\n"},
        {"JToItselfPausesWithoutItsDelaySlot", asm_function("f", "1: j 1b\naddiu $v0, $zero, 1"), "f",
         "begin_function \"f\" 0\n"
         "define_label L_81000000\n"
         "pause_self\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "end_function\n"},
        {"BranchIntoAJrDelaySlot", asm_function("f", "beq $a0, $zero, 1f\nnop\njr $ra\n1: addiu $v0, $zero, 1"), "f",
         "begin_function \"f\" 0\n"
         "open_branch equal rs=4, rt=0\n"
         "goto_label L_8100000C\n"
         "close_branch\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "return 0\n"
         "define_label L_8100000C\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "end_function\n"},
        {"TwoBranchesToOneTargetMakeOneLabel",
         asm_function("f", "beq $a0, $zero, 1f\nnop\nbne $a1, $zero, 1f\nnop\naddiu $v0, $zero, 2\n1: jr $ra\nnop"),
         "f",
         "begin_function \"f\" 0\n"
         "open_branch equal rs=4, rt=0\n"
         "goto_label L_81000014\n"
         "close_branch\n"
         "open_branch not_equal rs=5, rt=0\n"
         "goto_label L_81000014\n"
         "close_branch\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=2\n"
         "define_label L_81000014\n"
         "return 0\n"
         "end_function\n"},
        // The lw of the table leaves the entry's address; the addu is both marked and added.
        {"TableJumpTargetsGetLabels",
         asm_function("f", "sll $a0, $a0, 2\nlui $v0, %hi(table)\naddu $v0, $v0, $a0\nlw $v0, %lo(table)($v0)\n"
                           "jr $v0\nnop\n2: jr $ra\naddiu $v0, $zero, 1\n3: jr $ra\naddiu $v0, $zero, 2") +
             ".section .rodata\ntable: .word 2b, 3b, 2b\n",
         "f",
         "begin_function \"f\" 0\n"
         "binary_op shift_left_word rd=4 <- rt=4, sa=2\n"
         "unary_op load_upper rt=2 <- imm_u16=0x8100 reloc type=5 section=1 offset=0x0\n"
         "jump_table_addend table=0x81000030 index_register=4\n"
         "binary_op add_word rd=2 <- rs=2, rt=4\n"
         "binary_op add_word rt=2 <- rs=2, imm_s16=48 reloc type=6 section=1 offset=0x0\n"
         "table_jump table=0x81000030 register=2 section=1 entries=3\n"
         "table_case 0 L_81000018\n"
         "table_case 1 L_81000020\n"
         "table_case 2 L_81000018\n"
         "table_bounds_error jr=0x81000010 table=0x81000030\n"
         "table_end\n"
         "define_label L_81000018\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "return 0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "define_label L_81000020\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=2\n"
         "return 0\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=2\n"
         "end_function\n"},
        // The copy of a delay slot inside the call keeps the slot's own relocation.
        {"DelaySlotKeepsItsRelocation",
         asm_function("f", "jal callee\nlui $a0, %hi(data)\naddiu $a0, $a0, %lo(data)\njr $ra\nnop") + callee +
             ".data\ndata: .word 0\n",
         "f",
         "begin_function \"f\" 0\n"
         "unary_op load_upper rt=4 <- imm_u16=0x8100 reloc type=5 section=1 offset=0x0\n"
         "call_local_function 1\n"
         "goto_label after_0\n"
         "unary_op load_upper rt=4 <- imm_u16=0x8100 reloc type=5 section=1 offset=0x0\n"
         "define_label after_0\n"
         "binary_op add_word rt=4 <- rs=4, imm_s16=32 reloc type=6 section=1 offset=0x0\n"
         "return 0\n"
         "end_function\n"},
        {"CallsNumberTheirAfterLabelsInOrder",
         asm_function("f", "jal callee\nnop\njal callee\nnop\njal callee\nnop\njr $ra\nnop") + callee, "f",
         "begin_function \"f\" 0\n"
         "call_local_function 1\n"
         "goto_label after_0\n"
         "define_label after_0\n"
         "call_local_function 1\n"
         "goto_label after_1\n"
         "define_label after_1\n"
         "call_local_function 1\n"
         "goto_label after_2\n"
         "define_label after_2\n"
         "return 0\n"
         "end_function\n"},
        // A branch to an earlier function is a tail call; it must not hold up the label of the
        // branch that follows, which belongs on its own instruction.
        {"BranchBelowTheStartLeavesLaterLabelsInPlace",
         asm_function("first", "1: jr $ra\nnop") +
             asm_function("g", "beq $a0, $zero, 1b\nnop\nbne $a1, $zero, 2f\nnop\naddiu $v0, $zero, 1\n"
                               "2: jr $ra\nnop"),
         "g",
         "begin_function \"g\" 1\n"
         "open_branch equal rs=4, rt=0\n"
         "before_tail_call\n"
         "call_local_function 0\n"
         "return 1\n"
         "close_branch\n"
         "open_branch not_equal rs=5, rt=0\n"
         "goto_label L_8100001C\n"
         "close_branch\n"
         "binary_op add_word rt=2 <- rs=0, imm_s16=1\n"
         "define_label L_8100001C\n"
         "return 1\n"
         "end_function\n",
         "Tail call in g to 0x81000000\n"},
    };
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenLog : public MipsFixtureTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenLog, OperationsMatch) {
    const GoldenCase& c = GetParam();
    const LoadedMod mod = load_assembled_mod(asm_source(c.source), dir_.path(), c.options);
    const Translated result = translate_logged(mod.context, mod.function(c.function));
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_EQ(result.log, c.log);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Translator, GoldenLog, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& test) { return test.param.name; });

TEST(Translator, AFunctionWithoutWordsIsOnlyBegunAndEnded) {
    CodeContext ctx;
    add_function(ctx, "empty", 0x81000000, {});
    const Translated result = translate_logged(ctx, 0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.log, "begin_function \"empty\" 0\nend_function\n");
}

TEST(Translator, AJumpAsTheLastInstructionHasNoDelaySlot) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, {0x03E00008}); // jr ra
    const Translated result = translate_logged(ctx, 0);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.log, "begin_function \"f\" 0\nreturn 0\nend_function\n");
}

// The decoder runs under its own configuration, whatever the process-wide switches say: moves
// and beqz stay or and beq; b stays b.
TEST(Translator, DecodesIndependentlyOfTheProcessSwitches) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000,
                 {0x00801025,   // or v0,a0,zero
                  0x10800001,   // beq a0,zero,+1
                  0x00000000,   // nop
                  0x1000FFFF}); // b to itself
    const DecoderOptions saved = process_decoder_options();
    for (const DecoderOptions process : {DecoderOptions::all(), DecoderOptions::none()}) {
        set_process_decoder_options(process);
        const Translated result = translate_logged(ctx, 0);
        EXPECT_TRUE(result.ok) << result.err;
        EXPECT_EQ(result.log, "begin_function \"f\" 0\n"
                              "binary_op bit_or rd=2 <- rs=4, rt=0\n"
                              "open_branch equal rs=4, rt=0\n"
                              "goto_label L_8100000C\n"
                              "close_branch\n"
                              "define_label L_8100000C\n"
                              "pause_self\n"
                              "end_function\n");
    }
    set_process_decoder_options(saved);
}

// Disassembly is formatted only on request: for gen_comment, and for the text stream.
TEST(Translator, CommentsAndTextOnlyWhenAsked) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000,
                 {0x10800003,   // beq a0,zero,+3
                  0x00000000,   // nop
                  0x0C400010,   // jal 0x81000040
                  0x00000000,   // nop
                  0x03E00008,   // jr ra
                  0x00000000}); // nop
    add_function(ctx, "g", 0x81000040, {0x03E00008, 0x00000000}, false);

    const Translated plain = translate_logged(ctx, 0);
    EXPECT_EQ(plain.log.find("comment"), std::string::npos) << plain.log;

    std::ostringstream text;
    TranslateOptions options;
    options.comments = true;
    options.text = &text;
    const Translated commented = translate_logged(ctx, 0, options);
    EXPECT_TRUE(commented.ok) << commented.err;
    EXPECT_NE(commented.log.find("comment 0x81000000: beq        a0,zero,L_81000010\n"), std::string::npos)
        << commented.log;
    EXPECT_NE(commented.log.find("comment 0x81000008: jal        0x81000040\n"), std::string::npos) << commented.log;
    // The generator sees the same operations with and without comments.
    EXPECT_EQ(without_comment_lines(commented.log), plain.log);
    EXPECT_EQ(text.str(), "void f(uint8_t* rdram, CpuContext* ctx) {\n"
                          "    // 0x81000000: beq        a0,zero,L_81000010\n"
                          "        // 0x81000004: nop\n"
                          "    goto L_81000010;\n"
                          "    // 0x81000004: nop\n"
                          "    // 0x81000008: jal        0x81000040\n"
                          "    // 0x8100000C: nop\n"
                          "    goto after_0;\n"
                          "    // 0x8100000C: nop\n"
                          "after_0:\n"
                          "L_81000010:\n"
                          "    // 0x81000010: jr         ra\n"
                          "    // 0x81000014: nop\n"
                          "    // 0x81000014: nop\n"
                          "}\n");
}

} // namespace

// A set-on-less-than whose result only the branch right after it reads becomes that comparison's
// own branch, with the register set on each way out (TranslateOptions::fuse_compare_branches):
// only where the target is entered by that branch alone and the delay slot can go first.
TEST(Translator, CompareBranchesFuseOnlyWhereTheirTargetIsTheirsAlone) {
    // b 2f; nop; 1: addiu t0,t0,1; 2: slt v0,t0,a1; bnez v0,1b; addu v1,v1,t0; jr ra; nop
    const std::vector<uint32_t> loop = {0x10000002, 0x00000000, 0x25080001, 0x0105102A,
                                        0x1440FFFD, 0x00681821, 0x03E00008, 0x00000000};
    struct Case {
        const char* name;
        size_t index;
        uint32_t word;
        bool fused;
    };
    const Case cases[] = {
        {"loop", 0, 0x10000002, true},
        {"sltu", 3, 0x0105102B, true},                             // sltu v0,t0,a1
        {"slti", 3, 0x29027FFF, true},                             // slti v0,t0,0x7FFF
        {"sltiu", 3, 0x2D028000, true},                            // sltiu v0,t0,-0x8000
        {"beqz", 4, 0x1040FFFD, true},                             // taken where the register is 0
        {"target fallen into", 0, 0x24090000, false},              // addiu t1,zero,0 instead of b
        {"slot writes a compared register", 5, 0x25080001, false}, // addiu t0,t0,1
        {"slot reads the set register", 5, 0x00621821, false},     // addu v1,v1,v0
        {"set register r0", 3, 0x0105002A, false},                 // slt zero,t0,a1
        {"branch on another register", 4, 0x1460FFFD, false},      // bnez v1,1b
    };
    TranslateOptions options;
    options.fuse_delay_slots = true;
    options.fuse_compare_branches = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = loop;
        words[c.index] = c.word;
        CodeContext ctx;
        add_function(ctx, "f", 0x81000000, words);
        const Translated result = translate_logged(ctx, 0, options);
        ASSERT_TRUE(result.ok) << result.err;
        EXPECT_EQ(result.log.find("binary_op less") == std::string::npos, c.fused) << result.log;
    }

    // A second branch to the target: set $v0 there on one way in only would be wrong.
    std::vector<uint32_t> two_ways = loop;
    two_ways[6] = 0x10C0FFFB; // beq a2,zero,1b
    two_ways.insert(two_ways.end(), {0x00000000, 0x03E00008, 0x00000000});
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, two_ways);
    const Translated shared = translate_logged(ctx, 0, options);
    ASSERT_TRUE(shared.ok) << shared.err;
    EXPECT_NE(shared.log.find("binary_op less"), std::string::npos) << shared.log;

    // $v0 is set where the loop ends; at the loop's head the compare writes it again before
    // anything reads it, so it is not set there.
    CodeContext fused_ctx;
    add_function(fused_ctx, "f", 0x81000000, loop);
    const Translated fused = translate_logged(fused_ctx, 0, options);
    EXPECT_EQ(fused.log, "begin_function \"f\" 0\n"
                         "goto_label L_8100000C\n"
                         "define_label L_81000008\n"
                         "binary_op add_word rt=8 <- rs=8, imm_s16=1\n"
                         "define_label L_8100000C\n"
                         "binary_op add_word rd=3 <- rs=3, rt=8\n"
                         "open_branch less signed_doubleword(rs=8), rt=5\n"
                         "goto_label L_81000008\n"
                         "close_branch\n"
                         "binary_op bit_or rt=2 <- rs=0, imm_u16=0x0\n"
                         "return 0\n"
                         "end_function\n");
    // Without the option the set-on-less-than stays as it is.
    options.fuse_compare_branches = false;
    EXPECT_NE(translate_logged(fused_ctx, 0, options).log.find("binary_op less"), std::string::npos);
}

// A loop closed by a set-on-less-than and its branch, with a copy in the branch's delay slot and
// an exit of its own (the inner loop of an insertion sort):
// 0: b 3f; nop; 1: sw a1,0(v0); beq v1,t1,4f; addiu v0,a2,-4; 3: lw a1,-4(v0);
// addiu v1,v1,-1; slt a3,t0,a1; bnez a3,1b; move a2,v0; jr ra; nop; 4: move a2,a0; jr ra; nop
namespace {
std::vector<uint32_t> compare_closed_loop() {
    return {0x10000004, 0x00000000, 0xAC450000, 0x10690008, 0x24C2FFFC, 0x8C45FFFC, 0x2463FFFF, 0x0105382A,
            0x14E0FFF9, 0x00403025, 0x03E00008, 0x00000000, 0x00803025, 0x03E00008, 0x00000000};
}
} // namespace

// Where the code at a fused compare's target writes the register again before reading it (a loop
// closed by the compare), the register is set only at the targets of the branches on the way
// there whose value may still be read, not at the loop's head on every pass.
TEST(Translator, CompareBranchSetsItsRegisterOnlyWhereTheValueLeavesTheLoop) {
    const std::vector<uint32_t> loop = compare_closed_loop();
    struct Case {
        const char* name;
        size_t index;
        uint32_t word;
        const char* set_at; // the label the set follows, or none
    };
    const Case cases[] = {
        {"exit", 0, 0x10000004, "L_81000030"},
        {"read on the way", 2, 0xAC470000, "L_81000008"},          // sw a3,0(v0)
        {"read after the join", 6, 0x00671821, "L_81000008"},      // addu v1,v1,a3
        {"FPU operation on the way", 2, 0x44851000, "L_81000008"}, // mtc1 a1,$f2
        {"exit writes it first", 12, 0x00803825, nullptr},         // move a3,a0
    };
    TranslateOptions options;
    options.fuse_delay_slots = true;
    options.fuse_compare_branches = true;
    const std::string set = "binary_op bit_or rt=7 <- rs=0, imm_u16=0x1\n";
    const auto set_label = [&](const std::string& log) -> std::string {
        const size_t at = log.find(set);
        if (at == std::string::npos) {
            return "none";
        }
        EXPECT_EQ(log.find(set, at + 1), std::string::npos) << log;
        const size_t line = log.rfind("define_label ", at);
        return line == std::string::npos ? "?" : log.substr(line + 13, at - line - 14);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = loop;
        words[c.index] = c.word;
        CodeContext ctx;
        add_function(ctx, "f", 0x81000000, words);
        const Translated result = translate_logged(ctx, 0, options);
        ASSERT_TRUE(result.ok) << result.err;
        ASSERT_EQ(result.log.find("binary_op less"), std::string::npos) << result.log;
        EXPECT_EQ(set_label(result.log), c.set_at != nullptr ? c.set_at : "none") << result.log;
    }

    // A second branch to the exit (beqz a0,4f; nop in front; the branches within the loop keep
    // their offsets): the set stays at the loop's head.
    std::vector<uint32_t> shared = loop;
    shared.insert(shared.begin(), {0x1080000D, 0x00000000});
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, shared);
    const Translated result = translate_logged(ctx, 0, options);
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_EQ(set_label(result.log), "L_81000010") << result.log;
}

// A copy in a fused compare's delay slot runs after the branch, on the way through alone, where
// the code at the target reads the copy only as an addition's operand before the source is
// written again (that addition then reads the source) and the copy is dead on every way out.
TEST(Translator, CompareBranchSlotCopyRunsOnTheWayThroughAlone) {
    // The slot of bnez is move a2,v0, and addiu v0,a2,-4 reads the copy at the target.
    const std::vector<uint32_t> loop = compare_closed_loop();
    struct Case {
        const char* name;
        size_t index;
        uint32_t word;
        const char* addition; // the addition at the target as translated, where the copy runs after
    };
    const Case cases[] = {
        {"read by an addition", 0, 0x10000004, "binary_op add_word rt=2 <- rs=2, imm_s16=-4"},
        {"source written at the join", 4, 0x24C5FFFC, "binary_op add_word rt=5 <- rs=2, imm_s16=-4"}, // addiu a1,a2,-4
        {"read by a store", 2, 0xAC460000, nullptr},                                                  // sw a2,0(v0)
        {"read at the exit", 12, 0x00C43021, nullptr},                                                // addu a2,a2,a0
        {"read after the join", 6, 0x00661821, nullptr},                                              // addu v1,v1,a2
    };
    TranslateOptions options;
    options.fuse_delay_slots = true;
    options.fuse_compare_branches = true;
    const std::string copy = "binary_op bit_or rd=6 <- rs=2, rt=0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = loop;
        words[c.index] = c.word;
        CodeContext ctx;
        add_function(ctx, "f", 0x81000000, words);
        const Translated result = translate_logged(ctx, 0, options);
        ASSERT_TRUE(result.ok) << result.err;
        const size_t at = result.log.find(copy);
        const size_t branch = result.log.find("open_branch less");
        ASSERT_NE(at, std::string::npos) << result.log;
        ASSERT_NE(branch, std::string::npos) << result.log;
        EXPECT_EQ(at > branch, c.addition != nullptr) << result.log;
        // The addition at the target reads the source where the copy runs after the branch.
        if (c.addition != nullptr) {
            EXPECT_NE(result.log.find(c.addition), std::string::npos) << result.log;
        } else {
            EXPECT_NE(result.log.find("<- rs=6"), std::string::npos) << result.log;
        }
    }
    // The source not written before the join, after which the copy is read: it runs first.
    std::vector<uint32_t> joined = loop;
    joined[4] = 0x24C5FFFC; // addiu a1,a2,-4
    joined[6] = 0x00661821; // addu v1,v1,a2
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, joined);
    const Translated result = translate_logged(ctx, 0, options);
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_LT(result.log.find(copy), result.log.find("open_branch less")) << result.log;
}

namespace {

// Compiled code of every kind the walk meets: calls (local, imported, through a pointer), a jump
// table, loops, likely branches, globals reached through relocations, singles, doubles and
// conversions, 64-bit multiply and divide, stores of every width.
constexpr std::string_view varied_code = R"(
extern int imported(int);
int counter;
short halves[8];
unsigned char bytes[16];
double weights[4];
float scale = 1.5f;

__attribute__((noinline)) int helper(int x) { return x * 3 + 1; }

int classify(int x) {
    switch (x) {
    case 0: return helper(3) + 2;
    case 1: return imported(x) + 1;
    case 2: return x * 5;
    case 3: return helper(x) + 1;
    case 4: return 99;
    case 5: return -4;
    default: return 0;
    }
}

int sum_bytes(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        s = s * 31 + bytes[i & 15];
        bytes[i & 15] = (unsigned char)(s >> 3);
        halves[i & 7] = (short)s;
    }
    counter += s;
    return s;
}

double blend(double a, float b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        sum += weights[i & 3] * a + (double)(b * scale);
        if (sum > 100.0) {
            sum = sum / 3.0 - (double)(int)sum;
        }
    }
    return sum < 0.0 ? -sum : sum;
}

long long wide(long long a, long long b, int c) { return a * b + (a >> 3) + c / 7; }

int apply(int (*f)(int), int x) { return f(x + 1) + helper(x); }

float approach(float from, float to, float step) {
    while (from < to) {
        from += step;
        if (from > 1000.0f) break;
    }
    return from > to ? to : from;
}

int search(const int* values, int count, int wanted) {
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) >> 1;
        if (values[mid] == wanted) return mid;
        if (values[mid] < wanted) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
}
)";

// A shape the compiler rarely makes: a jump table's addition and load, each as the delay slot
// of a branch.
const std::string delay_slot_shapes = asm_function("in_slots", "sltiu $t0, $a0, 3\n"
                                                               "beqz $t0, 7f\n"
                                                               "sll $a0, $a0, 2\n"
                                                               "lui $v0, %hi(table)\n"
                                                               "bnez $a0, 1f\n"
                                                               "addu $v0, $v0, $a0\n"
                                                               "1: beqz $a1, 4f\n"
                                                               "lw $v0, %lo(table)($v0)\n"
                                                               "4: jr $v0\n"
                                                               "nop\n"
                                                               "7: jr $ra\n"
                                                               "addiu $v0, $zero, 1\n"
                                                               "8: jr $ra\n"
                                                               "addiu $v0, $zero, 2\n") +
                                      ".section .rodata\ntable: .word 7b, 8b, 7b\n";

class TranslatorOverCompiledCode : public MipsFixtureTest {
protected:
    // Every function of the context, with and without comments, under each set of the walk's
    // options; returns every log without comments.
    static std::string expect_comments_change_no_operation(const CodeContext& ctx) {
        TranslateOptions fuse_slots;
        fuse_slots.fuse_delay_slots = true;
        TranslateOptions fuse_all = fuse_slots;
        fuse_all.fuse_compare_branches = true;
        const std::pair<const char*, TranslateOptions> option_sets[] = {
            {"default", {}}, {"fuse_delay_slots", fuse_slots}, {"fuse_compare_branches", fuse_all}};
        std::string every_log;
        for (const auto& [options_name, options] : option_sets) {
            for (uint64_t f = 0; f < ctx.functions.size(); f++) {
                SCOPED_TRACE(std::string(options_name) + " " + ctx.functions[f].name);
                const Translated plain = translate_logged(ctx, f, options);
                TranslateOptions commented_options = options;
                commented_options.comments = true;
                const Translated commented = translate_logged(ctx, f, commented_options);
                EXPECT_TRUE(plain.ok) << plain.err;
                EXPECT_TRUE(commented.ok) << commented.err;
                EXPECT_EQ(without_comment_lines(commented.log), plain.log);
                EXPECT_EQ(commented.out, plain.out);
                EXPECT_EQ(commented.err, plain.err);
                every_log += plain.log;
            }
        }
        return every_log;
    }
};

// The walk hands an instruction that needs none of its bookkeeping (no label, relocation, call
// or likely branch before it, no jump table's load or addition, no compare translated with its
// branch) to the operations directly, in its place and as a delay slot, except where every
// instruction is described: with comments, each goes the whole way. The operations must be the
// same either way, for each set of the walk's options.
TEST_F(TranslatorOverCompiledCode, CommentsChangeNoOperation) {
    ModWriterOptions mod_options;
    mod_options.dependencies = {"dep"};
    mod_options.imports = {{"imported", 0}};
    const std::string every_log =
        expect_comments_change_no_operation(load_compiled_mod(varied_code, dir_.path(), mod_options).context);
    // The fixture reaches each kind of operation the short way and the whole way make.
    for (const char* operation : {"binary_op", "unary_op", "store_op", "check_fr", "mul_div", "open_branch",
                                  "define_label skip_", "define_label after_", "table_jump", "call_reference_symbol",
                                  "call_local_function", "call_by_register", " reloc type="}) {
        EXPECT_NE(every_log.find(operation), std::string::npos) << operation;
    }
}

TEST_F(TranslatorOverCompiledCode, CommentsChangeNoOperationInDelaySlots) {
    const std::string every_log =
        expect_comments_change_no_operation(load_assembled_mod(asm_source(delay_slot_shapes), dir_.path()).context);
    EXPECT_NE(every_log.find("jump_table_addend"), std::string::npos) << every_log;
}

} // namespace
