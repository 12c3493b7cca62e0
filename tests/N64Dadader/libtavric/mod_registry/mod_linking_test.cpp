// Linking mod code: imports from the program, from the mod itself and from other mods, callbacks,
// replacements of game functions, and the stop when a mod calls into an optional dependency that
// is not there.
#include <cstring>

#include "log_capture.h"
#include "mod_loading_fixture.h"
#include "tavric/mod_facade.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;

// Shared by every test in the process, so SetUp sets it back to zero before each one.
int probe_calls = 0;
void probe(uint8_t*, CpuContext*) { ++probe_calls; }
// The third argument comes from the registry, not from the calling mod's code. Handing it back in
// r2 lets a test read which index the call was made with.
void whoami(uint8_t*, CpuContext* ctx, size_t mod_index) { ctx->r2 = mod_index; }

// addiu sp, sp, -24 ; sw ra, 20(sp) ; jal <import 0> ; nop ; lw ra, 20(sp) ; jr ra ; addiu sp, sp, 24
CodeMod calls_import(const std::string& dependency, const std::string& name) {
    // The single function covers all seven words, 28 bytes. It keeps ra on the stack because the
    // jal overwrites it, and returns whatever the import left in r2.
    CodeMod mod;
    mod.add_section(0x80400000u,
                    be_words({0x27BDFFE8u, 0xAFBF0014u, 0x0C000000u, 0, 0x8FBF0014u, 0x03E00008u, 0x27BD0018u}), 0,
                    {{0, 28}});
    const uint32_t dep = mod.add_dependency(dependency);
    mod.symbols.imports.push_back({mod.symbols.add_string(name), dep});
    // Offset 8 is the third word, the jal, whose target field is zero in the section bytes. The
    // relocation ties it to the import pushed just above, the mod's first, hence index 0.
    mod.symbols.sections[0].relocs.push_back({8, t::R_MIPS_26, 0, t::import_target});
    return mod;
}

// With an empty export name the function is reachable only by its address or through a replacement
// or callback record.
CodeMod returns(uint16_t value, const std::string& export_name = "") {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words(return_constant(value)), 0, {{0, 8}});
    if (!export_name.empty()) {
        mod.export_function(0, export_name);
    }
    return mod;
}

class ModLinking : public ModLoadingTest {
protected:
    // The base set-up comes first because it creates the overlay context and loads the fixture
    // game's tables. fresh() renews only the registry and the mods folder, so these exports serve
    // a whole test.
    void SetUp() override {
        ModLoadingTest::SetUp();
        tavric::overlays::register_base_export("probe", &probe);
        tavric::overlays::register_base_export_with_mod_id("whoami", &whoami);
        probe_calls = 0;
    }

    // Runs the function placed first in the mod's first section.
    CpuContext run(const std::string& id) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        // Registers are 64 bits wide and hold 32-bit addresses sign-extended, so this becomes
        // 0xFFFFFFFF80F00000. The code from calls_import needs a real stack: it lowers sp to
        // 0x80EFFFE8 and stores ra at 0x80EFFFFC.
        ctx.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(0x80F00000u)));
        // The loader picks the address, so it is asked for instead of assuming the 0x80400000 the
        // section was built with. at(0) throws if the mod has no loaded section.
        get_function(static_cast<uint32_t>(registry->mod_section_load_addresses(id).at(0)))(rdram, &ctx);
        return ctx;
    }
};

TEST_F(ModLinking, ImportsFromTheProgramTheModsAndLaterMods) {
    code_folder("direct", calls_import("*", "probe"));
    code_folder("first", calls_import("*", "whoami"));
    code_folder("second", calls_import("*", "whoami"));
    code_folder("user", calls_import("provider", "f"), depends_on({"provider"}));
    code_folder("provider", returns(42, "f"));
    // "provider" is not in this list; the dependency declared by "user" has to bring it in, or the
    // last check could not get its 42.
    const auto failures = load_enabled({"direct", "first", "second", "user"});
    ASSERT_TRUE(failures.empty()) << describe(failures);

    run("direct");
    EXPECT_EQ(probe_calls, 1);
    // One stub per importing mod, each passing its own index.
    EXPECT_EQ(registry->trampoline_count(), 2u);
    EXPECT_EQ(run("first").r2, registry->get_mod_index("first", false));
    EXPECT_EQ(run("second").r2, registry->get_mod_index("second", false));
    // Found whichever of the two was loaded first.
    EXPECT_EQ(run("user").r2, 42u);
}

