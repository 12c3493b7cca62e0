// Mods compiled from C with the MIPS cross compiler, loaded through the whole loading path at an
// address other than the one they were linked for: only code whose every address was relocated
// gives the right results. The second test builds the worked example of docs/mod-authoring.md from
// the files that page shows (example_mods/).
#include <algorithm>

#include "mips_toolchain.h"
#include "mod_file_writer.h"
#include "mod_loading_fixture.h"
#include "tavric/mod_facade.h"

namespace registry_test {
namespace {

namespace t = n64tavric_test;

// The compiler loads the table's address with lui %hi before the call and adds %lo in the call's
// delay slot, so the assembler lists the %hi record after the call's own record.
constexpr const char* table_source = R"(
static const int table[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

__attribute__((noinline, noipa)) int sum(const int* values, int count) {
    int total = 0;
    for (int i = 0; i < count; i++) {
        total += values[i];
    }
    return total;
}

int table_total(void) { return sum(table, 10); }
)";

class CompiledMods : public ModLoadingTest {
protected:
    test_support::TempFolder objects{"compiled_mods"};

    void SetUp() override {
        ModLoadingTest::SetUp();
        const std::string missing = t::missing_mips_tools();
        if (!missing.empty()) {
            GTEST_SKIP() << "missing MIPS tools:" << missing;
        }
    }
    void TearDown() override {
        mods::set_mod_registry(nullptr);
        ModLoadingTest::TearDown();
    }

    // A loose code mod from the files the writer made.
    void compiled_folder(const std::string& id, const t::ModFiles& files) {
        folder_mod(id, manifest(id), {{"mod_syms.bin", files.symbols.serialize()}, {"mod_binary.bin", files.binary}});
    }

    // Compiled as the page tells mod authors to.
    std::filesystem::path compile_example(const std::string& name) {
        const std::string source =
            test_support::read_text(std::filesystem::path(EXAMPLE_MODS_DIR) / name / (name + ".c"));
        return t::compile_c(source, objects.path(), name, {"-fno-optimize-sibling-calls"});
    }

    // Calls the mod function at `address` with up to two arguments; v0 as a signed 32-bit value.
    int32_t call(uint32_t address, int32_t a0 = 0, int32_t a1 = 0) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r29 = 0xFFFFFFFF80300000u; // a stack in game memory, sign-extended
        ctx.r4 = static_cast<gpr>(static_cast<int64_t>(a0));
        ctx.r5 = static_cast<gpr>(static_cast<int64_t>(a1));
        GameFunction* function = get_function(address);
        function(rdram, &ctx);
        return static_cast<int32_t>(ctx.r2);
    }

