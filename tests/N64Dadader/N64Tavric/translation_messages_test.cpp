// The translator's messages, byte for byte and on their streams, and what a failure leaves in
// the generator's log.

#include <gtest/gtest.h>

#include "loaded_mod.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

constexpr uint32_t nop = 0x00000000;
constexpr uint32_t jr_ra = 0x03E00008;
constexpr const char* abandoned = "Error in dovoviiling f, clearing output file\n";

struct WordCase {
    const char* name;
    std::vector<uint32_t> words; // function "f" at 0x81000000
    bool ok;
    std::string out;
    std::string err;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

std::vector<WordCase> word_cases() {
    return {
        {"JalrWithAnotherReturnRegister",
         {0x03201009, nop},
         false,
         "", // jalr v0,t9
         std::string("Invalid return address reg for jalr: f2\n") + abandoned},
        {"Mfc0OfAnotherRegister",
         {0x40084800},
         false,
         "", // mfc0 t0,$9
         std::string("Unhandled cop0 register in mfc0: 9\n") + abandoned},
        {"Mtc0OfAnotherRegister",
         {0x40885800},
         false,
         "", // mtc0 t0,$11
         std::string("Unhandled cop0 register in mtc0: 11\n") + abandoned},
        {"Cfc1OfAnotherControlRegister",
         {0x44480000},
         false,
         "", // cfc1 t0,$0
         std::string("Invalid FP control register for cfc1: 0\n") + abandoned},
        {"Ctc1OfAnotherControlRegister",
         {0x44C80800},
         false,
         "", // ctc1 t0,$1
         std::string("Invalid FP control register for ctc1: 1\n") + abandoned},
        {"StatusAndFpuControlTranslate", {0x40086000, 0x40886000, 0x4448F800, 0x44C8F800}, true, "", ""},
        {"JalToNoFunction",
         {0x0C100000, nop},
         false,
         "", // jal 0x80400000
         std::string("No function found for jal target: 0x80400000\n") + abandoned},
        {"IndirectTailCall", {0x03200008, nop}, true, "[Info] Indirect tail call in f\n", ""}, // jr t9
        {"BranchOutsideToNoFunction",
         {0x10800040, nop, jr_ra, nop},
         true,
         "", // beq a0,zero,+0x40
         "[Warn] Function f is branching outside of the function (to 0x81000104)\n"},
        // Reserved encodings and what no case or table handles.
        {"Pref", {0xCC800000}, false, "", std::string("Unhandled instruction: pref\n") + abandoned},
        {"Movz", {0x0085100A}, false, "", std::string("Unhandled instruction: movz\n") + abandoned},
        {"Movn", {0x0085100B}, false, "", std::string("Unhandled instruction: movn\n") + abandoned},
        {"Sync", {0x0000000F}, false, "", std::string("Unhandled instruction: sync\n") + abandoned},
        {"Teq", {0x00850034}, false, "", std::string("Unhandled instruction: teq\n") + abandoned},
        {"TruncLS", {0x46001009}, false, "", std::string("Unhandled instruction: trunc.l.s\n") + abandoned},
        {"LuiWithRs", {0x3C221234}, false, "", std::string("Unhandled instruction: lui\n") + abandoned},
        {"AdduWithSa", {0x00851061}, false, "", std::string("Unhandled instruction: addu\n") + abandoned},
        {"CompareWithConditionCode",
         {0x46020132},
         false,
         "",
         std::string("Unhandled instruction: c.eq.s\n") + abandoned},
        {"UnknownWord", {0xEC000000}, false, "", std::string("Unhandled instruction: invalid\n") + abandoned},
    };
}

class WordMessages : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordMessages, TextAndStream) {
    const WordCase& c = GetParam();
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, c.words);
    const Translated result = translate_logged(ctx, 0);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.log.ends_with("end_function\n"), c.ok) << result.log;
}