// Each case must give exactly one failure, with the mod's id, the general code error and a text
// naming the missing or conflicting item. The write steps run later in the loop, after fresh() has
// emptied the folder, so all cases can reuse the id "m".
TEST_F(ModLinking, LinkFailuresNameWhatIsMissing) {
    const uint32_t main_first = fixture::main_vram;
    struct Case {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> enable;
        std::string failing;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"program event that does not exist",
         [this] {
             CodeMod m = returns(1);
             const uint32_t dep = m.add_dependency("*");
             m.symbols.dependency_events.push_back({m.symbols.add_string("e"), dep});
             // Function 0 of the mod is attached to dependency event 0, the "e" added above, which
             // the program never registers.
             m.symbols.callbacks.push_back({0, 0});
             code_folder("m", m);
         },
         {"m"},
         "m",
         failure_text(C::InvalidCallbackEvent, "*:e")},
        {"import the program does not export",
         [this] { code_folder("m", calls_import("*", "nothing")); },
         {"m"},
         "m",
         failure_text(C::InvalidImport, "*:nothing")},
        {"replacement of a function no section holds",
         [this] {
             CodeMod m = returns(1);
             m.symbols.replacements.push_back({0, 0x1050, 0x80001234u, 0});
             code_folder("m", m);
         },
         {"m"},
         "m",
         failure_text(C::InvalidFunctionReplacement, "section: 0x1050 func: 0x80001234")},
        {"replacement address printed with eight digits",
         [this] {
             CodeMod m = returns(1);
             // The text pads the function address to eight digits, 0x800 giving 0x00000800, while
             // the section stays unpadded as 0x1050.
             m.symbols.replacements.push_back({0, 0x1050, 0x800, 0});
             code_folder("m", m);
         },
         {"m"},
         "m",
         failure_text(C::InvalidFunctionReplacement, "section: 0x1050 func: 0x00000800")},
        {"replacement of a function the program's patch code replaces",
         [this] {
             CodeMod m = returns(1);
             // main_vram is 0x80001300, so adding 0x100 gives 0x80001400, the function that the
             // patch table below also claims.
             m.symbols.replacements.push_back({0, fixture::main_rom, fixture::main_vram + 0x100, 0});
             code_folder("m", m);
         },
         {"m"},
         "m",
         failure_text(C::BaseTavricConflict, "section: 0x200000 func: 0x80001400")},
    };
    // The program's patch code takes the place of func_80001400.
    FunctionRecord patch_funcs[] = {{fixture_patch_version, 0, 8}, {func_80001400, 8, 8}};
    // The section is 0x10 bytes long: two functions of 8 bytes each, at offsets 0 and 8, matching
    // the four words below.
    SectionRecord patch_section[] = {{0, 0x80802000u, 0x10, patch_funcs, 2, nullptr, 0, 0}};
    const std::vector<uint8_t> patch_bytes = be_words({0x03E00008u, 0x24020001u, 0x03E00008u, 0x24020005u});
    // Registered once for all cases, since fresh() leaves the overlay context alone. The cases
    // before the last name other addresses and are not affected.
    tavric::overlays::register_patches(patch_bytes.data(), patch_bytes.size(), patch_section, 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.write();
        const auto failures = load_enabled(c.enable);
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, c.failing);
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param, c.text);
    }

    // Forced, the same replacement redirects the game function.
    fresh();
    CodeMod forced = returns(0x77);
    // The last field is 1 here and 0 in the conflicting case above; it alone turns the same
    // replacement from a failure into a success.
    forced.symbols.replacements.push_back({0, fixture::main_rom, main_first + 0x100, 1});
    code_folder("m", forced);
    const auto failures = load_enabled({"m"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    CpuContext ctx;
    tavric_init_context(&ctx);
    // Called directly as a host function, not through get_function, so 0x77 shows that the
    // function itself now leads to the mod's code. No stack pointer is set because that code does
    // not use the stack.
    func_80001400(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x77u);
    registry->unload_mods();
}

// Either mod may be loaded first, so the test accepts either as the failing one and expects the
// error to name the other. The first mod's replacement must be undone as well, which the byte
// comparison checks before any unload.
TEST_F(ModLinking, TwoModsReplacingOneFunctionFailAndTheFunctionIsRestored) {
    uint8_t before[16];
    std::memcpy(before, reinterpret_cast<const void*>(&func_80001300), sizeof(before));
    for (const char* id : {"r1", "r2"}) {
        CodeMod m = returns(9);
        m.symbols.replacements.push_back({0, fixture::main_rom, 0x80001300u, 0});
        code_folder(id, m);
    }
    const auto failures = load_enabled({"r1", "r2"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    const std::string earlier = failures[0].mod_id == "r1" ? "r2" : "r1";
    EXPECT_EQ(failures[0].error_param, failure_text(C::ModConflict, earlier));
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(&func_80001300), sizeof(before)), 0);
    EXPECT_TRUE(registry->patched_functions().empty());
}

// The second call skips the scan and goes straight to load_code(). Clearing used beforehand proves
// that the repeated load writes the size again instead of leaving the old value in place.
TEST_F(ModLinking, ASecondLoadKeepsTheFirstAndReportsItsSize) {
    CodeMod m = returns(9);
    m.symbols.replacements.push_back({0, fixture::main_rom, 0x80001300u, 0});
    code_folder("r", m);
    ASSERT_TRUE(load_enabled({"r"}).empty());
    const uint32_t first_used = used;
    EXPECT_EQ(first_used, 0x410u);
    test_support::LogCapture log("mods");
    used = 0;
    EXPECT_TRUE(load_code().empty());
    EXPECT_EQ(used, first_used);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Mods already loaded!"});
    EXPECT_EQ(registry->patched_functions().size(), 1u);
}

TEST_F(ModLinking, CallingIntoAnAbsentOptionalDependencyStopsTheProgram) {
    // Its callback on an event of the absent mod is left out without a failure.
    CodeMod a = calls_import("c", "g");
    // Dependency 0 is "c", the one calls_import added, so the import and the event both hang on
    // the same absent mod.
    a.symbols.dependency_events.push_back({a.symbols.add_string("ev"), 0});
    a.symbols.callbacks.push_back({0, 0});
    code_folder("a", a, [](json& j) { j["optional_dependencies"] = {"c"}; });
    const auto failures = load_enabled({"a"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    // The registry is passed as a raw pointer and stays owned by the fixture, so it is cleared
    // again below before TearDown can destroy it.
    mods::set_mod_registry(registry.get());
    // The death test runs the call in a child process, so the exit with code 1 does not end the
    // test program. Loading succeeded above; only the call itself is fatal.
    EXPECT_EXIT(run("a"), ::testing::ExitedWithCode(1),
                "Fatal error in mod \"Mod a\": Called function \"g\" in unmet optional dependency \"c\"\\.");
    mods::set_mod_registry(nullptr);
}

} // namespace
} // namespace registry_test
