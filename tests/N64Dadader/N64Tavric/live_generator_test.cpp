// The live generator end to end: mod code compiled or assembled by the test, translated into
// machine code, bound and run against a real CpuContext and game memory from the runtime.

#include <csignal>
#include <sstream>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "c_fixture.h"
#include "large_functions.h"
#include "live_fixture.h"
#include "stdout_capture.h"
#include "tavric/rdram.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

class LiveGeneratorTest : public MipsFixtureTest {};

// The shared fixture (a table jump, calls, a loop and an indirect call through the runtime's
// lookup) with 64-bit arithmetic and a global read and written.
const std::string compiled_fixture = std::string(table_jump_fixture_c) + R"(
long long wide(long long a, long long b) { return a * b + (a >> 3); }

int counter = 5;
int bump(int n) {
    counter += n;
    return counter;
}

unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
int checksum(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        s = s * 31 + bytes[i];
        bytes[i] = (unsigned char)(s >> 3);
    }
    return s;
}
)";

int reference_checksum(int n) {
    unsigned char bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    int s = 0;
    for (int i = 0; i < n; i++) {
        s = static_cast<int>(static_cast<unsigned>(s) * 31u + bytes[i]);
        bytes[i] = static_cast<unsigned char>(s >> 3);
    }
    return s;
}

int64_t v0_of(const CpuContext& ctx) { return static_cast<int64_t>(ctx.r2); }

TEST_F(LiveGeneratorTest, CompiledCodeRunsLikeTheConsole) {
    LiveMod live(load_compiled_mod(compiled_fixture, dir_.path()));
    ASSERT_TRUE(live.translate());

    struct Case {
        int index;
        int64_t expected;
    };
    // Every entry of the table and both sides of the compiler's range check.
    const Case switch_cases[] = {{-1, 0}, {0, 12}, {1, 17}, {2, 10}, {3, 11}, {4, 99}, {5, -4}, {6, 0}, {100, 0}};
    for (const Case& c : switch_cases) {
        EXPECT_EQ(v0_of(live.run("classify", {static_cast<uint64_t>(static_cast<int64_t>(c.index))})), c.expected)
            << "classify(" << c.index << ")";
    }
    EXPECT_EQ(v0_of(live.run("sum_to", {10})), 145);
    EXPECT_EQ(v0_of(live.run("sum_to", {0})), 0);

    // apply calls helper through the runtime's lookup of its address.
    const uint32_t helper = live.mod.address_of("helper");
    EXPECT_EQ(v0_of(live.run("apply", {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(helper))), 4})),
              16);

    // 64-bit arguments and result in register pairs, high word first.
    const CpuContext wide = live.run("wide", {0, 123456789, 0, 1000});
    EXPECT_EQ((static_cast<uint64_t>(static_cast<uint32_t>(wide.r2)) << 32) | static_cast<uint32_t>(wide.r3),
              123456789ull * 1000 + (123456789 >> 3));

    // Global data reached through the relocated address of its section.
    EXPECT_EQ(v0_of(live.run("checksum", {16})), reference_checksum(16));
    EXPECT_EQ(v0_of(live.run("bump", {3})), 8);
    EXPECT_EQ(v0_of(live.run("bump", {-10ull})), -2);
}

// Without a plan every register stays in the context and the labels of branch targets are found
// by name rather than by instruction: loops, a table jump and calls still run the same.
TEST_F(LiveGeneratorTest, CompiledCodeRunsWithoutRegisterPlans) {
    LiveMod live(load_compiled_mod(compiled_fixture, dir_.path()));
    live.plan_registers = false;
    ASSERT_TRUE(live.translate());
    const std::pair<int, int64_t> switch_cases[] = {{-1, 0}, {0, 12}, {3, 11}, {5, -4}, {6, 0}};
    for (const auto& [index, expected] : switch_cases) {
        EXPECT_EQ(v0_of(live.run("classify", {static_cast<uint64_t>(static_cast<int64_t>(index))})), expected)
            << "classify(" << index << ")";
    }
    EXPECT_EQ(v0_of(live.run("sum_to", {10})), 145);
    EXPECT_EQ(v0_of(live.run("checksum", {16})), reference_checksum(16));
}

