/*
 * Decodes single MIPS words and compares the resulting id, operand text, register fields, write
 * flags and control-flow targets with expected values, mostly from tables that one loop per test
 * walks. An Instruction is built from a word and its address, and PC-relative and region-relative
 * targets are worked out from that address. Which pseudo forms it may report comes either from
 * options passed as a third argument or, when that is left out, from process-wide switches. The
 * tests that change those switches use a fixture that puts them back, because other tests here
 * build instructions with two arguments. A final sweep over the selecting fields ties ids, names
 * and text together.
 */
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "n64tavric/instruction.h"

namespace {

using namespace N64Tavric;

// The switches the mod system sets at start-up: b and negu on, the other five off.
constexpr DecoderOptions translator_options =
    DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);

// One word decoded under one set of options. The same word appears in several rows with different
// options, so a row's expected id and text belong to the pair and not to the word alone.
struct PseudoCase {
    const char* what;
    uint32_t word;
    DecoderOptions options;
    InstrId id;
    const char* text;
};

TEST(DecoderPseudoForms, TranslatorConfigurationAndAllForms) {
    // Where two forms match one word, the order of preference shows in the rows: 0x10000003 has rs
    // and rt both zero, so it is b with all forms on, beqz with only beqz on, and beq with none.
    // The sub, dsubu and zero-word rows pin results that no switch alters: the first two keep
    // their own names under all(), and nop appears even under none().
    const PseudoCase cases[] = {
        // The translator's configuration.
        {"beq r0,r0 is b", 0x10000003, translator_options, InstrId::b, "b          0x80001010"},
        {"subu rd,r0,rt is negu", 0x00051023, translator_options, InstrId::negu, "negu       v0,a1"},
        {"beq rs,r0 stays beq", 0x10800003, translator_options, InstrId::beq, "beq        a0,zero,0x80001010"},
        {"bne rs,r0 stays bne", 0x14800003, translator_options, InstrId::bne, "bne        a0,zero,0x80001010"},
        {"or rd,rs,r0 stays or", 0x00801025, translator_options, InstrId::or_, "or         v0,a0,zero"},
        {"addu rd,rs,r0 stays addu", 0x00801021, translator_options, InstrId::addu, "addu       v0,a0,zero"},
        {"nor rd,rs,r0 stays nor", 0x00801027, translator_options, InstrId::nor, "nor        v0,a0,zero"},
        {"bgezal r0 stays bgezal", 0x04110003, translator_options, InstrId::bgezal, "bgezal     zero,0x80001010"},
        {"sub rd,r0,rt never becomes neg", 0x00051022, DecoderOptions::all(), InstrId::sub, "sub        v0,zero,a1"},
        {"dsubu rd,r0,rt stays dsubu", 0x0005102f, DecoderOptions::all(), InstrId::dsubu, "dsubu      v0,zero,a1"},
        {"subu rd,rs,rt with rs not r0 stays subu", 0x00851023, translator_options, InstrId::subu,
         "subu       v0,a0,a1"},
        {"the zero word is nop", 0x00000000, DecoderOptions::none(), InstrId::nop, "nop"},
        // Every form switched on.
        {"beqz", 0x10800003, DecoderOptions::all(), InstrId::beqz, "beqz       a0,0x80001010"},
        {"bnez", 0x14800003, DecoderOptions::all(), InstrId::bnez, "bnez       a0,0x80001010"},
        {"move from or", 0x00801025, DecoderOptions::all(), InstrId::move, "move       v0,a0"},
        {"move from addu", 0x00801021, DecoderOptions::all(), InstrId::move, "move       v0,a0"},
        {"move from daddu", 0x0080102d, DecoderOptions::all(), InstrId::move, "move       v0,a0"},
        {"or r0 as first source is no move", 0x00041025, DecoderOptions::all(), InstrId::or_, "or         v0,zero,a0"},
        {"not", 0x00801027, DecoderOptions::all(), InstrId::not_, "not        v0,a0"},
        {"bal", 0x04110003, DecoderOptions::all(), InstrId::bal, "bal        0x80001010"},
        {"b wins over beqz", 0x10000003, DecoderOptions::all(), InstrId::b, "b          0x80001010"},
        {"beq r0,r0 with only beqz on", 0x10000003, DecoderOptions::none().with(PseudoForm::beqz, true), InstrId::beqz,
         "beqz       zero,0x80001010"},
        {"nothing on", 0x10000003, DecoderOptions::none(), InstrId::beq, "beq        zero,zero,0x80001010"},
    };
    for (const PseudoCase& c : cases) {
        // The address fixes the branch text: offset 3 counts words from the delay slot, so
        // 0x80001000 + 4 + 3 * 4 gives the 0x80001010 in the table. Passing the options keeps the
        // rows independent of the process-wide switches.
        const Instruction instr(c.word, 0x80001000, c.options);
        EXPECT_EQ(instr.id(), c.id) << c.what;
        EXPECT_EQ(instr.text(), c.text) << c.what;
    }
}

