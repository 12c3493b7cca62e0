// Hook slots, hook runs with their getters, and mod events, over a real game memory. Hooks and
// callbacks are plain functions that keep what they see in game memory (a log from log_base on),
// the way mod code does; the load order comes from a table in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "stdout_capture.h"
#include "tavric/errors.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "watchdog.h"

namespace {

namespace mods = tavric::mods;
namespace rd = tavric::rdram;

// Words in game memory the hooks use: the log's length, then its entries.
constexpr uint32_t log_base = 0x80100000u;
constexpr uint32_t written_word = 0x80200000u; // a word a hook writes
constexpr uint32_t nest_counter = 0x80300000u; // the nesting depth reached
constexpr uint32_t nest_results = 0x80300010u; // what the getter gave at each depth

// Appends one word. The length sits at log_base and entry n at log_base + 4 + 4 * n, so with two
// entries present the third goes to log_base + 12 and the length becomes 3.
void log_word(uint8_t* rdram, uint32_t value) {
    const uint32_t n = rd::read_u32(rdram, log_base);
    rd::write_u32(rdram, log_base + 4 + 4 * n, value);
    rd::write_u32(rdram, log_base, n + 1);
}

// Reads back only as many words as the length says, so entries left over from an earlier test
// beyond it are never seen.
std::vector<uint32_t> logged(const uint8_t* rdram) {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < rd::read_u32(rdram, log_base); ++i) {
        words.push_back(rd::read_u32(rdram, log_base + 4 + 4 * i));
    }
    return words;
}

// Logs its id.
template <uint32_t Id>
void logging_hook(uint8_t* rdram, CpuContext*) {
    log_word(rdram, Id);
}

// Logs the a0, a1 and v0 it sees, then writes every kind of register state and a word of memory.
void clobbering_hook(uint8_t* rdram, CpuContext* ctx) {
    log_word(rdram, static_cast<uint32_t>(ctx->r4));
    log_word(rdram, static_cast<uint32_t>(ctx->r5));
    log_word(rdram, static_cast<uint32_t>(ctx->r2));
    ctx->r4 = 0xDEAD;
    ctx->r5 = 0xBEEF;
    ctx->r2 = 0xF00D;
    ctx->f0.u64 = 0x1111222233334444ull;
    // The mode decides where odd_single_ptr points, so this changes a pointer inside the context
    // as well as plain register values.
    tavric_set_fpr_mode(ctx, true);
    ctx->cop0_status = 0x12345678;
    rd::write_u32(rdram, written_word, 0xCAFEF00D);
}

// A context with something in every field.
CpuContext filled_context() {
    CpuContext ctx;
    // Filling the raw bytes gives padding a known value too, which matters because the tests
    // compare whole contexts with memcmp.
    std::memset(static_cast<void*>(&ctx), 0x5A, sizeof(ctx));
    // The fill has also overwritten odd_single_ptr with a meaningless address. Setting the mode
    // afterwards makes it point at a register again, the upper half of f0 for this mode.
    tavric_set_fpr_mode(&ctx, false);
    ctx.r4 = 0x11;
    ctx.r5 = 0x22;
    ctx.r2 = 0x33;
    ctx.cop0_status = 0x24000000;
    return ctx;
}

// The load order: opened index -> position.
mods::LoadOrderPosition order_of(std::map<size_t, int64_t> positions) {
    return [positions](size_t mod_index) {
        auto it = positions.find(mod_index);
        return it == positions.end() ? int64_t{-1} : it->second;
    };
}

// One block of game memory is shared by the tests of a suite, while each test gets its own hook
// tables. The hook and event calls take no table argument; they find the tables through the
// pointer installed in SetUp, so slots and hooks a test adds later are seen as well.
class HookTest : public ::testing::Test {
protected:
    static uint8_t* rdram_;
    mods::ModHookTables tables;
    uint8_t* rdram = nullptr;