// Constants set in a loop, so that the plan holds their registers (some in host registers
// numbered 8 and up, some below): zero, positive and negative, at the edges of an immediate.
// Without a plan every one goes to the context instead.
TEST_F(LiveGeneratorTest, ConstantsReachHeldAndContextRegisters) {
    const std::string source = asm_source(asm_function("f", "addiu $a0, $zero, 3\n"
                                                            "loop: addiu $t0, $zero, -1\n"
                                                            "ori $t1, $zero, 0xFFFF\n"
                                                            "addiu $t2, $zero, -32768\n"
                                                            "addiu $t3, $zero, 0\n"
                                                            "addiu $t4, $zero, 32767\n"
                                                            "ori $t5, $zero, 0x8000\n"
                                                            "addiu $t6, $zero, -2\n"
                                                            "addiu $t7, $zero, 1\n"
                                                            "addiu $a0, $a0, -1\n"
                                                            "bne $a0, $zero, loop\n"
                                                            "nop\n"
                                                            "jr $ra\n"
                                                            "nop"));
    for (const bool planned : {true, false}) {
        LiveMod live(load_assembled_mod(source, dir_.path()));
        live.plan_registers = planned;
        ASSERT_TRUE(live.translate());
        const CpuContext ctx = live.run("f");
        const uint64_t expected[8] = {~uint64_t{0}, 0xFFFF, 0xFFFFFFFFFFFF8000ull, 0,
                                      32767,        0x8000, 0xFFFFFFFFFFFFFFFEull, 1};
        const uint64_t got[8] = {ctx.r8, ctx.r9, ctx.r10, ctx.r11, ctx.r12, ctx.r13, ctx.r14, ctx.r15};
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(got[i], expected[i]) << "t" << i << (planned ? " held" : " in the context");
        }
    }
}

// Words computed into held registers (left there as bare words) and copied into registers the
// function keeps in the context, which must receive them sign-extended: ten registers busy in
// the loop take every host register, so s0 and s1, used once after it, stay in the context.
TEST_F(LiveGeneratorTest, BareWordsCopiedIntoContextRegistersArriveSignExtended) {
    const std::string source = asm_source(asm_function("f", "addiu $a0, $zero, 3\n"
                                                            "loop: addiu $t0, $a0, -5\n"
                                                            "addu $t1, $t0, $t0\n"
                                                            "addu $t2, $t1, $t0\n"
                                                            "addu $t3, $t2, $t0\n"
                                                            "addu $t4, $t3, $t0\n"
                                                            "addu $t5, $t4, $t0\n"
                                                            "addu $t6, $t5, $t0\n"
                                                            "addu $t7, $t6, $t0\n"
                                                            "addu $t8, $t7, $t0\n"
                                                            "addiu $a0, $a0, -1\n"
                                                            "bne $a0, $zero, loop\n"
                                                            "nop\n"
                                                            "or $s0, $t0, $zero\n"
                                                            "or $s1, $t8, $zero\n"
                                                            "jr $ra\n"
                                                            "nop"));
    for (const bool planned : {true, false}) {
        LiveMod live(load_assembled_mod(source, dir_.path()));
        live.plan_registers = planned;
        ASSERT_TRUE(live.translate());
        const CpuContext ctx = live.run("f");
        EXPECT_EQ(ctx.r16, static_cast<uint64_t>(int64_t{-4})) << (planned ? "held" : "in the context");
        EXPECT_EQ(ctx.r17, static_cast<uint64_t>(int64_t{-36})) << (planned ? "held" : "in the context");
    }
}

// A table jump whose index register is added to the table's base unscaled, so a test can hand
// it any byte offset: 0, 4 and 8 select the three entries.
std::string table_jump_source() {
    return asm_source(asm_function("f", "lui $t0, %hi(table)\n"
                                        "addu $t0, $t0, $a0\n"
                                        "lw $t0, %lo(table)($t0)\n"
                                        "jr $t0\n"
                                        "nop\n"
                                        "case0: jr $ra\n"
                                        "addiu $v0, $zero, 10\n"
                                        "case1: jr $ra\n"
                                        "addiu $v0, $zero, 11\n"
                                        "case2: jr $ra\n"
                                        "addiu $v0, $zero, 12")) +
           ".section .rodata\n.align 2\ntable: .word case0, case1, case2\n";
}

TEST_F(LiveGeneratorTest, TableJumpSelectsEachEntry) {
    LiveMod live(load_assembled_mod(table_jump_source(), dir_.path()));
    ASSERT_TRUE(live.translate());
    EXPECT_EQ(v0_of(live.run("f", {0})), 10);
    EXPECT_EQ(v0_of(live.run("f", {4})), 11);
    EXPECT_EQ(v0_of(live.run("f", {8})), 12);
}

struct ExitCase {
    const char* name;
    uint64_t a0;
};

class TableJumpExitTest : public LiveGeneratorTest, public testing::WithParamInterface<ExitCase> {};

