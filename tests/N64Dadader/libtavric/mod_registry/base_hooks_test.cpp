// Hooks on base code: the hooked game functions are collected once per function, translated again
// from the ROM (or from the patch code, for a game function the patch code replaces) with their hook
// calls, and the compiled functions jump there; a failed load gives every function its bytes back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "log_capture.h"
#include "mod_loading_fixture.h"
#include "tavric/mods/base_hooks.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;
namespace rd = tavric::rdram;

// The word here counts the entries and the values follow it, so {1, 7} is stored as 2, 1, 7. It
// has to be zeroed before the hooks run, or new entries land after the old ones.
constexpr uint32_t log_address = 0x80100000u;

// Appends a word to the log at log_address: 1 for the entry hook, v0 for the return hook.
std::vector<uint32_t> logging_hook(bool log_v0) {
    // Nine words, so each hook function takes the 36 bytes given in the section tables below; only
    // the seventh word differs between the two kinds.
    return {0x3C088010u,
            0x8D090000u,
            0x25290001u,
            0xAD090000u,
            0x00095080u,
            0x01485021u,
            log_v0 ? 0x00405821u : 0x240B0001u,
            0x03E00008u,
            0xAD4B0000u};
}

std::vector<uint32_t> read_log(const uint8_t* rdram) {
    std::vector<uint32_t> values(rd::read_u32(rdram, log_address));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = rd::read_u32(rdram, log_address + 4 + 4 * static_cast<uint32_t>(i));
    }
    return values;
}

// Hooks the entry and the returns of the game function, declares an event and exports "f".
CodeMod hooking_mod(uint32_t section_rom, uint32_t function) {
    CodeMod mod;
    std::vector<uint32_t> words = logging_hook(false);
    const std::vector<uint32_t> at_return = logging_hook(true);
    words.insert(words.end(), at_return.begin(), at_return.end());
    const std::vector<uint32_t> f = return_constant(42);
    words.insert(words.end(), f.begin(), f.end());
    // Three functions lie back to back: the entry hook at 0, the return hook at 36 and f at 72,
    // whose 8 bytes are the two words of return_constant.
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 36}, {36, 36}, {72, 8}});
    // A hook names the mod's own function by index, then the target's section and linked address;
    // the last field is 0 for the entry and 1 for the return.
    mod.symbols.hooks.push_back({0, section_rom, function, 0});
    mod.symbols.hooks.push_back({1, section_rom, function, 1});
    mod.symbols.events.push_back(mod.symbols.add_string("ev"));
    mod.export_function(2, "f");
    return mod;
}

// A mod whose function 0 logs at the entry and function 1 logs v0 at the return of each target.
CodeMod logging_mod(uint32_t section_rom, const std::vector<uint32_t>& functions) {
    CodeMod mod;
    std::vector<uint32_t> words = logging_hook(false);
    const std::vector<uint32_t> at_return = logging_hook(true);
    words.insert(words.end(), at_return.begin(), at_return.end());
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 36}, {36, 36}});
    // The two hook functions are shared by the targets, so n targets give 2n hooks from the same
    // 72 bytes of code.
    for (uint32_t function : functions) {
        mod.symbols.hooks.push_back({0, section_rom, function, 0});
        mod.symbols.hooks.push_back({1, section_rom, function, 1});
    }
    return mod;
}

using RelocTuple = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // offset, target section and offset, type

// Turns the relocations into tuples, which compare with == and keep the order in which they were
// collected.
std::vector<RelocTuple> relocations_of(const mods::BaseHookInput& input) {
    std::vector<RelocTuple> out;
    for (const auto& r : input.relocations) {
        out.emplace_back(r.offset, r.target_section, r.target_offset, r.type);
    }
    return out;
}

CodeMod replacing_mod(uint32_t section_rom, uint32_t function, uint16_t value) {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(value)), 0, {{0, 8}});
    // The fields are in the same order as a hook's: function 0 of the mod takes the place of the
    // target.
    mod.symbols.replacements.push_back({0, section_rom, function, 0});
    return mod;
}

class BaseFunctionHooks : public ModLoadingTest {
protected:
    // The overlay sits elsewhere than where it was linked, so only relocated addresses are right.
    static constexpr uint32_t overlay_loaded = 0x80003000u;