class ProcessDecoderOptions : public ::testing::Test {
protected:
    // Runs after each test of the fixture even if an expectation failed, so a half-changed set of
    // switches can't reach a later test. All forms on is also the state the fixture's test expects
    // to find when it begins.
    void TearDown() override { set_process_decoder_options(DecoderOptions::all()); }
};

TEST_F(ProcessDecoderOptions, StartAllOnAndFollowTheSwitches) {
    // Holds only while nothing earlier in the same process has left a switch off.
    EXPECT_EQ(process_decoder_options(), DecoderOptions::all());
    EXPECT_EQ(Instruction(0x00801025, 0).id(), InstrId::move);

    // Switching these five off one at a time must leave b and negu untouched, which is what makes
    // the result equal to translator_options below.
    for (PseudoForm form : {PseudoForm::beqz, PseudoForm::bnez, PseudoForm::move, PseudoForm::not_, PseudoForm::bal}) {
        set_pseudo_form_enabled(form, false);
    }
    EXPECT_EQ(process_decoder_options(), translator_options);
    // The same word gave move before the loop. Options are picked up when an Instruction is built,
    // so a new one is needed to see the change.
    EXPECT_EQ(Instruction(0x00801025, 0).id(), InstrId::or_);
    EXPECT_EQ(Instruction(0x10000003, 0).id(), InstrId::b);
    EXPECT_EQ(Instruction(0x00051023, 0).id(), InstrId::negu);
    EXPECT_EQ(Instruction(0x10800003, 0).id(), InstrId::beq);
}

// Expected classification of one word. The text is only a label for failure messages and is not
// compared with the decoder's own text.
struct FieldCase {
    const char* text;
    uint32_t word;
    InstrId id;
    // True when the general register named by the rd field is written. In mfc0 and mtc0 that field
    // names a coprocessor register, so both expect false, while movz and movn expect true although
    // their write depends on rt.
    bool modifies_rd;
    // True when the general register named by the rt field is written. Stores and mtc1 only read
    // it, lwc1 uses the same bits for a floating-point register, and sc expects true because it
    // writes its success flag there.
    bool modifies_rt;
    bool branch;
    // Set for j and jal, whose target is encoded in the word. The register jumps jr and jalr
    // expect false both here and for branch.
    bool jump;
};

