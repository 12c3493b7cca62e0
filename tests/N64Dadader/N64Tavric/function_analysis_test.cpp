// Jump-table recognition and stack-offset checks of the function analysis.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "elf_object.h"
#include "loaded_mod.h"
#include "n64tavric/function_analysis.h"
#include "n64tavric/translator.h"
#include "temp_folder.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// The words are byte-swapped on the way into Instruction, and the i-th one gets the address
// function.address + 4 * i, so the fourth instruction of a function at 0x81000000 reports
// 0x8100000C. The tests compare those addresses with the ones the analysis records.
std::vector<Instruction> decode(const CodeFunction& function) {
    std::vector<Instruction> instructions;
    for (size_t i = 0; i < function.words.size(); i++) {
        instructions.emplace_back(__builtin_bswap32(function.words[i]), static_cast<uint32_t>(function.address + 4 * i),
                                  translator_decoder_options);
    }
    return instructions;
}

// Holds the verdict together with both output streams, because the messages are split: the one
// about a table's size is expected on stdout, those about stack offsets on stderr.
struct Analysed {
    bool ok = false;
    std::vector<JumpTable> tables;
    std::string out;
    std::string err;
};

// Decoding happens before the captures start, so they hold only what analyze_function prints. Both
// captures end before the return; googletest allows one capture per stream at a time, and a later
// call would otherwise abort.
Analysed analyse(const CodeContext& ctx, uint64_t function_index) {
    const CodeFunction& function = ctx.functions.at(function_index);
    const std::vector<Instruction> instructions = decode(function);
    Analysed result;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.ok = analyze_function(ctx, function, instructions, result.tables);
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// Counts nth down on matches only, since the decrement sits behind the id check. With nth = 1 the
// first match compares 1 with 0 and lowers it, and the second match is returned.
uint32_t address_of(const std::vector<Instruction>& instructions, InstrId id, int nth = 0) {
    for (const Instruction& instruction : instructions) {
        if (instruction.id() == id && nth-- == 0) {
            return instruction.address();
        }
    }
    // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The
    // caller carries on with address 0, so its own comparison is likely to fail as well.
    ADD_FAILURE() << "no " << instr_id_name(id);
    return 0;
}

// Adds nothing to its base; it gives these tests their suite name, and dir_ is inherited.
class FunctionAnalysis : public MipsFixtureTest {};

// The compiler's own table jump: the table's place, its index register, the load, add and jump
// and the entries as the linked image holds them.
TEST_F(FunctionAnalysis, CompiledSwitch) {
    // Cases 0 to 5 are consecutive, so the table has six entries; default needs none, as values
    // outside the range never reach the table.
    const LoadedMod mod = load_compiled_mod(R"(
        int pick(int x, int y) {
            switch (x) {
            case 0: return y + 4;
            case 1: return y * 9;
            case 2: return 11 - y;
            case 3: return y >> 2;
            case 4: return y << 3;
            case 5: return y ^ 2;
            default: return 0;
            }
        }
    )",
                                            dir_.path());
    const Analysed result = analyse(mod.context, mod.function("pick"));
    // Fatal checks, because tables[0] is read right after them.
    ASSERT_TRUE(result.ok) << result.out << result.err;
    ASSERT_EQ(result.tables.size(), 1u);
    const JumpTable& table = result.tables[0];

    const uint16_t rodata = static_cast<uint16_t>(mod.files.section_index.at(".rodata"));
    const CodeSection& section = mod.context.sections[rodata];
    const std::vector<Instruction> instructions = decode(mod.context.functions[mod.function("pick")]);
    EXPECT_EQ(table.address, section.address);
    EXPECT_EQ(table.section_index, rodata);
    EXPECT_EQ(table.image_offset, section.image_offset);
    // Each lookup takes the first instruction of its kind, so these checks rely on the table jump
    // coming before any other lw, addu or jr in the compiled function, such as the jr of a return.
    EXPECT_EQ(table.load_address, address_of(instructions, InstrId::lw));
    EXPECT_EQ(table.index_add_address, address_of(instructions, InstrId::addu));
    EXPECT_EQ(table.jump_address, address_of(instructions, InstrId::jr));
    EXPECT_EQ(table.index_register, 4u); // the scaled x
    std::vector<uint32_t> entries;
    // Reads the words from the linked binary rather than working them out from the case bodies;
    // entry 5 lies 20 bytes into the section. Comparing whole vectors also fixes the number of
    // entries at six.
    for (uint32_t k = 0; k < 6; k++) {
        entries.push_back(read_be32(mod.files.binary, section.image_offset + 4 * k));
    }
    EXPECT_EQ(table.targets, entries);
}