    void SetUp() override {
        ModLoadingTest::SetUp();
        // Hooked functions are translated again from these bytes, so the ROM must be set before a
        // load.
        tavric::set_rom(fixture::rom_image());
        // The overlay is linked at 0x80002000 and loaded 0x1000 higher; hook targets still name
        // the linked addresses.
        tavric::overlays::load_overlays(fixture::overlay_rom, overlay_loaded, fixture::overlay_size);
        rd::write_u32(rdram, log_address, 0);
    }
};

TEST_F(BaseFunctionHooks, AnEntryAndAReturnHookOnOneFunctionAreCollectedOnce) {
    // The fields are the section, the address, whether it is a return hook, the hook slot and the
    // mod to blame.
    const std::vector<mods::HookTarget> targets = {{fixture::main_rom, 0x80001300u, false, 0, ""},
                                                   {fixture::main_rom, 0x80001300u, true, 1, ""}};
    mods::BaseHookInput input;
    mods::ModLoadErrorDetails failure;
    ASSERT_TRUE(mods::collect_game_hook_targets(targets, {}, input, failure)) << failure.error_param;
    ASSERT_EQ(input.functions.size(), 1u);
    EXPECT_EQ(input.compiled_code, std::vector<GameFunction*>{&func_80001300});
    // Both maps go from an index into functions to a slot: function 0 calls slot 0 at its entry
    // and slot 1 at its return.
    EXPECT_EQ(input.entry_hooks, (std::unordered_map<uint64_t, uint64_t>{{0, 0}}));
    EXPECT_EQ(input.return_hooks, (std::unordered_map<uint64_t, uint64_t>{{0, 1}}));
    EXPECT_TRUE(input.deferred.empty());
}

TEST_F(BaseFunctionHooks, TargetsThatCannotBeHookedAreNamed) {
    struct Case {
        const char* name;
        mods::HookTarget target;
        std::string failure;
    };
    const std::string missing = mods::code_mod_load_error_to_string(C::InvalidHook);
    const std::string unhookable = mods::code_mod_load_error_to_string(C::CannotBeHooked);
    // 0x80001304 is four bytes into the 8-byte function at 0x80001300, and an address inside a
    // function is no target. The host replacement is the one row that gives CannotBeHooked,
    // because there the function itself is found.
    const std::vector<Case> cases = {
        {"unregistered section",
         {0x1050, 0x80001234u, false, 0, "hooker"},
         missing + ":section: 0x1050 func: 0x80001234"},
        {"no function at the offset",
         {fixture::main_rom, 0x80001304u, false, 0, "hooker"},
         missing + ":section: 0x200000 func: 0x80001304"},
        // Inside the neighbouring boot section's range, but beyond the main section's size.
        {"beyond the section's size",
         {fixture::boot_rom, 0x80000500u, false, 0, "hooker"},
         missing + ":section: 0x1000 func: 0x80000500"},
        {"host replacement",
         {fixture::main_rom, 0x800013C0u, true, 0, "hooker"},
         unhookable + ":section: 0x200000 func: 0x800013c0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods::BaseHookInput input;
        mods::ModLoadErrorDetails failure;
        EXPECT_FALSE(mods::collect_game_hook_targets({c.target}, {}, input, failure));
        EXPECT_EQ(failure.mod_id, "hooker");
        EXPECT_EQ(failure.error, E::FailedToLoadCode);
        EXPECT_EQ(failure.error_param, c.failure);
    }
}

// The player is told which mod to disable: the failure names the mod whose hook made the slot.
TEST_F(BaseFunctionHooks, AHookThatCannotBeMadeNamesItsMod) {
    struct Case {
        const char* name;
        uint32_t section_rom;
        uint32_t function;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no such function", fixture::main_rom, 0x80001304u,
         failure_text(C::InvalidHook, "section: 0x200000 func: 0x80001304")},
        {"host replacement", fixture::main_rom, 0x800013C0u,
         failure_text(C::CannotBeHooked, "section: 0x200000 func: 0x800013c0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases reuse the same mod ids, so each needs a fresh start.
        fresh();
        code_folder("fine", hooking_mod(fixture::main_rom, 0x80001300u));
        code_folder("broken", hooking_mod(c.section_rom, c.function));
        const auto failures = load_enabled({"fine", "broken"});
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "broken");
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param, c.failure);
        // One bad hook fails the whole load, so the function hooked by "fine" is not patched
        // either.
        EXPECT_TRUE(registry->patched_functions().empty());
    }
}