// An entry address past the end, before the start or between two entries ends the program
// through the runtime's switch_error.
TEST_P(TableJumpExitTest, EndsTheProgramWithTheRuntimesMessage) {
    LiveMod live(load_assembled_mod(table_jump_source(), dir_.path()));
    ASSERT_TRUE(live.translate());
    const uint32_t jr_address = live.mod.address_of("f") + 12;
    const uint32_t table_address = live.mod.context.sections.at(live.mod.files.section_index.at(".rodata")).address;
    const auto out = test_support::stdout_capture_path(std::string("n64tavric_live_") + GetParam().name);
    EXPECT_EXIT(
        {
            test_support::redirect_stdout(out);
            live.run("f", {GetParam().a0});
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(test_support::read_and_remove(out),
              fmt::format("Switch-case out of bounds in f at 0x{:08X} for jump table at 0x{:08X}\n", jr_address,
                          table_address));
}

INSTANTIATE_TEST_SUITE_P(Indexes, TableJumpExitTest,
                         testing::Values(ExitCase{"count", 12}, ExitCase{"minus_one", ~uint64_t{3}},
                                         ExitCase{"misaligned", 2}),
                         [](const testing::TestParamInfo<ExitCase>& test) { return std::string(test.param.name); });

// Entry and return hooks around a call, with two returns in the callee.
TEST_F(LiveGeneratorTest, HooksRunAtEntryAndBeforeEveryReturn) {
    const std::string source = asm_source(asm_function("outer", "addiu $sp, $sp, -8\n"
                                                                "sw $ra, 0($sp)\n"
                                                                "jal inner\n"
                                                                "nop\n"
                                                                "lw $ra, 0($sp)\n"
                                                                "jr $ra\n"
                                                                "addiu $sp, $sp, 8") +
                                          asm_function("inner", "beq $a0, $zero, 1f\n"
                                                                "nop\n"
                                                                "jr $ra\n"
                                                                "addiu $v0, $zero, 1\n"
                                                                "1: jr $ra\n"
                                                                "addiu $v0, $zero, 2"));
    LoadedMod mod = load_assembled_mod(source, dir_.path());
    LiveGeneratorSetup setup = runtime_setup();
    setup.entry_hooks = {{mod.function("outer"), 10}, {mod.function("inner"), 20}};
    setup.return_hooks = {{mod.function("outer"), 11}, {mod.function("inner"), 21}};
    LiveMod live(std::move(mod), setup);
    ASSERT_TRUE(live.translate());

    EXPECT_EQ(v0_of(live.run("outer", {0})), 2);
    EXPECT_EQ(v0_of(live.run("outer", {1})), 1);
    EXPECT_EQ(read_log(live.memory.rdram(), hook_log_address), (std::vector<uint32_t>{10, 20, 21, 11, 10, 20, 21, 11}));
}

void count_import_call(uint8_t* rdram, CpuContext* ctx) {
    append_log(rdram, call_log_address, 1);
    ctx->r2 += 1;
}

void game_function(uint8_t* rdram, CpuContext*) { append_log(rdram, call_log_address, 2); }

// Two calls of one import and one call of a game function, each through its slot.
std::string calls_source() {
    return asm_source(asm_function("caller", "addiu $sp, $sp, -8\n"
                                             "sw $ra, 0($sp)\n"
                                             "or $v0, $zero, $zero\n"
                                             "jal imported\n"
                                             "nop\n"
                                             "jal imported\n"
                                             "nop\n"
                                             "jal game_fn\n"
                                             "nop\n"
                                             "lw $ra, 0($sp)\n"
                                             "jr $ra\n"
                                             "addiu $sp, $sp, 8"));
}

ModWriterOptions calls_options() {
    ModWriterOptions options;
    options.dependencies = {"dep"};
    options.imports = {{"imported", 0}};
    options.game_symbols = {{"game_fn", GameSymbol{0x1000, 0x120}}};
    return options;
}

const SectionIndexByRom game_sections = {{0x1000, 3}};

TEST_F(LiveGeneratorTest, SlotsBindImportsAndGameFunctions) {
    LiveMod live(load_assembled_mod(calls_source(), dir_.path(), calls_options(), game_sections));
    ASSERT_TRUE(live.translate());

    ASSERT_EQ(live.result.get_reference_symbol_jump_count(), 1u);
    EXPECT_EQ(live.result.get_reference_symbol_jump(0), 0x0000012000000003u);
    EXPECT_EQ(reference_symbol_key(3, 0x120), 0x0000012000000003u);
    EXPECT_TRUE(live.result.set_reference_symbol_jump(0, reinterpret_cast<uint64_t>(&game_function)));
    EXPECT_FALSE(live.result.set_reference_symbol_jump(1, reinterpret_cast<uint64_t>(&game_function)));
    // One binding reaches both calls of the import; an import the code never calls changes nothing.
    live.result.populate_import_symbol_jumps(0, reinterpret_cast<uint64_t>(&count_import_call));
    live.result.populate_import_symbol_jumps(7, 0);

    EXPECT_EQ(v0_of(live.run("caller")), 2);
    EXPECT_EQ(read_log(live.memory.rdram(), call_log_address), (std::vector<uint32_t>{1, 1, 2}));
}

TEST_F(LiveGeneratorTest, CodeWithoutCallsHasNoSlots) {
    LiveMod live(load_assembled_mod(asm_source(asm_function("f", "jr $ra\naddiu $v0, $zero, 3")), dir_.path()));
    ASSERT_TRUE(live.translate());
    EXPECT_EQ(live.result.get_reference_symbol_jump_count(), 0u);
    live.result.populate_import_symbol_jumps(0, 0);
    EXPECT_EQ(v0_of(live.run("f")), 3);
}

struct FatalCase {
    const char* name;
    std::string body;
    std::string expected; // {0} is replaced by the function's address plus offset
    uint32_t offset = 0;
};

class FatalExitTest : public LiveGeneratorTest, public testing::WithParamInterface<FatalCase> {};

// Calls the loader never bound, a syscall without a handler and a break each print one line and
// end the program with status 1.
TEST_P(FatalExitTest, PrintsItsLineAndEndsWithStatusOne) {
    const FatalCase& c = GetParam();
    LiveMod live(
        load_assembled_mod(asm_source(asm_function("caller", c.body)), dir_.path(), calls_options(), game_sections));
    ASSERT_TRUE(live.translate());
    const auto out = test_support::stdout_capture_path(std::string("n64tavric_live_") + c.name);
    EXPECT_EXIT(
        {
            test_support::redirect_stdout(out);
            live.run("caller");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EQ(test_support::read_and_remove(out),
              fmt::format(fmt::runtime(c.expected), live.mod.address_of("caller") + c.offset));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FatalExitTest,
    testing::Values(
        FatalCase{"unbound_import", "jal imported\nnop\njr $ra\nnop", "Call to unbound import 0 (imported)\n"},
        FatalCase{"unbound_game_function", "jal game_fn\nnop\njr $ra\nnop",
                  "Call to unbound game function 0x0000012000000003 (section 3, offset 0x120)\n"},
        FatalCase{"syscall", "nop\nsyscall\njr $ra\nnop", "Unhandled syscall at 0x{0:08X}\n", 4},
        FatalCase{"break", "nop\nnop\nbreak\njr $ra\nnop", "Encountered break at original vram 0x{0:08X}\n", 8}),
    [](const testing::TestParamInfo<FatalCase>& test) { return std::string(test.param.name); });

// A goto whose label never comes, and a call to a function whose translation never began.
TEST_F(LiveGeneratorTest, UnfinishedCodeGivesNoResult) {
    const std::string outside = asm_source(asm_function("f", "beq $a0, $a1, inside_g\nnop\njr $ra\nnop") +
                                           asm_function("g", "nop\ninside_g: jr $ra\nnop"));
    LiveMod branching(load_assembled_mod(outside, dir_.path()));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(branching.translate());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(branching.generator_failed);
    EXPECT_FALSE(branching.result.good());
    EXPECT_EQ(branching.result.code(), nullptr);
    EXPECT_TRUE(branching.result.functions().empty());

    const std::string calling =
        asm_source(asm_function("caller", "jal callee\nnop\njr $ra\nnop") + asm_function("callee", "jr $ra\nnop"));
    LiveMod partial(load_assembled_mod(calling, dir_.path()));
    EXPECT_FALSE(partial.translate({partial.mod.function("caller")}));
    EXPECT_FALSE(partial.generator_failed);
    EXPECT_FALSE(partial.result.good());

    // A planned function fed by hand: a goto to the label of one of its own instructions, which
    // never comes.
    CodeContext context;
    add_function(context, "f", 0x81000000, {0x00000000, 0x03E00008, 0x00000000}); // nop; jr ra; nop
    LiveGenerator generator(context.functions.size(), LiveGeneratorSetup{});
    generator.plan_function(context, 0);
    generator.gen_begin_function("f", 0, nullptr);
    generator.gen_goto_address_label(0x81000004);
    generator.gen_end_function();
    EXPECT_TRUE(generator.failed());
}

// A function fed outside the walk (translate_function alone, no register plan) gets room for a
// long function at its start and no more: its code past that is refused by the assembler, which
// writes nothing past the block, and the generator fails naming the function; nothing aborts.
TEST(LiveGeneratorRoomTest, CodePastItsRoomOutsideTheWalkFailsTheGenerator) {
    CodeContext context;
    add_function(context, "long", 0x81000000, counting_function(400000));
    LiveGenerator generator(context.functions.size(), runtime_setup());
    TranslateOptions unplanned;
    testing::internal::CaptureStderr();
    translate_function(generator, context, 0, unplanned);
    LiveGeneratorResult result;
    generator.finish(result);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(generator.failed());
    EXPECT_EQ(generator.failure_reason(), "function 0 (long): its code passes the room made for it in the block");
    EXPECT_FALSE(result.good());
    EXPECT_EQ(result.code(), nullptr);
}

void record_trampoline_call(uint8_t*, CpuContext* ctx, uint64_t constant) {
    ctx->r2 = constant;
    ctx->r3 = reinterpret_cast<uint64_t>(__builtin_return_address(0));
}

TEST_F(LiveGeneratorTest, TrampolineTailCallsItsTargetWithTheConstant) {
    LiveMod live(load_assembled_mod(calls_source(), dir_.path(), calls_options(), game_sections));
    ASSERT_TRUE(live.translate());
    Trampoline trampoline = build_trampoline(&record_trampoline_call, 7);
    ASSERT_NE(trampoline.entry, 0u);
    live.result.populate_import_symbol_jumps(0, trampoline.entry);
    live.result.set_reference_symbol_jump(0, reinterpret_cast<uint64_t>(&game_function));

    // The target returns into the generated caller, not into the trampoline.
    const CpuContext ctx = live.run("caller");
    EXPECT_EQ(ctx.r2, 7u);
    const uint64_t return_address = ctx.r3;
    const auto inside = [&](const uint8_t* start, uint64_t size) {
        return return_address >= reinterpret_cast<uint64_t>(start) &&
               return_address < reinterpret_cast<uint64_t>(start) + size;
    };
    EXPECT_TRUE(inside(live.result.code(), live.result.code_size()));
    EXPECT_FALSE(inside(trampoline.code(), trampoline.code_size()));

    free_trampoline(trampoline);
    EXPECT_EQ(trampoline.entry, 0u);
    EXPECT_EQ(trampoline.code(), nullptr);
}

// The console's results of the multiply-divide unit's edge cases: hi and lo read back with mfhi
// and mflo.
TEST_F(LiveGeneratorTest, MultiplyDivideEdgeCases) {
    std::string functions;
    for (const char* op : {"mult", "multu", "div", "divu", "ddiv", "ddivu"}) {
        const std::string operands = std::string_view(op).starts_with("mult") ? "$a0, $a1" : "$zero, $a0, $a1";
        functions += asm_function(op, fmt::format("{} {}\nmfhi $v0\nmflo $v1\njr $ra\nnop", op, operands));
    }
    LiveMod live(load_assembled_mod(asm_source(functions), dir_.path()));
    ASSERT_TRUE(live.translate());

    struct Case {
        const char* op;
        uint64_t rs;
        uint64_t rt;
        uint64_t hi;
        uint64_t lo;
    };
    constexpr uint64_t minus_one = ~uint64_t{0};
    const Case cases[] = {
        {"mult", 0x7FFFFFFF, 2, 0, 0xFFFFFFFFFFFFFFFEull},
        {"multu", minus_one, 2, 1, 0xFFFFFFFFFFFFFFFEull},
        {"div", 7, 0, 7, minus_one},
        {"div", 0xFFFFFFFFFFFFFFF9ull, 0, 0xFFFFFFFFFFFFFFF9ull, 1},
        {"divu", 0xFFFFFFFFFFFFFFF9ull, 0, 0xFFFFFFFFFFFFFFF9ull, minus_one},
        {"div", 0xFFFFFFFF80000000ull, minus_one, 0, 0xFFFFFFFF80000000ull},
        {"ddiv", 0x8000000000000000ull, minus_one, 0, 0x8000000000000000ull},
        {"ddiv", 0xFFFFFFFFFFFFFFF9ull, 0, 0xFFFFFFFFFFFFFFF9ull, 1},
        {"ddiv", static_cast<uint64_t>(-21), 4, static_cast<uint64_t>(-1), static_cast<uint64_t>(-5)},
        {"ddivu", 7, 0, 7, minus_one},
    };
    for (const Case& c : cases) {
        const CpuContext ctx = live.run(c.op, {c.rs, c.rt});
        EXPECT_EQ(ctx.r2, c.hi) << c.op << " " << c.rs << ", " << c.rt;
        EXPECT_EQ(ctx.r3, c.lo) << c.op << " " << c.rs << ", " << c.rt;
    }
}

// A base register whose upper half is not a sign extension (after lwu or daddu) reaches the
// word of its low half, as in translated game code, never memory outside game memory.
TEST_F(LiveGeneratorTest, AddressesUseTheLowWordOfTheirRegister) {
    const std::string source =
        asm_source(asm_function("load", "jr $ra\nlw $v0, 4($a0)") + asm_function("store", "jr $ra\nsw $a1, -4($a0)"));
    LiveMod live(load_assembled_mod(source, dir_.path()));
    ASSERT_TRUE(live.translate());
    namespace rd = tavric::rdram;
    rd::write_u32(live.memory.rdram(), 0x80200004, 0x11223344);
    for (uint64_t base : {0xFFFFFFFF80200000ull, 0x0000000080200000ull, 0x1234567880200000ull}) {
        EXPECT_EQ(live.run("load", {base}).r2, 0x11223344u) << std::hex << base;
        live.run("store", {base + 8, 0x55667788});
        EXPECT_EQ(rd::read_u32(live.memory.rdram(), 0x80200004), 0x55667788u) << std::hex << base;
        rd::write_u32(live.memory.rdram(), 0x80200004, 0x11223344);
    }
}

// A word access through a held base register adds its offset to the register's low word
// zero-extended, on 64 bits: an address past 0xFFFFFFFF that wraps, and one below 0x80000000,
// fault as they do through a base in the context, never reaching other memory; an address from
// 0x80000000 up reaches its own word either way.
TEST_F(LiveGeneratorTest, HeldBaseRegistersReachTheirWordOrFault) {
    // held_*: the base is a bare word in a host register (an addition inside a loop);
    // context_*: the same base stays in the context.
    const std::pair<const char*, const char*> accesses[] = {
        {"load_up", "lw $v0, 32($t0)"},
        {"load_down", "lw $v0, -4($t0)"},
        {"store_up", "sw $a1, 32($t0)"},
        {"store_down", "sw $a1, -4($t0)"},
    };
    std::string functions;
    for (const auto& [name, access] : accesses) {
        functions += asm_function(fmt::format("held_{}", name),
                                  fmt::format("addiu $t1, $zero, 1\n2:\naddiu $t0, $a0, 16\n{}\naddiu $t1, $t1, -1\n"
                                              "bnez $t1, 2b\nnop\njr $ra\nnop",
                                              access));
        functions +=
            asm_function(fmt::format("context_{}", name), fmt::format("addiu $t0, $a0, 16\n{}\njr $ra\nnop", access));
    }
    LiveMod live(load_assembled_mod(asm_source(functions), dir_.path()));
    ASSERT_TRUE(live.translate());
    namespace rd = tavric::rdram;

    struct Case {
        const char* access;
        uint64_t a0;      // the base is a0 + 16
        uint32_t reached; // the word's address, or 0: the access faults
    };
    const Case cases[] = {
        {"load_up", 0x7FFFFFE0, 0x80000010},               // 0x7FFFFFF0 + 32
        {"store_up", 0x7FFFFFE0, 0x80000010},              //
        {"load_down", 0xFFFFFFFF801FFFF0ull, 0x801FFFFC},  // 0x80200000 - 4
        {"store_down", 0xFFFFFFFF801FFFF0ull, 0x801FFFFC}, //
        {"load_down", 0x7FFFFFF0, 0},                      // 0x80000000 - 4: 0x7FFFFFFC
        {"store_down", 0x7FFFFFF0, 0},                     //
        {"load_up", 0xFFFFFFFFFFFFFFE0ull, 0},             // 0xFFFFFFF0 + 32 wraps to 0x10
        {"store_up", 0xFFFFFFFFFFFFFFE0ull, 0},            //
        {"load_up", 0x0000000000100000ull, 0},             // 0x00100030
    };
    for (const Case& c : cases) {
        for (const char* form : {"held_", "context_"}) {
            const std::string function = std::string(form) + c.access;
            const bool store = std::string_view(c.access).starts_with("store");
            if (c.reached == 0) {
                EXPECT_EXIT(
                    {
                        std::signal(SIGSEGV, SIG_DFL);
                        live.run(function, {c.a0, 0x55667788});
                    },
                    testing::KilledBySignal(SIGSEGV), "")
                    << function << " a0=0x" << std::hex << c.a0;
                continue;
            }
            rd::write_u32(live.memory.rdram(), c.reached, 0x11223344);
            const CpuContext ctx = live.run(function, {c.a0, 0x55667788});
            if (store) {
                EXPECT_EQ(rd::read_u32(live.memory.rdram(), c.reached), 0x55667788u) << function;
            } else {
                EXPECT_EQ(ctx.r2, 0x11223344u) << function;
            }
        }
    }
}

// Relocations against a game section read the runtime's table of section addresses when the
// code runs; one naming a section beyond the table fails the generator.
TEST_F(LiveGeneratorTest, GameSectionRelocationsReadTheRuntimesTable) {
    const std::string source = asm_source(asm_function("read_game", "lui $v0, %hi(game_var)\n"
                                                                    "jr $ra\n"
                                                                    "lw $v0, %lo(game_var)($v0)"));
    ModWriterOptions options;
    options.game_symbols = {{"game_var", GameSymbol{0x1000, 0x7FF0}}};
    const LoadedMod mod = load_assembled_mod(source, dir_.path(), options, game_sections);

    const int32_t game_section_addresses[4] = {0, 0, 0, static_cast<int32_t>(0x80200000)};
    for (size_t count : {size_t{4}, size_t{3}}) {
        LiveGeneratorSetup setup = runtime_setup();
        setup.external_section_addresses = game_section_addresses;
        setup.external_section_count = count;
        LiveMod live(load_mod(mod.files, game_sections), setup);
        tavric::rdram::write_u32(live.memory.rdram(), 0x80207FF0, 0xCAFEF00D);
        if (count == 4) {
            ASSERT_TRUE(live.translate());
            EXPECT_EQ(live.run("read_game").r2, 0xFFFFFFFFCAFEF00Du);
        } else {
            EXPECT_FALSE(live.translate());
            EXPECT_TRUE(live.generator_failed);
        }
    }
}

struct IdleLoopEntered {};

[[noreturn]] void leave_idle_loop(uint8_t* rdram) {
    append_log(rdram, call_log_address, 0x1D1E);
    throw IdleLoopEntered{};
}

// The walk's own way into the live emitter (the routines that form an instruction's bytes from
// its word) against the generator's operations, which the walk takes instead when it describes
// the code in text: both must give the same code, byte for byte. Conditional branches whose
// delay slot goes first, of every row the emitter specialises, on held registers in each state
// (sign-extended words, bare words, whole values, r0, the flags of a compare) inside loops that
// make the plan hold them.
TEST_F(LiveGeneratorTest, DirectRoutinesEmitTheGeneratorsCode) {
    const std::pair<const char*, const char*> bodies[] = {
        {"bne_words", "1: addiu $a0, $a0, -1\naddiu $a1, $a1, 2\nbne $a0, $a1, 1b\nnop"},
        {"beq_whole", "1: daddiu $a0, $a0, -1\nbeq $a0, $a1, 1b\naddiu $v0, $v0, 1"},
        {"bne_word_whole", "1: addiu $a0, $a0, -1\nbne $a0, $a1, 1b\nnop"},
        {"bne_same", "1: addiu $a0, $a0, -1\nbne $a0, $a0, 1b\nnop"},
        // Ten registers busy in the loop take every host register: s0, used less, stays in the
        // context.
        {"bne_word_context", "1: addu $t0, $t0, $t0\naddu $t1, $t1, $t1\naddu $t2, $t2, $t2\naddu $t3, $t3, $t3\n"
                             "addu $t4, $t4, $t4\naddu $t5, $t5, $t5\naddu $t6, $t6, $t6\naddu $t7, $t7, $t7\n"
                             "addu $t8, $t8, $t8\naddiu $a0, $a0, -1\naddiu $s0, $a1, 3\nbne $a0, $s0, 1b\nnop"},
        {"bne_context_word", "1: addu $t0, $t0, $t0\naddu $t1, $t1, $t1\naddu $t2, $t2, $t2\naddu $t3, $t3, $t3\n"
                             "addu $t4, $t4, $t4\naddu $t5, $t5, $t5\naddu $t6, $t6, $t6\naddu $t7, $t7, $t7\n"
                             "addu $t8, $t8, $t8\naddiu $a0, $a0, -1\naddiu $s0, $a1, 3\nbne $s0, $a0, 1b\nnop"},
        {"beq_context_whole", "1: addu $t0, $t0, $t0\naddu $t1, $t1, $t1\naddu $t2, $t2, $t2\naddu $t3, $t3, $t3\n"
                              "addu $t4, $t4, $t4\naddu $t5, $t5, $t5\naddu $t6, $t6, $t6\naddu $t7, $t7, $t7\n"
                              "addu $t8, $t8, $t8\naddiu $a0, $a0, -1\ndaddiu $s0, $a1, 3\nbeq $s0, $a0, 1b\nnop"},
        {"bnez_word", "1: addiu $a0, $a0, -1\nbne $a0, $zero, 1b\nnop"},
        {"beqz_whole", "1: daddu $a0, $a0, $a1\nbeq $a0, $zero, 1b\naddiu $v0, $v0, 1"},
        {"beqz_first", "1: daddu $a0, $a0, $a1\nbeq $zero, $a0, 1b\naddiu $v0, $v0, 1"},
        {"bnez_flags", "1: addiu $a0, $a0, -1\nslt $v0, $a0, $a1\nbne $v0, $zero, 1b\nnop"},
        {"beqz_flags", "1: addiu $a0, $a0, 1\nsltu $v0, $a0, $a1\nbeq $v0, $zero, 1b\nnop"},
        {"bnez_stale_flags", "1: addiu $a0, $a0, -1\nslt $v0, $a0, $a1\nbne $v0, $zero, 1b\naddiu $a1, $a1, 1"},
        {"bgez_word", "1: addiu $a0, $a0, -1\nbgez $a0, 1b\nnop"},
        {"bgtz_whole", "1: daddiu $a0, $a0, -1\nbgtz $a0, 1b\nnop"},
        {"blez_word", "1: addiu $a0, $a0, 1\nblez $a0, 1b\naddiu $v0, $v0, 1"},
        {"bltz_whole", "1: daddiu $a0, $a0, 1\nbltz $a0, 1b\nnop"},
        // A set-on-less-than translated as its branch's comparison, the register set on both
        // ways out (held, and kept in the context among ten busy registers).
        {"compare_loop", "li $t2, 4\nb 2f\nnop\n1: daddiu $t0, $t0, 1\naddiu $t2, $t2, -1\nbeqz $t2, 3f\nnop\n"
                         "2: slt $v0, $t0, $a1\nbnez $v0, 1b\naddu $v1, $v1, $t0\n3: jr $ra\nnop"},
        {"compare_forward", "sltu $v0, $a0, $a1\nbeqz $v0, 2f\naddiu $v1, $zero, 5\naddu $a2, $v0, $a1\nb 3f\nnop\n"
                            "2: addu $a3, $v0, $a0\n3: jr $ra\nnop"},
        {"compare_context", "1: addu $t0, $t0, $t0\naddu $t1, $t1, $t1\naddu $t2, $t2, $t2\naddu $t3, $t3, $t3\n"
                            "addu $t4, $t4, $t4\naddu $t5, $t5, $t5\naddu $t6, $t6, $t6\naddu $t7, $t7, $t7\n"
                            "addu $t8, $t8, $t8\naddiu $a0, $a0, -1\nb 2f\nnop\n4: addu $a1, $a1, $a0\nb 1b\n"
                            "addu $a0, $a0, $a1\n2: slti $v0, $a0, 9\nbnez $v0, 4b\nnop\naddu $v1, $v0, $zero\n"
                            "jr $ra\nnop"},
        // One instruction of every row with a routine of its own, on held registers, r0 and a
        // register kept in the context.
        {"rows", "1: addiu $t0, $a0, 5\naddu $t1, $t0, $a1\nor $t2, $t1, $zero\nxor $t3, $t2, $t1\n"
                 "ori $t4, $t3, 0x8001\ndaddu $t5, $t4, $a0\nsll $t6, $t5, 3\nsrl $t7, $t6, 2\n"
                 "andi $t8, $t7, 0xF0F\nand $t9, $t8, $t3\nlui $v1, 0x8020\nlw $s0, 0($v1)\n"
                 "lb $s1, 1($v1)\nlbu $s2, 2($v1)\nlh $s3, 2($v1)\nlhu $s4, 4($v1)\nslt $s5, $t0, $t1\n"
                 "sltu $s6, $t1, $t0\nslti $s7, $t2, -3\nsltiu $a2, $t3, 7\nnor $a3, $t4, $zero\n"
                 "subu $gp, $t5, $t6\nsw $t7, 8($v1)\nsw $zero, 12($v1)\nmtc1 $t8, $f0\nlwc1 $f2, 16($v1)\n"
                 "add.s $f4, $f0, $f2\nsub.s $f6, $f4, $f2\nmul.s $f8, $f6, $f4\ndiv.s $f10, $f8, $f6\n"
                 "swc1 $f10, 20($v1)\nsra $fp, $t9, 1\naddiu $a0, $a0, -1\nbne $a0, $zero, 1b\nnop"},
        {"forward", "bne $a0, $a1, 1f\naddiu $v0, $zero, 1\naddiu $v0, $v0, 1\n1: bltz $a0, 2f\nnop\n"
                    "addiu $v0, $v0, 2\n2: beq $a0, $zero, 3f\nnop\naddiu $v0, $v0, 3\n3: jr $ra\nnop"},
    };
    std::string functions;
    for (const auto& [name, body] : bodies) {
        const bool returns = std::string_view(body).find("jr $ra") != std::string_view::npos;
        functions += asm_function(name, returns ? std::string(body) : std::string(body) + "\njr $ra\nnop");
    }
    functions += asm_function("end", "jr $ra\nnop");
    const LoadedMod mod = load_assembled_mod(asm_source(functions), dir_.path());
    const auto code_of = [&](bool described) {
        LiveMod live(mod);
        LiveGenerator generator(live.mod.context.functions.size(), runtime_setup());
        std::ostringstream text;
        for (uint64_t i = 0; i < live.mod.context.functions.size(); i++) {
            EXPECT_TRUE(translate_function_live(generator, live.mod.context, i, described ? &text : nullptr));
        }
        LiveGeneratorResult result;
        generator.finish(result);
        EXPECT_TRUE(result.good());
        // Every function's code, from its entry to the next one's.
        std::vector<std::vector<uint8_t>> code;
        for (const auto& [name, body] : bodies) {
            const size_t index = live.mod.function(name);
            const auto* start = reinterpret_cast<const uint8_t*>(result.functions().at(index));
            const auto* end = reinterpret_cast<const uint8_t*>(result.functions().at(index + 1));
            code.emplace_back(start, end);
        }
        return code;
    };
    const std::vector<std::vector<uint8_t>> direct = code_of(false);
    const std::vector<std::vector<uint8_t>> described = code_of(true);
    ASSERT_EQ(direct.size(), described.size());
    for (size_t i = 0; i < direct.size(); i++) {
        EXPECT_EQ(direct[i], described[i]) << bodies[i].first;
    }
}

// Events reach trigger_event with the context's base index added; a jump to itself enters the
// runtime's idle loop.
TEST_F(LiveGeneratorTest, EventsAndTheIdleLoop) {
    const std::string source = asm_source(asm_function("signal", "addiu $sp, $sp, -8\n"
                                                                 "sw $ra, 0($sp)\n"
                                                                 "jal pong\n"
                                                                 "nop\n"
                                                                 "jal ping\n"
                                                                 "nop\n"
                                                                 "lw $ra, 0($sp)\n"
                                                                 "jr $ra\n"
                                                                 "addiu $sp, $sp, 8") +
                                          asm_function("idle", "1: j 1b\nnop"));
    ModWriterOptions options;
    options.events = {"ping", "pong"};
    LiveGeneratorSetup setup = runtime_setup();
    setup.base_event_index = 100;
    setup.idle_loop = &leave_idle_loop;
    LiveMod live(load_assembled_mod(source, dir_.path(), options), setup);
    ASSERT_TRUE(live.translate());

    live.run("signal");
    EXPECT_EQ(read_log(live.memory.rdram(), event_log_address), (std::vector<uint32_t>{101, 100}));
    EXPECT_THROW(live.run("idle"), IdleLoopEntered);
    EXPECT_EQ(read_log(live.memory.rdram(), call_log_address), (std::vector<uint32_t>{0x1D1E}));
}

} // namespace