// A table jump of the shape the compiler writes, through the table at the label.
std::string table_jump(const std::string& table, const std::string& index_register = "$a0") {
    // Five instructions, 20 bytes: the load is the third and the jr the fourth, 0x0C from the
    // start, with the nop in its delay slot. The index register is added unscaled, which does no
    // harm since the code is only analysed here, not run.
    return "lui $v0, %hi(" + table + ")\naddu $v0, $v0, " + index_register + "\nlw $v0, %lo(" + table +
           ")($v0)\njr $v0\nnop\n";
}

// The numeric labels are reached as 1b and 2b from the .rodata that follows. Each body is a jr
// with its delay slot, 8 bytes, so label 2 lies 8 bytes after label 1.
const char* const case_bodies = "1: jr $ra\naddiu $v0, $zero, 1\n2: jr $ra\naddiu $v0, $zero, 2\n";

// A table runs at most to the start of the next one. With both jumps going through t, that next
// start is t itself, which leaves room for no entry, and the analysis has to fail rather than
// return an empty table.
TEST_F(FunctionAnalysis, TwoJumpsThroughOneTableLeaveTheFirstWithoutEntries) {
    const LoadedMod mod =
        load_assembled_mod(asm_source(asm_function("f", table_jump("t") + table_jump("t", "$a1") + case_bodies) +
                                      ".section .rodata\nt: .word 1b, 2b\n"),
                           dir_.path());
    const Analysed result = analyse(mod.context, 0);
    EXPECT_FALSE(result.ok);
    // Section 1 is the .rodata holding t at its start. The jump named in the message is the first
    // jr, three instructions after 0x81000000.
    const uint32_t table = mod.context.sections[1].address;
    EXPECT_EQ(result.out, fmt::format("Failed to determine size of jump table at 0x{:08X} for instruction at "
                                      "0x{:08X}\n",
                                      table, 0x8100000C));
    EXPECT_EQ(result.err, "");
}

TEST_F(FunctionAnalysis, TablesEndAtTheNextTableAZeroWordAndTheImageEnd) {
    struct Case {
        const char* name;
        std::string rodata;
        size_t first_entries;
    };
    // In the first case u begins after two words of t. In the second the zero word ends t at two,
    // although another valid label stands before u. In the third t comes last and takes the three
    // words left in the image.
    const Case cases[] = {
        {"the next table", "t: .word 1b, 2b\nu: .word 2b, 1b, 2b\n", 2},
        {"a zero word", "t: .word 1b, 2b, 0, 1b\nu: .word 2b\n", 2},
        {"the image end", "u: .word 2b\nt: .word 1b, 2b, 1b\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so its build does not meet the files of the case
        // before.
        test_support::TempFolder dir{"n64tavric"};
        const LoadedMod mod =
            load_assembled_mod(asm_source(asm_function("f", table_jump("t") + table_jump("u", "$a1") + case_bodies) +
                                          ".section .rodata\n" + c.rodata),
                               dir.path());
        const Analysed result = analyse(mod.context, 0);
        ASSERT_TRUE(result.ok) << result.out;
        ASSERT_EQ(result.tables.size(), 2u);
        // The tables come sorted by their own address, not by the order of the jumps. In the third
        // case u is first, so t is found through its jump, the fourth instruction of the function.
        const JumpTable& t = result.tables[0].jump_address == 0x8100000C ? result.tables[0] : result.tables[1];
        EXPECT_EQ(t.targets.size(), c.first_entries);
        // Two table jumps of five instructions take 40 bytes, 0x28, which puts label 1 right
        // behind them.
        EXPECT_EQ(t.targets[0], 0x81000028u);
        EXPECT_LT(result.tables[0].address, result.tables[1].address); // sorted by address
    }
}

// Stack slots: offsets from sp must be multiples of 4 and not negative.
TEST(FunctionAnalysisStack, OffsetsItCannotModelFailWithTheirMessage) {
    // An empty err means the word must be accepted, so one field gives both the expected message
    // and the expected verdict.
    struct Case {
        uint32_t word;
        const char* err;
    };
    // The low 16 bits are a signed offset: 0x8000 is -32768, a multiple of 4, so it fails for
    // being negative. 0xFFFE is -2, wrong on both counts, and must give the alignment message.
    // 0x7FFC is the largest aligned offset that fits.
    const Case cases[] = {
        {0x8FA48000, "Negative offset for lw from stack: -32768\n"},
        {0x8FA40002, "Invalid alignment on offset for lw from stack: 2\n"},
        {0x8FA40006, "Invalid alignment on offset for lw from stack: 6\n"},
        {0x8FA4FFFE, "Invalid alignment on offset for lw from stack: -2\n"},
        {0xAFA4FFFC, "Negative offset for sw to stack: -4\n"},
        {0xAFA40003, "Invalid alignment on offset for sw to stack: 3\n"},
        {0x8FA47FFC, ""},
        {0x8C848000, ""}, // lw from another base
        {0xAC84FFFE, ""}, // sw to another base
    };
    for (const Case& c : cases) {
        // Fresh records for each word, so no case sees slots or registers left by another.
        std::vector<JumpTable> tables;
        TrackedRegisters regs{};
        std::vector<TrackedRegister> slots;
        testing::internal::CaptureStderr();
        const bool ok =
            analyze_instruction(Instruction(c.word, 0x81000000, translator_decoder_options), tables, regs, slots);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << std::hex << c.word;
        EXPECT_EQ(ok, *c.err == '\0') << std::hex << c.word;
    }

    // The same failure through the whole translator, which adds its own line after the analysis
    // message. The log ends at begin_function, so no instruction was generated before the failure.
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, {0x8FA48000, 0x03E00008, 0x00000000});
    const Translated translated = translate_logged(ctx, 0);
    EXPECT_FALSE(translated.ok);
    EXPECT_EQ(translated.err, "Negative offset for lw from stack: -32768\nFailed to analyze f\n");
    EXPECT_EQ(translated.log, "begin_function \"f\" 0\n");

    // The walk leaves the analysis out where it finds no table jump and no such offset: every
    // offset the analysis rejects still fails the translation with its message, after an offset
    // it takes, and the others translate.
    for (const Case& c : cases) {
        CodeContext walked;
        // The first word is sw a0,16(sp), an accepted offset; the word under test comes second,
        // followed by jr ra and its delay slot.
        add_function(walked, "g", 0x81000000, {0xAFA40010, c.word, 0x03E00008, 0x00000000});
        const Translated result = translate_logged(walked, 0);
        EXPECT_EQ(result.ok, *c.err == '\0') << std::hex << c.word;
        EXPECT_EQ(result.err, *c.err == '\0' ? std::string() : std::string(c.err) + "Failed to analyze g\n")
            << std::hex << c.word;
    }
}