TEST_F(BaseFunctionHooks, AHookedFunctionRunsTheHooksAroundItsBodyAndAReplacementLandsInTheMod) {
    code_folder("a", hooking_mod(fixture::main_rom, 0x80001300u));
    code_folder("b", replacing_mod(fixture::boot_rom, 0x80000480u, 0x99));
    const auto failures = load_enabled({"a", "b"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    // One slot each for the entry and the return of func_80001300; the replacement in b takes
    // none, but its target counts as a patched function.
    EXPECT_EQ(registry->hook_slot_count(), 2u);
    EXPECT_EQ(registry->patched_functions().size(), 2u);

    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = 3;
    ctx.r5 = 4;
    // The compiled function is called directly, so the hooks run only if its code now jumps to the
    // newly translated one.
    func_80001300(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 7u);
    // The entry hook, then the return hook seeing the body's result.
    EXPECT_EQ(read_log(rdram), (std::vector<uint32_t>{1, 7}));
    tavric_init_context(&ctx);
    func_80000480(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x99u);
}

TEST_F(BaseFunctionHooks, AHookOnAFunctionThePatchCodeReplacesIsTranslatedFromThePatchCode) {
    // The ROM holds the overlay's own func_8000203C (v0 = 0x111); the patch code's returns 0x222.
    const std::vector<mods::HookTarget> targets = {
        {fixture::overlay_rom, fixture::replaced_by_patch_vram, false, 0, ""}};
    mods::BaseHookInput input;
    mods::ModLoadErrorDetails failure;
    ASSERT_TRUE(
        mods::collect_game_hook_targets(targets, tavric::overlays::get_patched_base_functions(), input, failure))
        << failure.error_param;
    // Nothing is taken from the ROM for this function; the deferred entry points to the second
    // function of the first patch section instead.
    EXPECT_TRUE(input.functions.empty());
    EXPECT_TRUE(input.relocations.empty());
    ASSERT_EQ(input.deferred.size(), 1u);
    EXPECT_EQ(input.deferred[0].patch_section, 0u);
    EXPECT_EQ(input.deferred[0].patch_function, 1u);

    code_folder("a", hooking_mod(fixture::overlay_rom, fixture::replaced_by_patch_vram));
    const auto failures = load_enabled({"a"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    EXPECT_EQ(registry->patched_functions().size(), 1u);
    // The key is the host address of the compiled function that now jumps away.
    EXPECT_TRUE(registry->patched_functions().contains(reinterpret_cast<uint64_t>(&func_8000203C)));
    CpuContext ctx;
    tavric_init_context(&ctx);
    func_8000203C(rdram, &ctx);
    // 0x111 here would mean that the body came from the ROM.
    EXPECT_EQ(ctx.r2, 0x222u);
    EXPECT_EQ(read_log(rdram), (std::vector<uint32_t>{1, 0x222}));
}

TEST_F(BaseFunctionHooks, HooksOnPatchCodeAloneKeepTheGameFunctionsCode) {
    code_folder("a", hooking_mod(fixture::main_rom, 0x80001300u));
    code_folder("p", hooking_mod(fixture::overlay_rom, fixture::replaced_by_patch_vram));
    ASSERT_TRUE(load_enabled({"a"}).empty());
    // Handle 0 belongs to the code translated from game functions and handle 1 to that from patch
    // code, which mod a does not hook.
    const mods::LiveDovoviilerCodeHandle* game_code = registry->base_hook_code_handle(0);
    ASSERT_NE(game_code, nullptr);
    EXPECT_EQ(registry->base_hook_code_handle(1), nullptr);

    registry->unload_mods();
    // From here only p is enabled, and its target is a function the patch code replaces, so no
    // game function needs translating.
    registry->enable_mod("a", false, false);
    registry->enable_mod("p", true, false);
    const auto failures = load_code();
    ASSERT_TRUE(failures.empty()) << describe(failures);
    // The same pointer shows that the load kept the earlier game code, though nothing jumps to it
    // now: func_80001300 is no longer among the patched functions.
    EXPECT_EQ(registry->base_hook_code_handle(0), game_code);
    EXPECT_NE(registry->base_hook_code_handle(1), nullptr);
    EXPECT_EQ(registry->patched_functions().size(), 1u);
    EXPECT_TRUE(registry->patched_functions().contains(reinterpret_cast<uint64_t>(&func_8000203C)));
}

TEST_F(BaseFunctionHooks, HooksInARelocatableSectionCarryExactlyTheirFunctionsRelocations) {
    using Target = mods::HookTarget;
    constexpr uint32_t overlay = fixture::overlay_rom;
    // Relocation targets are given as offsets in their section, so the word's address is made
    // relative to the main section.
    constexpr uint32_t main_word = fixture::main_word_vram - fixture::main_vram;
    constexpr uint32_t data = fixture::overlay_data_offset;
    struct SectionShape {
        uint32_t rom;
        // This index and the next point into the flat lists of functions and relocations, marking
        // where the section's share begins.
        uint64_t first_function;
        uint64_t first_relocation;
        bool relocatable;
    };
    struct Case {
        const char* name;
        std::vector<Target> targets;
        std::vector<SectionShape> sections;
        std::vector<std::pair<uint32_t, uint32_t>> functions; // offset, size
        std::vector<RelocTuple> relocations;
        // Counts the functions left to the patch code, which appear in neither list above.
        size_t deferred;
    };
    // The overlay's functions used here start at 0x00, 0x0C and 0x1C. The first has relocations at
    // 0x00 and 0x08, the second at 0x0C and 0x10, the third at 0x24, so each row can be checked by
    // which offsets fall inside its functions. In the fourth row the main section brings one
    // function and no relocation, so the overlay's share starts at function 1 but still at
    // relocation 0.
    const std::vector<Case> cases = {
        {"a function after another one's relocations",
         {{overlay, 0x8000200Cu, false, 0, ""}},
         {{overlay, 0, 0, true}},
         {{0x0C, 0x10}},
         {{0x0C, 1, main_word, 5}, {0x10, 1, main_word, 6}},
         0},
        {"two functions skipping the one between",
         {{overlay, 0x80002000u, false, 0, ""}, {overlay, 0x8000201Cu, true, 1, ""}},
         {{overlay, 0, 0, true}},
         {{0x00, 0x0C}, {0x1C, 0x20}},
         {{0x00, 2, data, 5}, {0x08, 2, data, 6}, {0x24, 2, 0x00, 4}},
         0},
        {"an entry and a return hook take the relocations once",
         {{overlay, 0x80002000u, false, 0, ""}, {overlay, 0x80002000u, true, 1, ""}},
         {{overlay, 0, 0, true}},
         {{0x00, 0x0C}},
         {{0x00, 2, data, 5}, {0x08, 2, data, 6}},
         0},
        {"a section without relocations before the overlay",
         {{fixture::main_rom, 0x80001300u, false, 0, ""}, {overlay, 0x8000200Cu, true, 1, ""}},
         {{fixture::main_rom, 0, 0, false}, {overlay, 1, 0, true}},
         {{0x000, 0x08}, {0x0C, 0x10}},
         {{0x0C, 1, main_word, 5}, {0x10, 1, main_word, 6}},
         0},
        {"a function the patch code replaces brings none",
         {{overlay, 0x8000201Cu, false, 0, ""}, {overlay, fixture::replaced_by_patch_vram, false, 1, ""}},
         {{overlay, 0, 0, true}},
         {{0x1C, 0x20}},
         {{0x24, 2, 0x00, 4}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods::BaseHookInput input;
        mods::ModLoadErrorDetails failure;
        ASSERT_TRUE(
            mods::collect_game_hook_targets(c.targets, tavric::overlays::get_patched_base_functions(), input, failure))
            << failure.error_param;
        // Asserted, because the loop below indexes both lists up to the expected size.
        ASSERT_EQ(input.sections.size(), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i) {
            EXPECT_EQ(input.sections[i].section_rom, c.sections[i].rom);
            EXPECT_EQ(input.sections[i].first_function, c.sections[i].first_function);
            EXPECT_EQ(input.sections[i].first_relocation, c.sections[i].first_relocation);
            EXPECT_EQ(input.sections[i].relocatable, c.sections[i].relocatable);
        }
        std::vector<std::pair<uint32_t, uint32_t>> functions;
        for (const auto& f : input.functions) {
            functions.emplace_back(f.offset, f.size);
        }
        EXPECT_EQ(functions, c.functions);
        // The comparison covers order and number, so a relocation taken twice, or one of a skipped
        // function, fails it.
        EXPECT_EQ(relocations_of(input), c.relocations);
        EXPECT_EQ(input.deferred.size(), c.deferred);
    }
}

TEST_F(BaseFunctionHooks, RegeneratedOverlayFunctionsFormAddressesWhereTheOverlayIsLoaded) {
    constexpr uint32_t main_word = 0xCAFE0123u;
    // func_8000200C loads this word, so finding it in v0 shows that the address was formed
    // correctly.
    rd::write_u32(rdram, fixture::main_word_vram, main_word);
    // A 64-bit register holds a 32-bit value sign-extended: 0x80003000 becomes 0xFFFFFFFF80003000.
    const auto sext = [](uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); };
    // Built from the loaded address; code that kept the linked one would be 0x1000 too low.
    const uint32_t data_address = overlay_loaded + fixture::overlay_data_offset;
    struct Call {
        GameFunction* function;
        uint32_t v0;
        std::vector<uint32_t> log; // after the hooks: 1 at each entry, v0 at each return
    };
    // The last log is nested: the outer entry, the inner entry, the inner return with
    // data_address, then the outer return with 4 added.
    const std::vector<Call> calls = {
        {&func_80002000, data_address, {1, data_address}},
        {&func_8000200C, main_word, {1, main_word}},
        // Its call reaches func_80002000 through the jump's relocation, hooks and all.
        {&func_8000201C, data_address + 4, {1, 1, data_address, data_address + 4}},
    };
    const auto run = [&](GameFunction* function) {
        // The log is compared whole, so each call has to start with an empty one.
        rd::write_u32(rdram, log_address, 0);
        CpuContext ctx;
        tavric_init_context(&ctx);
        // r29 is the MIPS stack pointer, which func_8000201C needs because it calls another
        // function; the value is 0x80F00000 sign-extended.
        ctx.r29 = 0xFFFFFFFF80F00000ull;
        function(rdram, &ctx);
        return ctx.r2;
    };
    // The compiled functions agree with the values before any hook.
    for (const Call& call : calls) {
        EXPECT_EQ(run(call.function), sext(call.v0));
    }

    code_folder("a", logging_mod(fixture::overlay_rom, {0x80002000u, 0x8000200Cu, 0x8000201Cu}));
    const auto failures = load_enabled({"a"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    EXPECT_EQ(registry->patched_functions().size(), 3u);
    for (const Call& call : calls) {
        SCOPED_TRACE(::testing::Message() << std::hex << call.v0);
        EXPECT_EQ(run(call.function), sext(call.v0));
        EXPECT_EQ(read_log(rdram), call.log);
    }
}

// The fixture's tables plus a section at alias_rom whose one function's compiled code is
// alias_code: func_80001300's unless a derived fixture says otherwise. The ROM holds
// func_80001300's words there too.
class ExtraSectionHooks : public BaseFunctionHooks {
protected:
    static constexpr uint32_t alias_rom = 0x380000u;
    static constexpr uint32_t alias_vram = 0x80004000u;
    // SetUp copies this into alias_funcs, so a derived fixture has to set it before calling that
    // SetUp.
    GameFunction* alias_code = &func_80001300;
    FunctionRecord alias_funcs[1] = {};
    // Registered by pointer together with alias_funcs, so both are members that last as long as
    // the test.
    std::vector<SectionRecord> sections;

    void SetUp() override {
        BaseFunctionHooks::SetUp();
        alias_funcs[0] = {alias_code, 0, 8};
        sections.assign(fixture::sections(), fixture::sections() + fixture::num_sections());
        // size() is read before the push, so the last field is the new section's own index.
        sections.push_back({alias_rom, alias_vram, 0x10, alias_funcs, 1, nullptr, 0, sections.size()});
        tavric::overlays::register_overlays({sections.data(), sections.size(), sections.size()}, {nullptr, 0});
        tavric::overlays::init_overlays();
        // Each section goes to its linked address here, the overlay included, unlike in the base
        // fixture's SetUp.
        for (const SectionRecord& section : sections) {
            tavric::overlays::load_overlays(section.rom_addr, section.ram_addr, section.size);
        }
        std::vector<uint8_t> rom = fixture::rom_image();
        // copy_n does not grow the vector, so the ROM has to reach past the alias section before
        // the 8 bytes are copied in.
        rom.resize(alias_rom + 0x10);
        std::copy_n(rom.begin() + fixture::main_rom, 8, rom.begin() + alias_rom);
        tavric::set_rom(std::move(rom));
    }
};

// A second entry leads to func_80001300's compiled code: a stub must never be written over another
// one, or the saved bytes would be the first stub's.
using SharedCompiledFunction = ExtraSectionHooks;

TEST_F(SharedCompiledFunction, ASecondStubOnOneFunctionIsRefusedAndItsBytesComeBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, CodeMod>> mods;
    };
    CodeMod both_entries = logging_mod(fixture::main_rom, {0x80001300u});
    // Only an entry hook goes through the alias; together with the two hooks from logging_mod, one
    // mod now reaches the same compiled code by two entries.
    both_entries.symbols.hooks.push_back({0, alias_rom, alias_vram, 0});
    // In the first case r's replacement takes the compiled function first, in the second h's own
    // hooks through the main section do. In both, the alias comes second, and its hook in h is
    // what fails.
    const std::vector<Case> cases = {
        {"a replacement, then a hook through the other entry",
         {{"r", replacing_mod(fixture::main_rom, 0x80001300u, 0x99)}, {"h", logging_mod(alias_rom, {alias_vram})}}},
        {"hooks through both entries", {{"h", both_entries}}},
    };
    // Taken once before both cases, so a stub left behind by the first would also show in the
    // second.
    uint8_t before[16];
    std::memcpy(before, reinterpret_cast<const void*>(&func_80001300), sizeof(before));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::vector<std::string> ids;
        for (const auto& [id, mod] : c.mods) {
            code_folder(id, mod);
            ids.push_back(id);
        }
        const auto failures = load_enabled(ids);
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "h");
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param,
                  failure_text(C::InternalError, "its compiled code could not be redirected to the new code "
                                                 "(section: 0x380000 func: 0x80004000)"));
        // Reporting the failure is not enough: the stub written first has to be undone too, which
        // the call below checks again with 3 and 4 giving 7.
        EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(&func_80001300), sizeof(before)), 0);
        EXPECT_TRUE(registry->patched_functions().empty());
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = 3;
        ctx.r5 = 4;
        func_80001300(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 7u);
    }
}

// The extra section's compiled code lies in a read-only file mapping, whose protection cannot be
// changed to writable: redirecting it fails the load instead of faulting.
// When the function cannot be translated again, the player is told which mod hooks it and why:
// the first mod hooking it is named, with the cause and the function.
TEST_F(ExtraSectionHooks, AHookedFunctionThatCannotBeTranslatedNamesItsFirstModAndTheCause) {
    struct Case {
        const char* name;
        std::vector<uint8_t> words; // the ROM's bytes from alias_rom to its end
        std::string cause;
    };
    // The function is 8 bytes long at 0x80004000. In the first row its second word is the one
    // refused, hence 0x80004004; in the second only four bytes are left, so the ROM ends in the
    // middle of it.
    const std::vector<Case> cases = {
        // A nop, then a read of the coprocessor's Count register, which the translator refuses.
        {"an instruction the translator refuses",
         {0x00, 0x00, 0x00, 0x00, 0x40, 0x08, 0x48, 0x00},
         "the translator refused the instruction at 0x80004004"},
        {"a function past the end of the ROM", {0x00, 0x00, 0x00, 0x00}, "the function lies outside the game's code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::vector<uint8_t> rom = fixture::rom_image();
        // Sized to alias_rom first, so that the ROM ends right after the case's bytes.
        rom.resize(alias_rom);
        rom.insert(rom.end(), c.words.begin(), c.words.end());
        tavric::set_rom(std::move(rom));
        code_folder("first", logging_mod(alias_rom, {alias_vram}));
        code_folder("second", logging_mod(alias_rom, {alias_vram}));
        test_support::LogCapture log("translator");
        const auto failures = load_enabled({"first", "second"});
        // Both mods hook the function, yet a single failure is reported, for the one given first.
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "first");
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param,
                  failure_text(C::InternalError, c.cause + " (section: 0x380000 func: 0x80004000)"));
        EXPECT_TRUE(registry->patched_functions().empty());
    }
}