    static void SetUpTestSuite() { rdram_ = tavric::allocate_rdram(); }
    static void TearDownTestSuite() {
        tavric::free_rdram(rdram_);
        rdram_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test touches memory that
        // could not be allocated.
        ASSERT_NE(rdram_, nullptr);
        rdram = rdram_;
        // Memory outlives each test, so the two counters have to start from zero. Clearing the
        // log's length is enough to empty the log.
        for (uint32_t a : {log_base, nest_counter}) {
            rd::write_u32(rdram, a, 0);
        }
        mods::install_mod_hook_tables(&tables);
    }
    // The tables are a member of the fixture and die with it, so the installed pointer is taken
    // back first.
    void TearDown() override { mods::install_mod_hook_tables(nullptr); }
};

uint8_t* HookTest::rdram_ = nullptr;

using HookSlots = HookTest;
using ModEvents = HookTest;

// The same clobbering hook is added twice. Its second run shows whether the registers were put
// back between hooks, and the comparison after the run shows whether they were put back at the
// end.
TEST_F(HookSlots, EveryHookStartsFromTheTriggeredStateAndTheContextComesBackWholeButMemoryWritesStay) {
    tables.resize_hook_slots(1);
    tables.add_hook(0, 0, clobbering_hook);
    tables.add_hook(0, 0, clobbering_hook);
    CpuContext ctx = filled_context();
    // The copy holds the same odd_single_ptr value, an address inside ctx. The bytes can only
    // match after the run if that pointer again refers to ctx itself and not to some saved copy.
    const CpuContext before = ctx;
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
    EXPECT_EQ(ctx.odd_single_ptr, &ctx.f0.u32h);
    EXPECT_EQ(rd::read_u32(rdram, written_word), 0xCAFEF00Du);
    // The second hook saw a0, a1 and v0 as the run began.
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
    // The context saved for the getters must be gone once the run is over.
    EXPECT_EQ(mods::hook_context_depth(), 0u);
}

TEST_F(HookSlots, AnEmptySlotChangesNothing) {
    tables.resize_hook_slots(2);
    tables.add_hook(1, 0, logging_hook<1>);
    CpuContext ctx = filled_context();
    const CpuContext before = ctx;
    // Slot 0 is within range but has no hook; the one added to slot 1 must not run.
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
    EXPECT_EQ(mods::hook_context_depth(), 0u);
    EXPECT_TRUE(logged(rdram).empty());
}

TEST_F(HookSlots, EntryHooksRunInLoadOrderAndReturnHooksInReverseWithOneModsHooksInRegistrationOrder) {
    // Mods A (index 2), B (0) and C (1) load in the order A, B, C; they register out of order.
    tables.resize_hook_slots(2);
    // The flag makes slot 1 a return slot. Slot 0 keeps the default and counts as an entry slot.
    tables.set_hook_slot_flag(1, 1);
    for (uint64_t slot : {0, 1}) {
        tables.add_hook(slot, 1, logging_hook<'C'>);
        tables.add_hook(slot, 0, logging_hook<'B'>);
        tables.add_hook(slot, 2, logging_hook<'A'>);
        tables.add_hook(slot, 0, logging_hook<'b'>);
    }
    // The map goes from opened index to position: 2 is first, 0 second, 1 third. The entry slot
    // therefore runs A, B, b, C. The return slot reverses the mods but not the hooks inside one
    // mod, which gives C, B, b, A.
    tables.sort_hooks(order_of({{2, 0}, {0, 1}, {1, 2}}));
    CpuContext ctx = filled_context();
    run_hook(rdram, &ctx, 0);
    run_hook(rdram, &ctx, 1);
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{'A', 'B', 'b', 'C', 'C', 'B', 'b', 'A'}));
}

TEST_F(HookSlots, AModWithoutALoadPositionSortsLast) {
    tables.resize_hook_slots(1);
    tables.add_hook(0, 7, logging_hook<'X'>);
    tables.add_hook(0, 0, logging_hook<'A'>);
    // Index 7 is missing from the map and gets position -1. Compared as a plain number that would
    // come before position 5, so the sort has to treat it separately for A to run first.
    tables.sort_hooks(order_of({{0, 5}}));
    CpuContext ctx = filled_context();
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{'A', 'X'}));
}

