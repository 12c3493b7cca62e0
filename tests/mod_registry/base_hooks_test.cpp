// Hooks on base code: the hooked game functions are collected once per function, translated again
// from the ROM (or from the patch code, for a game function the patch code replaces) with their hook
// calls, and the compiled functions jump there; a failed load gives every function its bytes back.
#include <cstring>

#include "mod_loading_fixture.h"
#include "tavric/mods/base_hooks.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;
namespace rd = tavric::rdram;

// Holds the number of values logged so far; the values follow from the next word on.
constexpr uint32_t log_address = 0x80100000u;

// Appends a word to the log at log_address: 1 for the entry hook, v0 for the return hook.
std::vector<uint32_t> logging_hook(bool log_v0) {
    // Nine words, 36 bytes, a size hooking_mod relies on for its offsets. Only the seventh word
    // depends on the flag. The last word stands in the delay slot of the jump before it, so it
    // still runs before the hook returns.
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
    // Parentheses make this a vector with that many elements; braces would make a vector holding
    // the one number. The count must have been cleared first, which SetUp does.
    std::vector<uint32_t> values(rd::read_u32(rdram, log_address));
    for (size_t i = 0; i < values.size(); ++i) {
        // Value 0 lies at 0x80100004, just past the count, and value 1 at 0x80100008.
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
    // Offset and size in bytes of the three functions, in the order their words were joined: entry
    // hook, return hook and f. The indices 0, 1 and 2 used below refer to this list.
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 36}, {36, 36}, {72, 8}});
    // The first field picks the mod function to call, and the last is 0 for an entry hook and 1
    // for a return hook. Both hooks aim at the same game function.
    mod.symbols.hooks.push_back({0, section_rom, function, 0});
    mod.symbols.hooks.push_back({1, section_rom, function, 1});
    mod.symbols.events.push_back(mod.symbols.add_string("ev"));
    mod.export_function(2, "f");
    return mod;
}

CodeMod replacing_mod(uint32_t section_rom, uint32_t function, uint16_t value) {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(value)), 0, {{0, 8}});
    // Function 0 of this mod takes the place of the game function.
    mod.symbols.replacements.push_back({0, section_rom, function, 0});
    return mod;
}

class BaseFunctionHooks : public ModLoadingTest {
protected:
    // The program's patch code takes the place of func_80001400 with "return 5".
    FunctionRecord patch_funcs[2] = {{fixture_patch_version, 0, 8}, {func_80001400, 8, 8}};
    // Refers to patch_funcs, and its size of 0x10 covers the two functions of 8 bytes each.
    SectionRecord patch_section[1] = {{0, 0x80802000u, 0x10, patch_funcs, 2, nullptr, 0, 0}};
    std::vector<uint8_t> patch_bytes = be_words({0x03E00008u, 0x24020001u, 0x03E00008u, 0x24020005u});

    void SetUp() override {
        ModLoadingTest::SetUp();
        // The ROM holds func_80001300's words: jr ra ; addu v0, a0, a1.
        std::vector<uint8_t> rom(fixture::main_rom + fixture::main_size, 0);
        const std::vector<uint8_t> words = be_words({0x03E00008u, 0x00851021u});
        // The words go to the start of the main section, which is where func_80001300 has its
        // code.
        std::copy(words.begin(), words.end(), rom.begin() + fixture::main_rom);
        tavric::set_rom(std::move(rom));
        // Clears the count, so each test starts with an empty log.
        rd::write_u32(rdram, log_address, 0);
    }

    // Not part of SetUp, so that only a test which calls it sees func_80001400 replaced by patch
    // code.
    void register_patch_code() {
        tavric::overlays::register_patches(patch_bytes.data(), patch_bytes.size(), patch_section, 1);
    }
};

TEST_F(BaseFunctionHooks, AnEntryAndAReturnHookOnOneFunctionAreCollectedOnce) {
    const std::vector<mods::HookTarget> targets = {{fixture::main_rom, 0x80001300u, false, 0},
                                                   {fixture::main_rom, 0x80001300u, true, 1}};
    mods::BaseHookInput input;
    std::string failure;
    ASSERT_TRUE(mods::collect_game_hook_targets(targets, {}, input, failure)) << failure;
    // Two targets on one function give one entry here. The two maps below tell them apart:
    // function 0 has slot 0 at its entry and slot 1 at its returns.
    ASSERT_EQ(input.functions.size(), 1u);
    EXPECT_EQ(input.compiled_code, std::vector<GameFunction*>{&func_80001300});
    EXPECT_EQ(input.entry_hooks, (std::unordered_map<uint64_t, uint64_t>{{0, 0}}));
    EXPECT_EQ(input.return_hooks, (std::unordered_map<uint64_t, uint64_t>{{0, 1}}));
    EXPECT_TRUE(input.deferred.empty());
}