// Points the alias section's function at the start of a mapped file, so that a load has to
// redirect code it cannot write to. The page is only data: it is mapped without execute
// permission, so no test may call the function.
class UnwritableCompiledFunction : public ExtraSectionHooks {
protected:
    test_support::TempFolder folder{"unwritable"};
    void* mapping = MAP_FAILED;
    size_t mapping_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));

    void SetUp() override {
        const std::filesystem::path file = folder.path() / "code";
        // A known fill, so the test can tell whether a stub was written over the first byte.
        test_support::write_bytes(file, std::vector<uint8_t>(mapping_size, 0xCC));
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            // A shared mapping of a descriptor opened read-only cannot be given write permission
            // later, while a private one could. The mapping stays valid after the descriptor is
            // closed.
            mapping = mmap(nullptr, mapping_size, PROT_READ, MAP_SHARED, fd, 0);
            ::close(fd);
        }
        if (mapping != MAP_FAILED) {
            alias_code = reinterpret_cast<GameFunction*>(mapping);
        }
        // Set up whatever happened, so that the fixture's own tear-down has what it needs.
        ExtraSectionHooks::SetUp();
        ASSERT_NE(mapping, MAP_FAILED) << "the read-only mapping could not be made";
    }
    void TearDown() override {
        // The registered function table points into the mapping, so it is unmapped only after the
        // base fixture is done.
        ExtraSectionHooks::TearDown();
        if (mapping != MAP_FAILED) {
            munmap(mapping, mapping_size);
        }
    }
};