// Each level stands for a hooked function whose result is 1000 + depth; the hook nests a run of
// the same slot (a hooked function called from the hook), then asks for its own function's result.
void nesting_hook(uint8_t* rdram, CpuContext* ctx) {
    const uint32_t depth = rd::read_u32(rdram, nest_counter);
    if (depth < 64) {
        rd::write_u32(rdram, nest_counter, depth + 1);
        // The nested call works on a copy, with v0 set to the result of the function one level
        // deeper, and leaves this level's registers alone.
        CpuContext inner = *ctx;
        inner.r2 = 1000 + depth + 1;
        run_hook(rdram, &inner, 0);
    }
    // Clearing v0 makes sure that the stored value can only have come from the getter.
    ctx->r2 = 0;
    // By now all deeper runs have ended. The getter must find this level's saved context again, so
    // at depth 3 it gives 1003 and not the 1004 of the run nested in it.
    tavrichook_get_return_s32(rdram, ctx);
    rd::write_u32(rdram, nest_results + 4 * depth, static_cast<uint32_t>(ctx->r2));
}

TEST_F(HookSlots, AGetterAfterNestedRunsReadsItsOwnFunctionsResult) {
    tables.resize_hook_slots(1);
    tables.add_hook(0, 0, nesting_hook);
    CpuContext ctx = filled_context();
    ctx.r2 = 1000;
    run_hook(rdram, &ctx, 0);
    // The deepest level leaves the counter alone, so it stops at 64. This is asserted first
    // because the loop below reads one result for each depth.
    ASSERT_EQ(rd::read_u32(rdram, nest_counter), 64u);
    for (uint32_t depth = 0; depth <= 64; ++depth) {
        EXPECT_EQ(rd::read_u32(rdram, nest_results + 4 * depth), 1000 + depth) << "depth " << depth;
    }
    EXPECT_EQ(mods::hook_context_depth(), 0u);
}

// Calls the getter on a context whose result registers hold other values, and keeps the registers
// it then holds.
template <GameFunction* Getter>
void getter_hook(uint8_t* rdram, CpuContext* ctx) {
    ctx->r2 = 0x7777777777777777ull;
    ctx->r3 = 0x6666666666666666ull;
    ctx->f0.u64 = 0xAAAAAAAABBBBBBBBull;
    ctx->f1.u64 = 0xCCCCCCCCDDDDDDDDull;
    Getter(rdram, ctx);
    // The results are stored as four 64-bit words from log_base + 8 on, apart from the log's own
    // layout of a length and 32-bit entries. The test reads the same offsets.
    rd::write_u64(rdram, log_base + 8, ctx->r2);
    rd::write_u64(rdram, log_base + 16, ctx->r3);
    rd::write_u64(rdram, log_base + 24, ctx->f0.u64);
    rd::write_u64(rdram, log_base + 32, ctx->f1.u64);
}

// One row of the getter table: the registers when the hooked function returned, and those the hook
// must hold once it has called the getter. The cases list a kept_ value for a register the getter
// must not touch.
struct GetterCase {
    const char* name;
    GameFunction* hook;
    uint64_t v0, v1, f0, f1;                 // the hooked function's result registers
    uint64_t out_v0, out_v1, out_f0, out_f1; // what the hook holds after the getter
};

constexpr uint64_t kept_v1 = 0x6666666666666666ull;
constexpr uint64_t kept_f0 = 0xAAAAAAAABBBBBBBBull;
constexpr uint64_t kept_f1 = 0xCCCCCCCCDDDDDDDDull;
// The 16-bit value 0x8000 sign-extended to a full 64-bit register.
constexpr uint64_t minus_32768 = 0xFFFFFFFFFFFF8000ull;

// GoogleTest finds this by argument type and prints a case's name in its messages where it would
// otherwise dump the bytes of the struct.
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

class HookGetters : public HookTest, public ::testing::WithParamInterface<GetterCase> {};