INSTANTIATE_TEST_SUITE_P(Translator, WordMessages, ::testing::ValuesIn(word_cases()),
                         [](const ::testing::TestParamInfo<WordCase>& test) { return test.param.name; });

// A failing instruction ends the walk: nothing after it, no label behind it, no end.
TEST(TranslatorMessages, AFailingInstructionStopsTheWalk) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000,
                 {0x10800003, // beq a0,zero,+3 (to the jr)
                  nop,
                  0xCC800000, // pref
                  0x24020001, // addiu v0,zero,1
                  jr_ra, nop});
    const Translated result = translate_logged(ctx, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, "begin_function \"f\" 0\n"
                          "open_branch equal rs=4, rt=0\n"
                          "goto_label L_81000010\n"
                          "close_branch\n");
    EXPECT_EQ(result.err, std::string("Unhandled instruction: pref\n") + abandoned);
}

// A delay slot that fails fails its jump, which emits nothing after it.
TEST(TranslatorMessages, AFailingDelaySlotFailsItsJump) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, {jr_ra, 0x0000000F}); // jr ra; sync
    const Translated result = translate_logged(ctx, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.log, "begin_function \"f\" 0\n");
    EXPECT_EQ(result.err, std::string("Unhandled instruction: sync\n") + abandoned);
}

// Calls whose target several non-relocatable sections provide go through the run-time lookup;
// a context that calls through the lookup does so without the notice.
TEST(TranslatorMessages, AmbiguousCallTarget) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, {0x0C0C0000, nop}); // jal 0x80300000
    add_function(ctx, "a", 0x80300000, {jr_ra, nop}, false);
    add_function(ctx, "b", 0x80300000, {jr_ra, nop}, false);
    const char* log = "begin_function \"f\" 0\n"
                      "call_by_vram 0x80300000\n"
                      "goto_label after_0\n"
                      "define_label after_0\n"
                      "end_function\n";

    const Translated noticed = translate_logged(ctx, 0);
    EXPECT_TRUE(noticed.ok);
    EXPECT_EQ(noticed.log, log);
    EXPECT_EQ(noticed.err, "[Info] Ambiguous jal target 0x80300000 in function f, falling back to function lookup\n");

    ctx.call_through_lookup = true;
    const Translated quiet = translate_logged(ctx, 0);
    EXPECT_EQ(quiet.log, log);
    EXPECT_EQ(quiet.err, "");
}

// A call into the function's own section where no function starts goes by name, and the
// target is handed to the caller's list for that section.
TEST(TranslatorMessages, StaticCallTargetsAreNamedAndCollected) {
    CodeContext ctx;
    add_function(ctx, "f", 0x81000000, {0x0C400001, nop, jr_ra, nop}); // jal 0x81000004
    std::vector<std::vector<uint32_t>> statics(1);
    TranslateOptions options;
    options.static_functions = statics;
    const Translated result = translate_logged(ctx, 0, options);
    EXPECT_TRUE(result.ok) << result.err;
    EXPECT_NE(result.log.find("call_named_function static_0_81000004\n"), std::string::npos) << result.log;
    EXPECT_EQ(statics[0], std::vector<uint32_t>{0x81000004});
}