TEST_F(UnwritableCompiledFunction, AFunctionThatCannotBeMadeWritableFailsTheLoad) {
    struct Case {
        const char* name;
        CodeMod mod;
    };
    const std::vector<Case> cases = {
        {"replaced", replacing_mod(alias_rom, alias_vram, 0x99)},
        {"hooked", logging_mod(alias_rom, {alias_vram})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        code_folder("m", c.mod);
        test_support::LogCapture log("mods");
        const auto failures = load_enabled({"m"});
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        // rfind with position 0 checks only the start of the text, so the detail after the
        // InternalError message is left open.
        EXPECT_EQ(failures[0].error_param.rfind(mods::code_mod_load_error_to_string(C::InternalError), 0), 0u)
            << failures[0].error_param;
        EXPECT_TRUE(registry->patched_functions().empty());
        EXPECT_EQ(static_cast<const uint8_t*>(mapping)[0], 0xCC);
        EXPECT_FALSE(log.texts().empty());
    }
}

TEST_F(BaseFunctionHooks, AFailedLoadGivesEveryFunctionItsBytesBack) {
    uint8_t before[2][16];
    // Both functions are saved, the one b replaces and the one a hooks, since the failure falls
    // between the two steps.
    std::memcpy(before[0], reinterpret_cast<const void*>(&func_80000480), 16);
    std::memcpy(before[1], reinterpret_cast<const void*>(&func_80001300), 16);
    // The replacement is written while linking; collecting the hooks then fails on a host replacement.
    code_folder("b", replacing_mod(fixture::boot_rom, 0x80000480u, 0x99));
    CodeMod hooks = hooking_mod(fixture::main_rom, 0x80001300u);
    // Function 2 is f, used here as a third hook on a target that cannot be hooked; a's hooks on
    // func_80001300 are valid, so this one alone causes the failure.
    hooks.symbols.hooks.push_back({2, fixture::main_rom, 0x800013C0u, 0});
    code_folder("a", hooks);
    const auto failures = load_enabled({"a", "b"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "a");
    EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
    EXPECT_EQ(failures[0].error_param,
              mods::code_mod_load_error_to_string(C::CannotBeHooked) + ":section: 0x200000 func: 0x800013c0");
    // b itself is fine and its replacement was already in place, yet it is taken back because a
    // failed.
    EXPECT_EQ(std::memcmp(before[0], reinterpret_cast<const void*>(&func_80000480), 16), 0);
    EXPECT_EQ(std::memcmp(before[1], reinterpret_cast<const void*>(&func_80001300), 16), 0);
    EXPECT_TRUE(registry->patched_functions().empty());
}

} // namespace
} // namespace registry_test