TEST_P(HookGetters, HandTheHookedFunctionsResultOver) {
    const GetterCase& c = GetParam();
    tables.resize_hook_slots(1);
    // Marks the slot as a return slot, the kind whose hooks run when the hooked function already
    // has a result.
    tables.set_hook_slot_flag(0, 1);
    tables.add_hook(0, 0, c.hook);
    CpuContext ctx = filled_context();
    ctx.r2 = c.v0;
    ctx.r3 = c.v1;
    ctx.f0.u64 = c.f0;
    ctx.f1.u64 = c.f1;
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(rd::read_u64(rdram, log_base + 8), c.out_v0);
    EXPECT_EQ(rd::read_u64(rdram, log_base + 16), c.out_v1);
    EXPECT_EQ(rd::read_u64(rdram, log_base + 24), c.out_f0);
    EXPECT_EQ(rd::read_u64(rdram, log_base + 32), c.out_f1);
}

// Narrow results are cut to their width and then extended: 0x1FF becomes 0xFF as u8 and all ones
// as s8. 32-bit results are sign-extended even when unsigned, so u32 of -32768 keeps its upper
// ones. The 64-bit getters treat v0 and v1 as two such words, so 0x180000000 in v0 becomes
// 0xFFFFFFFF80000000. The float getter replaces only the low word of f0 and leaves 0xAAAAAAAA
// above it; the double getter hands over f0 and f1 whole.
INSTANTIATE_TEST_SUITE_P(
    Results, HookGetters,
    ::testing::Values(
        GetterCase{"u16_of_minus_32768", getter_hook<tavrichook_get_return_u16>, minus_32768, 0, 0, 0, 32768, kept_v1,
                   kept_f0, kept_f1},
        GetterCase{"s16_of_minus_32768", getter_hook<tavrichook_get_return_s16>, minus_32768, 0, 0, 0, minus_32768,
                   kept_v1, kept_f0, kept_f1},
        GetterCase{"u32_of_minus_32768", getter_hook<tavrichook_get_return_u32>, minus_32768, 0, 0, 0, minus_32768,
                   kept_v1, kept_f0, kept_f1},
        GetterCase{"s32_of_high_garbage", getter_hook<tavrichook_get_return_s32>, 0x123456787FFFFFFFull, 0, 0, 0,
                   0x7FFFFFFF, kept_v1, kept_f0, kept_f1},
        GetterCase{"ptr", getter_hook<tavrichook_get_return_ptr>, 0x80123450ull, 0, 0, 0, 0xFFFFFFFF80123450ull,
                   kept_v1, kept_f0, kept_f1},
        GetterCase{"s8", getter_hook<tavrichook_get_return_s8>, 0x1FF, 0, 0, 0, ~uint64_t{0}, kept_v1, kept_f0,
                   kept_f1},
        GetterCase{"u8", getter_hook<tavrichook_get_return_u8>, 0x1FF, 0, 0, 0, 0xFF, kept_v1, kept_f0, kept_f1},
        GetterCase{"s64_sets_v0_and_v1", getter_hook<tavrichook_get_return_s64>, 0x0000000180000000ull,
                   0x00000002FFFFFFFEull, 0, 0, 0xFFFFFFFF80000000ull, 0xFFFFFFFFFFFFFFFEull, kept_f0, kept_f1},
        GetterCase{"u64_sets_v0_and_v1", getter_hook<tavrichook_get_return_u64>, 0x12, 0x80000000ull, 0, 0, 0x12,
                   0xFFFFFFFF80000000ull, kept_f0, kept_f1},
        GetterCase{"float_only_the_low_word_of_f0", getter_hook<tavrichook_get_return_float>, 0, 0,
                   0x123456783F800000ull, 0x99, 0x7777777777777777ull, kept_v1, 0xAAAAAAAA3F800000ull, kept_f1},
        GetterCase{"double_f0_and_f1", getter_hook<tavrichook_get_return_double>, 0, 0, 0x400921FB54442D18ull,
                   0x0123456789ABCDEFull, 0x7777777777777777ull, kept_v1, 0x400921FB54442D18ull,
                   0x0123456789ABCDEFull}),
    [](const ::testing::TestParamInfo<GetterCase>& param) { return std::string(param.param.name); });