TEST_F(BaseFunctionHooks, TargetsThatCannotBeHookedAreNamed) {
    // Each expected failure is the error text followed by the section and function in lower-case
    // hex. The first three targets name no known function: 0x80001304, for example, lies four
    // bytes into func_80001300, and only a function's start counts. The last one exists but cannot
    // be hooked, so its error differs.
    struct Case {
        const char* name;
        mods::HookTarget target;
        std::string failure;
    };
    const std::string missing = mods::code_mod_load_error_to_string(C::InvalidHook);
    const std::string unhookable = mods::code_mod_load_error_to_string(C::CannotBeHooked);
    const std::vector<Case> cases = {
        {"unregistered section", {0x1050, 0x80001234u, false, 0}, missing + ":section: 0x1050 func: 0x80001234"},
        {"no function at the offset",
         {fixture::main_rom, 0x80001304u, false, 0},
         missing + ":section: 0x200000 func: 0x80001304"},
        // Inside the neighbouring boot section's range, but beyond the main section's size.
        {"beyond the section's size",
         {fixture::boot_rom, 0x80000500u, false, 0},
         missing + ":section: 0x1000 func: 0x80000500"},
        {"host replacement",
         {fixture::main_rom, 0x800013C0u, true, 0},
         unhookable + ":section: 0x200000 func: 0x800013c0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mods::BaseHookInput input;
        std::string failure;
        // Each target is passed alone, so the failure text can only be about that one.
        EXPECT_FALSE(mods::collect_game_hook_targets({c.target}, {}, input, failure));
        EXPECT_EQ(failure, c.failure);
    }
}

TEST_F(BaseFunctionHooks, AHookedFunctionRunsTheHooksAroundItsBodyAndAReplacementLandsInTheMod) {
    code_folder("a", hooking_mod(fixture::main_rom, 0x80001300u));
    code_folder("b", replacing_mod(fixture::boot_rom, 0x80000480u, 0x99));
    const auto failures = load_enabled({"a", "b"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    // One slot for each of the two hooks in mod a. The two patched functions are the hooked one
    // and the one mod b replaces.
    EXPECT_EQ(registry->hook_slot_count(), 2u);
    EXPECT_EQ(registry->patched_functions().size(), 2u);

    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = 3;
    ctx.r5 = 4;
    // Calls the compiled function as the program would, so the result depends on the jump placed
    // at its start.
    func_80001300(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 7u);
    // The entry hook, then the return hook seeing the body's result.
    EXPECT_EQ(read_log(rdram), (std::vector<uint32_t>{1, 7}));
    tavric_init_context(&ctx);
    func_80000480(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x99u);
}

TEST_F(BaseFunctionHooks, AHookOnAFunctionThePatchCodeReplacesIsTranslatedFromThePatchCode) {
    // Has to come before the list of patched functions is asked for and before the mods are
    // loaded, as both need to know of the replacement.
    register_patch_code();
    const std::vector<mods::HookTarget> targets = {{fixture::main_rom, 0x80001400u, false, 0}};
    mods::BaseHookInput input;
    std::string failure;
    ASSERT_TRUE(
        mods::collect_game_hook_targets(targets, tavric::overlays::get_patched_base_functions(), input, failure))
        << failure;
    // Nothing is left to translate from the ROM. The function is deferred and named by its place
    // in the patch code: section 0, and function 1, the second entry of patch_funcs.
    EXPECT_TRUE(input.functions.empty());
    ASSERT_EQ(input.deferred.size(), 1u);
    EXPECT_EQ(input.deferred[0].patch_section, 0u);
    EXPECT_EQ(input.deferred[0].patch_function, 1u);

    code_folder("a", hooking_mod(fixture::main_rom, 0x80001400u));
    const auto failures = load_enabled({"a"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    CpuContext ctx;
    tavric_init_context(&ctx);
    func_80001400(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 5u);
    // The return hook logs 5, the patch code's result, so the hooks were put around the patch body
    // and not around the ROM's.
    EXPECT_EQ(read_log(rdram), (std::vector<uint32_t>{1, 5}));
}

TEST_F(BaseFunctionHooks, AFailedLoadGivesEveryFunctionItsBytesBack) {
    uint8_t before[2][16];
    // Copies the first 16 bytes of machine code of both functions before anything is loaded, to
    // compare with after the failure.
    std::memcpy(before[0], reinterpret_cast<const void*>(&func_80000480), 16);
    std::memcpy(before[1], reinterpret_cast<const void*>(&func_80001300), 16);
    // The replacement is written while linking; collecting the hooks then fails on a host replacement.
    code_folder("b", replacing_mod(fixture::boot_rom, 0x80000480u, 0x99));
    CodeMod hooks = hooking_mod(fixture::main_rom, 0x80001300u);
    // Adds a third hook, this time on a host replacement, which makes collecting the targets fail
    // as a whole.
    hooks.symbols.hooks.push_back({2, fixture::main_rom, 0x800013C0u, 0});
    code_folder("a", hooks);
    const auto failures = load_enabled({"a", "b"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "");
    EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
    EXPECT_EQ(failures[0].error_param,
              mods::code_mod_load_error_to_string(C::CannotBeHooked) + ":section: 0x200000 func: 0x800013c0");
    // This function had already been overwritten by mod b when the failure came, so equal bytes
    // here show that they were put back.
    EXPECT_EQ(std::memcmp(before[0], reinterpret_cast<const void*>(&func_80000480), 16), 0);
    EXPECT_EQ(std::memcmp(before[1], reinterpret_cast<const void*>(&func_80001300), 16), 0);
    // The registry's own list must be empty too, in step with the restored code.
    EXPECT_TRUE(registry->patched_functions().empty());
}

} // namespace
} // namespace registry_test