TEST(DecoderFields, IdsAndWriteFlags) {
    const FieldCase cases[] = {
        {"addiu sp,sp,-24", 0x27bdffe8, InstrId::addiu, false, true, false, false},
        {"addu v0,a0,a1", 0x00851021, InstrId::addu, true, false, false, false},
        {"lui v0,0x8000", 0x3c028000, InstrId::lui, false, true, false, false},
        {"lw v0,-4(sp)", 0x8fa2fffc, InstrId::lw, false, true, false, false},
        {"sw ra,20(sp)", 0xafbf0014, InstrId::sw, false, false, false, false},
        {"sc v0,1(a0)", 0xe0820001, InstrId::sc, false, true, false, false},
        {"lwc1 $f1,1(a0) writes an FPR", 0xc4810001, InstrId::lwc1, false, false, false, false},
        {"mfc1 t0,$f1", 0x44080800, InstrId::mfc1, false, true, false, false},
        {"mtc1 t0,$f1", 0x44880800, InstrId::mtc1, false, false, false, false},
        {"cfc1 t0,$31", 0x4448f800, InstrId::cfc1, false, true, false, false},
        {"mfc0 t0,$12", 0x40086000, InstrId::mfc0, false, true, false, false},
        {"mtc0 t0,$12", 0x40886000, InstrId::mtc0, false, false, false, false},
        {"mfhi v0", 0x00001010, InstrId::mfhi, true, false, false, false},
        {"mult a0,a1", 0x00850018, InstrId::mult, false, false, false, false},
        {"jalr a0,t9", 0x03202009, InstrId::jalr, true, false, false, false},
        {"jr ra", 0x03e00008, InstrId::jr, false, false, false, false},
        {"jal", 0x0c000000, InstrId::jal, false, false, false, true},
        {"j", 0x08000000, InstrId::j, false, false, false, true},
        {"bgezal a0", 0x0491ffff, InstrId::bgezal, false, false, true, false},
        {"beql a0,a1", 0x5085ffff, InstrId::beql, false, false, true, false},
        {"bc1t", 0x4501ffff, InstrId::bc1t, false, false, true, false},
        {"bc0f", 0x4100ffff, InstrId::bc0f, false, false, true, false},
        {"add.s", 0x46041000, InstrId::add_s, false, false, false, false},
        {"c.ngle.d", 0x46220039, InstrId::c_ngle_d, false, false, false, false},
        {"cvt.d.l", 0x46a01021, InstrId::cvt_d_l, false, false, false, false},
        {"movz v0,a0,a1 (reported as unhandled)", 0x0085100a, InstrId::movz, true, false, false, false},
        {"movn v0,a0,a1 (reported as unhandled)", 0x0085100b, InstrId::movn, true, false, false, false},
        {"pref 3,4(a0) (reported as unhandled)", 0xcc830004, InstrId::pref, false, false, false, false},
        {"reserved special function", 0x00000005, InstrId::invalid, false, false, false, false},
        {"reserved opcode 19", 0x4c000000, InstrId::invalid, false, false, false, false},
        {"cvt.s.s does not exist", 0x46001020, InstrId::invalid, false, false, false, false},
        {"bc1 with rt 4", 0x4504ffff, InstrId::invalid, false, false, false, false},
    };
    for (const FieldCase& c : cases) {
        // With no pseudo forms on, the ids are those of the real instructions. Reserved encodings
        // must come back as invalid with all four flags false, so a caller that tests only the
        // flags sees no write and no control transfer.
        const Instruction instr(c.word, 0x80000000, DecoderOptions::none());
        EXPECT_EQ(instr.id(), c.id) << c.text;
        EXPECT_EQ(instr.modifies_rd(), c.modifies_rd) << c.text;
        EXPECT_EQ(instr.modifies_rt(), c.modifies_rt) << c.text;
        EXPECT_EQ(instr.is_branch(), c.branch) << c.text;
        EXPECT_EQ(instr.is_jump(), c.jump) << c.text;
    }
}

TEST(DecoderFields, RegisterFieldsAndImmediate) {
    // lwc1 $f7,-8(s1) and c.lt.s $f4,$f6 and cfc1 t2,$31
    const Instruction load(0xc627fff8, 0x80000000);
    // Field values can be read off the word: 0xc627fff8 has 17 in bits 25-21 and 7 in bits 20-16.
    // The low half 0xFFF8 is checked both raw and sign-extended to -8.
    EXPECT_EQ(load.rs(), 17);
    EXPECT_EQ(load.ft(), 7);
    EXPECT_EQ(load.immediate(), 0xFFF8);
    EXPECT_EQ(load.signed_immediate(), -8);

    const Instruction compare(0x4606203c, 0x80000000);
    EXPECT_EQ(compare.id(), InstrId::c_lt_s);
    EXPECT_EQ(compare.fs(), 4);
    EXPECT_EQ(compare.ft(), 6);

    const Instruction control(0x444af800, 0x80000000);
    EXPECT_EQ(control.rt(), 10);
    // fcr() reads bits 15-11, the same bits as rd() and fs(), here all ones.
    EXPECT_EQ(control.fcr(), 31);

    const Instruction shift(0x000317c3, 0x80000000); // sra v0,v1,31
    EXPECT_EQ(shift.rd(), 2);
    EXPECT_EQ(shift.rt(), 3);
    // sa() and fd() are two names for bits 10-6, so this shift word gives 31 for both. Which one
    // has a meaning depends on the instruction.
    EXPECT_EQ(shift.sa(), 31);
    EXPECT_EQ(shift.fd(), 31);
}

struct TargetCase {
    const char* what;
    uint32_t word;
    uint32_t address;
    uint32_t target;
};