TEST_F(HookSlots, AThreadOutsideAnyRunReadsZeros) {
    std::vector<CpuContext> seen(2);
    std::thread reader([&] {
        GameFunction* getters[] = {tavrichook_get_return_s64, tavrichook_get_return_double};
        for (size_t i = 0; i < 2; ++i) {
            // The contexts start out filled with 0x5A, so the zeros checked below must have been
            // written by the getters.
            std::memset(static_cast<void*>(&seen[i]), 0x5A, sizeof(CpuContext));
            // Without a run there is no saved result to read, and the getter has to manage with a
            // null memory pointer too.
            getters[i](nullptr, &seen[i]);
        }
    });
    // The results are read only after the thread has been joined, so the two threads never use
    // them at the same time.
    test_support::join_with_watchdog(reader, "the getter thread");
    EXPECT_EQ(seen[0].r2, 0u);
    EXPECT_EQ(seen[0].r3, 0u);
    EXPECT_EQ(seen[1].f0.u64, 0u);
    EXPECT_EQ(seen[1].f1.u64, 0u);
}

// Death tests: the error box hook shows what it receives on standard error.
void show_error_box(const char* text) { platform::log_error("test", "error box: {}", text); }

// Runs in the child process of the death test. The redirected output, the error callbacks and the
// installed tables therefore end with that process and leave the parent's fixture untouched.
void run_slot_past_the_end(uint8_t* rdram, const std::filesystem::path& out) {
    test_support::redirect_stdout(out);
    tavric::set_error_handling_callbacks(tavric::ErrorHooks{show_error_box});
    mods::ModHookTables tables;
    tables.resize_hook_slots(3);
    mods::install_mod_hook_tables(&tables);
    CpuContext ctx = filled_context();
    // Three slots are numbered 0 to 2, so 3 is the first index out of range.
    run_hook(rdram, &ctx, 3);
}

void raise_event_past_the_end(uint8_t* rdram, const std::filesystem::path& out) {
    test_support::redirect_stdout(out);
    tavric::set_error_handling_callbacks(tavric::ErrorHooks{show_error_box});
    mods::ModHookTables tables;
    tables.resize_event_callbacks(2);
    mods::install_mod_hook_tables(&tables);
    CpuContext ctx = filled_context();
    tavric_trigger_event(rdram, &ctx, 2);
}

TEST_F(HookSlots, ASlotPastTheEndEndsTheProgram) {
    const auto out = test_support::stdout_capture_path("hook_slot_past_the_end");
    // The expected text is matched against standard error, where the message appears twice: once
    // from the error report itself and once from the error box callback. Standard output is not
    // part of that match, which is why the child sends it to a file.
    EXPECT_EXIT(run_slot_past_the_end(rdram, out), ::testing::ExitedWithCode(1),
                "Encountered an error with loaded mods: hook slot out of bounds\n"
                "error box: Encountered an error with loaded mods: hook slot out of bounds\n"
                "Exiting with exit status '1'. Function run_hook, at file lib/N64Dadader/libtavric/src/mod_hooks:34");
    EXPECT_EQ(test_support::read_and_remove(out),
              "Hook slot 3 triggered, but only 3 hook slots have been registered!\n");
}

TEST_F(ModEvents, AnEventPastTheEndEndsTheProgram) {
    const auto out = test_support::stdout_capture_path("event_past_the_end");
    EXPECT_EXIT(raise_event_past_the_end(rdram, out), ::testing::ExitedWithCode(1),
                "Encountered an error with loaded mods: event index out of bounds\n"
                "error box: Encountered an error with loaded mods: event index out of bounds\n"
                "Exiting with exit status '1'. Function tavric_trigger_event, at file "
                "lib/N64Dadader/libtavric/src/mod_events:30");
    // The file can be read here because EXPECT_EXIT returns only after the child has ended.
    EXPECT_EQ(test_support::read_and_remove(out), "Event 2 triggered, but only 2 events have been registered!\n");
}