    // The placed address of a function of the mod's first section.
    uint32_t placed_address(const std::string& id, const t::ModFiles& files, const std::string& function) {
        const std::vector<int32_t> placed = registry->mod_section_load_addresses(id);
        EXPECT_FALSE(placed.empty());
        const uint32_t index = files.function_index.at(function);
        uint32_t offset = 0;
        uint32_t counted = 0;
        for (const t::SymSection& section : files.symbols.sections) {
            if (index < counted + section.functions.size()) {
                offset = section.functions[index - counted].offset;
                break;
            }
            counted += static_cast<uint32_t>(section.functions.size());
        }
        return static_cast<uint32_t>(placed.at(files.section_index.at(".text"))) + offset;
    }
};

TEST_F(CompiledMods, ALowHalfInACallsDelaySlotIsRelocated) {
    t::ModWriterOptions options;
    options.base_address = 0x80400000u; // the loader places the mod at 0x81000000
    const t::ModFiles files = t::build_mod_files(
        t::compile_c(table_source, objects.path(), "table", {"-fno-optimize-sibling-calls"}), options);

    // The fixture is what the assembler writes: the text section's records are out of address order.
    const std::vector<t::SymReloc>& relocs = files.symbols.sections.at(files.section_index.at(".text")).relocs;
    EXPECT_FALSE(std::is_sorted(relocs.begin(), relocs.end(),
                                [](const t::SymReloc& a, const t::SymReloc& b) { return a.offset < b.offset; }));

    compiled_folder("table", files);
    const auto failures = load_enabled({"table"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    const uint32_t function = placed_address("table", files, "table_total");
    ASSERT_GE(function, mod_base);
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r29 = 0xFFFFFFFF80300000u; // a stack in game memory, sign-extended
    get_function(function)(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 45u);
}

// The worked example for mod authors: example_core (an export, an event, a Number option read through
// the program's mod API) as a folder and example_addon (a versioned dependency, an import, a callback,
// an entry and a return hook on a game function) as a ".kzp" package, for the game "karvo1".
TEST_F(CompiledMods, TheDocumentedExampleModsLoadAndWorkTogether) {
    tavric::set_rom(fixture::rom_image());
    registry->register_mod_game_id("karvo1");
    // What the program's start does: the registry installed behind the facade (the mod API reaches
    // the registry through it), the mod API and the hook-return getters registered.
    mods::set_mod_registry(registry.get());
    registry->register_mod_api_exports();
    registry->register_hook_return_exports();
    const std::filesystem::path examples = EXAMPLE_MODS_DIR;
    // The page shows these very files.
    const std::string page = test_support::read_text(MOD_AUTHORING_PAGE);
    for (const char* file : {"example_core/mod.json", "example_core/example_core.c", "example_addon/mod.json",
                             "example_addon/example_addon.c"}) {
        EXPECT_NE(page.find(test_support::read_text(examples / file)), std::string::npos)
            << file << " differs from its copy in docs/mod-authoring.md";
    }

    t::ModWriterOptions core_options;
    core_options.base_address = 0x80400000u;
    core_options.dependencies = {"*"};
    core_options.imports = {{"tavric_get_config_u32", 0}};
    core_options.events = {"core_tick"};
    const t::ModFiles core = t::build_mod_files(compile_example("example_core"), core_options);

    // The hooked game function: func_80001300 of the test game (section at ROM 0x200000), v0 = a0 + a1.
    t::ModWriterOptions addon_options;
    addon_options.base_address = 0x80400000u;
    addon_options.dependencies = {"*", "example_core"};
    addon_options.imports = {{"core_add", 1}, {"tavrichook_get_return_s32", 0}};
    addon_options.callbacks = {{1, "core_tick", "on_core_tick"}};
    addon_options.hooks = {{"on_sum_entry", fixture::main_rom, 0x80001300u, 0},
                           {"on_sum_return", fixture::main_rom, 0x80001300u, 1}};
    const t::ModFiles addon = t::build_mod_files(compile_example("example_addon"), addon_options);

    folder("example_core",
           {{"mod.json", zip_fixtures::text(test_support::read_text(examples / "example_core" / "mod.json"))},
            {"mod_syms.bin", core.symbols.serialize()},
            {"mod_binary.bin", core.binary}});
    package("example_addon.kzp",
            {{"mod.json", zip_fixtures::text(test_support::read_text(examples / "example_addon" / "mod.json"))},
             {"mod_syms.bin", addon.symbols.serialize()},
             {"mod_binary.bin", addon.binary}});
    scan_and_apply();
    registry->enable_mod("example_addon", true, false);
    EXPECT_TRUE(registry->is_mod_auto_enabled("example_core")) << "the add-on's dependency comes with it";

    tavric::GameEntry game;
    game.game_id = "karvo1.game";
    game.mod_game_id = "karvo1";
    const auto failures = registry->load_mods(game, "", rdram, mod_base, used);
    ASSERT_TRUE(failures.empty()) << describe(failures);

    const uint32_t core_run = placed_address("example_core", core, "core_run");
    // 36 + the option's default 9; the add-on's callback hears the total.
    EXPECT_EQ(call(core_run, 36), 45);
    EXPECT_EQ(call(placed_address("example_addon", addon, "addon_last_tick")), 45);

    // The game function runs with both hooks around it.
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r29 = 0xFFFFFFFF80300000u;
    ctx.r4 = 3;
    ctx.r5 = 4;
    func_80001300(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 7u);
    EXPECT_EQ(call(placed_address("example_addon", addon, "addon_entry_calls")), 1);
    EXPECT_EQ(call(placed_address("example_addon", addon, "addon_entry_sum")), 7);
    EXPECT_EQ(call(placed_address("example_addon", addon, "addon_returned")), 7);

    // The option is read when the code asks for it.
    registry->set_mod_config_value("example_core", "bonus", 20.0);
    EXPECT_EQ(call(core_run, 36), 56);
    EXPECT_EQ(call(placed_address("example_addon", addon, "addon_last_tick")), 56);
}

} // namespace
} // namespace registry_test