TEST(DecoderTargets, BranchesAndJumpsFromTheirAddress) {
    // A target is the address plus 4 plus the signed 16-bit offset times 4. The extremes are
    // 0x7FFF, giving 0x80000004 + 0x1FFFC = 0x80020000, and 0x8000, giving 0x80020004 - 0x20000 =
    // 0x80000004.
    const TargetCase branches[] = {
        {"offset -1 targets itself", 0x1085ffff, 0x80001000, 0x80001000},
        {"largest forward offset", 0x14857fff, 0x80000000, 0x80020000},
        {"largest backward offset", 0x14858000, 0x80020000, 0x80000004},
        {"bc1f forward", 0x45000004, 0x80000100, 0x80000114},
    };
    for (const TargetCase& c : branches) {
        EXPECT_EQ(Instruction(c.word, c.address).branch_target(), c.target) << c.what;
    }
    // A jump puts its 26-bit index times 4 under the top four bits of the delay slot's address,
    // not of its own. The j at 0x8FFFFFFC has its slot at 0x90000000, so index 0x10 lands at
    // 0x90000040.
    const TargetCase jumps[] = {
        {"jal in the 0x80000000 region", 0x0c040000, 0x80001000, 0x80100000},
        {"j whose delay slot is in the next region", 0x08000010, 0x8FFFFFFC, 0x90000040},
        {"largest index", 0x0bffffff, 0x80000000, 0x8FFFFFFC},
    };
    for (const TargetCase& c : jumps) {
        EXPECT_EQ(Instruction(c.word, c.address).jump_target(), c.target) << c.what;
    }
}

TEST(DecoderText, ImmediateOverrideReplacesTheImmediateOperand) {
    struct Case {
        uint32_t word;
        // Stands in for the branch or jump target, or the immediate. In a load it replaces just
        // the displacement and the base register stays, as in %lo(table)(a0), and an instruction
        // without such an operand, like addu, ignores it.
        const char* override_text;
        const char* text;
    };
    const Case cases[] = {
        {0x1085ffff, "L_80001000", "beq        a0,a1,L_80001000"},
        {0x10000003, "L_80001010", "b          L_80001010"},
        {0x0c040000, "0x80100000", "jal        0x80100000"},
        {0x08000000, "L_80000000", "j          L_80000000"},
        {0x3c028000, "%hi(table)", "lui        v0,%hi(table)"},
        {0x24420010, "%lo(table)", "addiu      v0,v0,%lo(table)"},
        {0x8c820010, "%lo(table)", "lw         v0,%lo(table)(a0)"},
        {0xc4810001, "%lo(x)", "lwc1       $f1,%lo(x)(a0)"},
        {0x00851021, "ignored", "addu       v0,a0,a1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Instruction(c.word, 0x80001000, translator_options).text(c.override_text), c.text);
    }
    // Without an override the operand is derived from the word: index 0x40000 times 4 in the
    // 0x80000000 region, and below it the immediate 0x10 printed in decimal.
    EXPECT_EQ(Instruction(0x0c040000, 0x80001000).text(), "jal        0x80100000");
    EXPECT_EQ(Instruction(0x24420010, 0x80001000).text(), "addiu      v0,v0,16");
}

// Walks every combination of the fields that select an instruction (opcode, rs, rt, function)
// and checks that each id is reachable and that ids and names are one to one.
TEST(DecoderCoverage, EveryIdIsReachableAndNamedOnce) {
    std::vector<bool> seen(instr_id_count, false);
    std::vector<std::string> first_text(instr_id_count);
    for (uint32_t opcode = 0; opcode < 64; opcode++) {
        for (uint32_t rs = 0; rs < 32; rs++) {
            for (uint32_t rt = 0; rt < 32; rt++) {
                for (uint32_t funct = 0; funct < 64; funct++) {
                    // Bits 15-6 stay zero, which leaves 64 * 32 * 32 * 64, about 4.2 million,
                    // words to decode. Both zero and nonzero rs and rt are visited, so with all
                    // forms on a pseudo form and its base instruction are each reached, such as
                    // beqz with rt 0 and beq with another rt.
                    const uint32_t word = (opcode << 26) | (rs << 21) | (rt << 16) | funct;
                    const Instruction instr(word, 0x80000000, DecoderOptions::all());
                    const auto index = static_cast<size_t>(instr.id());
                    // Must be an assertion that ends the test, since the index is used on both
                    // vectors right after it.
                    ASSERT_LT(index, instr_id_count);
                    // Text is formatted just for the first word of each id, which keeps string
                    // building out of nearly all of the passes.
                    if (!seen[index]) {
                        seen[index] = true;
                        first_text[index] = instr.text();
                    }
                }
            }
        }
    }
    std::set<std::string_view> names;
    for (size_t i = 0; i < instr_id_count; i++) {
        const std::string_view name = instr_id_name(static_cast<InstrId>(i));
        EXPECT_TRUE(seen[i]) << "no word decodes to " << name;
        EXPECT_TRUE(names.insert(name).second) << "two ids are named " << name;
        // Ties the mnemonic in text() to instr_id_name(). For an id that was never seen the stored
        // text is empty, so this fails along with the check on seen.
        EXPECT_EQ(first_text[i].substr(0, name.size()), name);
    }
}

} // namespace