TEST_F(ModEvents, CallbacksRunInLoadOrderEachOnTheRaisersRegisters) {
    // Mods A (0), B (1), C (2) load in that order; C attaches to A's event before B does.
    tables.resize_event_callbacks(2);
    tables.register_event_callback(1, 2, clobbering_hook);
    tables.register_event_callback(1, 1, logging_hook<'B'>);
    tables.register_event_callback(1, 1, clobbering_hook);
    // C registered first but loads after B. Sorting puts B's two callbacks ahead of it and keeps
    // them in the order they were registered: the letter, then a clobbering callback, then C's
    // clobbering callback.
    tables.sort_event_callbacks(order_of({{0, 0}, {1, 1}, {2, 2}}));
    CpuContext ctx = filled_context();
    const CpuContext before = ctx;
    tavric_trigger_event(rdram, &ctx, 1);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
    // Both clobbering callbacks log 0x11, 0x22, 0x33, so the second one did not see what the first
    // wrote to the registers. The word in memory does stay.
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{'B', 0x11, 0x22, 0x33, 0x11, 0x22, 0x33}));
    EXPECT_EQ(rd::read_u32(rdram, written_word), 0xCAFEF00Du);
}

TEST_F(ModEvents, AnEventWithoutCallbacksChangesNothing) {
    tables.resize_event_callbacks(1);
    CpuContext ctx = filled_context();
    const CpuContext before = ctx;
    tavric_trigger_event(rdram, &ctx, 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);
}

// Raises event 1 with another a0, then changes a0 itself.
void raising_callback(uint8_t* rdram, CpuContext* ctx) {
    ctx->r4 = 0x99;
    tavric_trigger_event(rdram, ctx, 1);
    // One of the inner callbacks overwrites a0 with 0xDEAD, so 0x99 here shows that the nested
    // raise gave this callback its registers back.
    log_word(rdram, static_cast<uint32_t>(ctx->r4));
    // Must not reach the next callback of event 0, which is expected to see the 0x11 of the
    // original raise.
    ctx->r4 = 0x98;
}

void a0_logging_callback(uint8_t* rdram, CpuContext* ctx) { log_word(rdram, static_cast<uint32_t>(ctx->r4)); }

TEST_F(ModEvents, ANestedRaiseCompletesAndTheOuterCallbacksGoOnWithTheOuterState) {
    tables.resize_event_callbacks(2);
    // Event 0 has the raising callback followed by a logging one. Event 1 has a clobbering
    // callback between two logging ones, so each level has a callback that runs after a change to
    // a0.
    tables.register_event_callback(0, 0, raising_callback);
    tables.register_event_callback(0, 0, a0_logging_callback);
    tables.register_event_callback(1, 0, a0_logging_callback);
    tables.register_event_callback(1, 0, clobbering_hook);
    tables.register_event_callback(1, 0, a0_logging_callback);
    CpuContext ctx = filled_context();
    tavric_trigger_event(rdram, &ctx, 0);
    // Inner: 0x99, the clobbering callback's three words, 0x99; back in the raiser 0x99; then the
    // outer second callback sees the outer a0.
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{0x99, 0x99, 0x22, 0x33, 0x99, 0x99, 0x11}));
    EXPECT_EQ(ctx.r4, 0x11u);
}

void getter_callback(uint8_t* rdram, CpuContext* ctx) {
    // Overwrites the v0 the event was raised with, so the word logged next is the getter's answer.
    tavrichook_get_return_s32(rdram, ctx);
    log_word(rdram, static_cast<uint32_t>(ctx->r2));
}

// A return hook that raises event 0 with its own v0.
void raising_hook(uint8_t* rdram, CpuContext* ctx) {
    // Differs from the hooked function's result on purpose, so the log can tell the registers of
    // the raise from the result saved for the hook run.
    ctx->r2 = 0x4444;
    tavric_trigger_event(rdram, ctx, 0);
}

// Raising an event does not replace the context the getters read. The callback runs with v0 at
// 0x4444, yet the getter gives 0x1234, the value v0 had when the hook run began.
TEST_F(ModEvents, HookGettersInsideACallbackReadTheHookRun) {
    tables.resize_hook_slots(1);
    tables.add_hook(0, 0, raising_hook);
    tables.resize_event_callbacks(1);
    tables.register_event_callback(0, 0, getter_callback);
    CpuContext ctx = filled_context();
    ctx.r2 = 0x1234;
    run_hook(rdram, &ctx, 0);
    EXPECT_EQ(logged(rdram), (std::vector<uint32_t>{0x1234}));
}

} // namespace