// A value stored to the stack and loaded back keeps what was known about it.
TEST(FunctionAnalysisStack, SlotsCarryRecords) {
    std::vector<JumpTable> tables;
    TrackedRegisters regs{};
    std::vector<TrackedRegister> slots;
    // ASSERT_TRUE returns from the lambda only, so the test goes on after a failed step. The
    // records are captured by reference and build up from one call to the next.
    const auto apply = [&](uint32_t word) {
        ASSERT_TRUE(
            analyze_instruction(Instruction(word, 0x81000000, translator_decoder_options), tables, regs, slots));
    };
    apply(0x3C088100); // lui t0,0x8100
    apply(0xAFA80010); // sw t0,16(sp)
    apply(0x8FA90010); // lw t1,16(sp)
    EXPECT_TRUE(regs[9].has_upper);
    EXPECT_EQ(regs[9].upper, 0x81000000u);
    // Slots are words, and the vector grows just far enough to hold the one used: 16 / 4 + 1 = 5.
    EXPECT_EQ(slots.size(), 5u);
    apply(0x8FAA0040); // lw t2,64(sp): a slot never written
    EXPECT_FALSE(regs[10].has_upper);
    // A load grows the vector too, to 64 / 4 + 1 = 17, and the new slots carry no record, so t2
    // learns nothing.
    EXPECT_EQ(slots.size(), 17u);
}

// A record has room for one upper half and one low addend. The second addiu would make the sum
// 0x81000020, but the record is dropped instead of being summed up, so no stale address can be
// taken for a table's.
TEST(FunctionAnalysisStack, ASecondAddendClearsTheRecord) {
    std::vector<JumpTable> tables;
    TrackedRegisters regs{};
    std::vector<TrackedRegister> slots;
    const auto apply = [&](uint32_t word) {
        ASSERT_TRUE(
            analyze_instruction(Instruction(word, 0x81000000, translator_decoder_options), tables, regs, slots));
    };
    apply(0x3C088100); // lui t0,0x8100
    apply(0x25080010); // addiu t0,t0,16
    EXPECT_TRUE(regs[8].has_upper);
    EXPECT_TRUE(regs[8].has_low_addend);
    EXPECT_EQ(regs[8].low_addend, 16u);
    apply(0x25080010); // addiu t0,t0,16
    EXPECT_FALSE(regs[8].has_upper);
    EXPECT_FALSE(regs[8].has_low_addend);
    EXPECT_EQ(regs[8].upper, 0u);
}

} // namespace