TEST(TranslatorMessages, FindJalTarget) {
    CodeContext ctx;
    add_function(ctx, "own", 0x81000000, {jr_ra, nop});         // 0: section 0, relocatable
    add_function(ctx, "other_mod", 0x81000100, {jr_ra, nop});   // 1: section 1, relocatable
    add_function(ctx, "game", 0x80200000, {jr_ra, nop}, false); // 2: section 2
    add_function(ctx, "empty", 0x80300000, {}, false);          // 3: no words
    add_function(ctx, "empty_high", 0x8F000000, {}, false);     // 4: no words, 0x8F......
    ctx.functions_at_address[0x81000000].push_back(2);          // a second candidate there

    struct Case {
        uint16_t section;
        uint32_t address;
        JalTargetKind kind;
        uint64_t index;
    };
    const Case cases[] = {
        {0, 0x81000000, JalTargetKind::found, 0},           // the section's own function wins at once
        {0, 0x81000004, JalTargetKind::static_function, 0}, // inside the section, no function there
        {0, 0x81000100, JalTargetKind::not_found, 0},       // only a relocatable section's function
        {1, 0x81000100, JalTargetKind::found, 1},
        {0, 0x80200000, JalTargetKind::found, 2},     // one fixed candidate elsewhere
        {0, 0x80300000, JalTargetKind::not_found, 0}, // no words
        {0, 0x8F000000, JalTargetKind::found, 4},     // no words, but in 0x8F000000-0x8FFFFFFF
        {9, 0x80200000, JalTargetKind::found, 2},     // a section number the context lacks
        {5, 0x81000000, JalTargetKind::found, 2},     // own function skipped (relocatable), game kept
    };
    for (const Case& c : cases) {
        const JalTarget target = find_jal_target(ctx, c.section, c.address);
        EXPECT_EQ(target.kind, c.kind) << std::hex << c.address << " in section " << c.section;
        if (c.kind == JalTargetKind::found) {
            EXPECT_EQ(target.function_index, c.index) << std::hex << c.address;
        }
    }
    ctx.call_through_lookup = true;
    EXPECT_EQ(find_jal_target(ctx, 0, 0x81000000).kind, JalTargetKind::ambiguous);
}

class AssembledMessages : public MipsFixtureTest {};

// j outside the function to an address where no function starts.
TEST_F(AssembledMessages, UnhandledBranch) {
    const LoadedMod mod = load_assembled_mod(
        asm_source(asm_function("f", "j 1f\nnop") + asm_function("g", "nop\n1: jr $ra\nnop")), dir_.path());
    const Translated result = translate_logged(mod.context, mod.function("f"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("Unhandled branch in f at 0x81000000 to 0x8100000C\n") + abandoned);
}

// A call through a relocation with a symbol must be R_MIPS_26.
TEST_F(AssembledMessages, UnsupportedRelocationTypeOnACall) {
    ModWriterOptions options;
    options.game_symbols["game_function"] = GameSymbol{0x1000, 0x20};
    LoadedMod mod = load_assembled_mod(asm_source(asm_function("f", "jal game_function\nnop\njr $ra\nnop")),
                                       dir_.path(), options, {{0x1000, 7}});
    const Translated good = translate_logged(mod.context, 0);
    EXPECT_TRUE(good.ok) << good.err;
    EXPECT_NE(good.log.find("call_reference_symbol section=0x7 symbol=0 offset=0x20\n"), std::string::npos) << good.log;

    mod.context.sections[0].relocs.at(0).type = 6;
    const Translated bad = translate_logged(mod.context, 0);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.err, std::string("Unsupported reloc type 6 on jal instruction in f\n") + abandoned);
}

// Generated code would index the game's section table with the reserved section number.
TEST_F(AssembledMessages, AddressOfAnImportOrEventIsRefused) {
    ModWriterOptions options;
    options.dependencies = {"dep"};
    options.imports = {{"imported", 0}};
    options.events = {"ping"};
    for (const char* symbol : {"imported", "ping"}) {
        SCOPED_TRACE(symbol);
        const std::string body =
            std::string("lui $v0, %hi(") + symbol + ")\naddiu $v0, $v0, %lo(" + symbol + ")\njr $ra\nnop";
        const LoadedMod mod = load_assembled_mod(asm_source(asm_function("f", body)), dir_.path(), options);
        const Translated result = translate_logged(mod.context, 0);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.log, "begin_function \"f\" 0\n");
        EXPECT_EQ(result.err,
                  std::string("Unsupported reloc type 5 against an import or event in f at 0x81000000\n") + abandoned);
    }
}

} // namespace
