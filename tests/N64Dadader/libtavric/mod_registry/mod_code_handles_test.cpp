// The host code of a code mod: code built into the program for the mod's exact files; a native
// library beside an ".offline.kzp" package, checked for its version, its function exports and the
// fixed exports the program writes; the libraries a manifest lists; and the live translation
// otherwise.
#include <dlfcn.h>

#include "mod_loading_fixture.h"
#include "output_capture.h"
#include "tavric/mods/code_fingerprint.h"

namespace tavric::mods {

// The test's way into the prebuilt code table, which the program never fills.
struct PrebuiltCodeTableTestAccess {
    static void add(ModRegistry& registry, uint64_t key, const PrebuiltCodeRecord& record) {
        registry.prebuilt_code_table_[key] = record;
    }
    static size_t size(const ModRegistry& registry) { return registry.prebuilt_code_table_.size(); }
};

} // namespace tavric::mods

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;

int probe_calls = 0;
void probe(uint8_t*, CpuContext*) { ++probe_calls; }

// One section at 0x80400000 with `count` functions of 8 bytes; the first is exported as "mod_main"
// when `named`. Two imports of the program's "probe" and one event.
CodeMod offline_symbols(uint32_t count = 1, bool named = true) {
    CodeMod mod;
    std::vector<uint32_t> words;
    std::vector<t::SymFunction> functions;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint32_t> body = return_constant(static_cast<uint16_t>(i));
        words.insert(words.end(), body.begin(), body.end());
        functions.push_back({8 * i, 8});
    }
    mod.add_section(0x80400000u, be_words(words), 0, functions);
    if (named) {
        mod.export_function(0, "mod_main");
    }
    const uint32_t program = mod.add_dependency("*");
    mod.symbols.imports.push_back({mod.symbols.add_string("probe"), program});
    mod.symbols.imports.push_back({mod.symbols.add_string("probe"), program});
    mod.symbols.events.push_back(mod.symbols.add_string("ev"));
    return mod;
}

class ModCodeHandles : public ModLoadingTest {
protected:
    void SetUp() override {
        ModLoadingTest::SetUp();
        tavric::overlays::register_base_export("probe", &probe);
        probe_calls = 0;
    }
};

TEST_F(ModCodeHandles, AnOfflinePackagesLibraryIsCheckedBeforeItsCodeIsUsed) {
    // Each case names its package apart: the process keeps a library of one path loaded while any
    // handle to it lives.
    struct Case {
        const char* name;
        const char* library;
        std::vector<mods::ModLoadErrorDetails> failures;
    };
    const std::vector<Case> cases = {
        {"x", LIBRARY_OFFLINE_COMPLETE, {}},
        {"x2",
         LIBRARY_OFFLINE_API2,
         {{"x", E::FailedToLoadCode, failure_text(C::UnsupportedApiVersion, "x2.offline.so:2")}}},
        {"x3",
         LIBRARY_OFFLINE_NO_API,
         {{"x", E::FailedToLoadCode, failure_text(C::NoSpecifiedApiVersion, "x3.offline.so")}}},
        {"x4",
         LIBRARY_OFFLINE_NO_FUNCTION,
         {{"x", E::FailedToLoadCode,
           failure_text(C::FailedToLoadOfflineLibrary, (mods_folder / "x4.offline.so").string())}}},
        {"x5",
         LIBRARY_OFFLINE_NO_FIXED,
         {{"x", E::FailedToLoadCode,
           failure_text(C::FailedToLoadOfflineLibrary, (mods_folder / "x5.offline.so").string())}}},
        {"x6",
         LIBRARY_OFFLINE_SHORT_IMPORTS,
         {{"x", E::FailedToLoadCode,
           failure_text(C::FailedToLoadOfflineLibrary, (mods_folder / "x6.offline.so").string())}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        offline_package("x", c.name, offline_symbols(), c.library);
        const auto failures = load_enabled({"x"});
        ASSERT_EQ(failures.size(), c.failures.size()) << describe(failures);
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].mod_id, c.failures[i].mod_id);
            EXPECT_EQ(failures[i].error_param, c.failures[i].error_param);
        }
        if (c.failures.empty()) {
            // The library's function is registered at its placed address; it calls its bound import.
            CpuContext ctx;
            tavric_init_context(&ctx);
            get_function(mod_base)(rdram, &ctx);
            EXPECT_EQ(probe_calls, 1);
        }
    }
}

TEST_F(ModCodeHandles, AnArrayShorterThanTheModNeedsLeavesTheLibraryUntouched) {
    // The libraries declare two import slots (one in the short variant), one reference slot and one
    // section address.
    CodeMod two_jumps = offline_symbols();
    two_jumps.binary.clear();
    two_jumps.symbols.sections.clear();
    std::vector<uint32_t> words = return_constant(0);
    words.push_back(0x0C0004C0u); // jal 0x80001300
    words.push_back(0x0C0004D0u); // jal 0x80001340
    two_jumps.add_section(0x80400000u, be_words(words), 0, {{0, 8}});
    two_jumps.symbols.sections[0].relocs = {{8, 4, 0x000, fixture::main_rom}, {12, 4, 0x040, fixture::main_rom}};
    CodeMod two_sections = offline_symbols();
    two_sections.add_section(0x80500000u, be_words({0xDA7A0000u}));
    struct Case {
        const char* name;
        const char* library;
        CodeMod mod;
    };
    const std::vector<Case> cases = {
        {"s1", LIBRARY_OFFLINE_SHORT_IMPORTS, offline_symbols()},
        {"s2", LIBRARY_OFFLINE_COMPLETE, two_jumps},
        {"s3", LIBRARY_OFFLINE_COMPLETE, two_sections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        offline_package("x", c.name, c.mod, c.library);
        const std::filesystem::path path = mods_folder / (std::string(c.name) + ".offline.so");
        // Held open here, the library keeps whatever the loader wrote into it.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const auto failures = load_enabled({"x"});
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "x");
        EXPECT_EQ(failures[0].error_param, failure_text(C::FailedToLoadOfflineLibrary, path.string()));
        const auto pointer = [&](const char* name) { return *static_cast<void* const*>(dlsym(library, name)); };
        const auto word = [&](const char* name) { return *static_cast<const int32_t*>(dlsym(library, name)); };
        for (const char* name :
             {"imported_funcs", "reference_symbol_funcs", "get_function", "do_break", "reference_section_addresses"}) {
            EXPECT_EQ(pointer(name), nullptr) << name;
        }
        EXPECT_EQ(word("section_addresses"), 0);
        EXPECT_EQ(word("base_event_index"), 0);
        dlclose(library);
    }
}

TEST_F(ModCodeHandles, UnnamedFunctionsAreExportedByIndex) {
    offline_package("x", "x", offline_symbols(13, false), LIBRARY_OFFLINE_NUMBERED);
    const auto failures = load_enabled({"x"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    void* library = dlopen((mods_folder / "x.offline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(get_function(mod_base + 8 * 12)), dlsym(library, "mod_func_12"));
    dlclose(library);
}

TEST_F(ModCodeHandles, TheManifestsLibrariesAreLoadedAndTheirExportsChecked) {
    struct Case {
        const char* name;
        json libraries;
        std::vector<std::pair<const char*, const char*>> files; // file name in the mods folder, built library
        std::string failure;                                    // empty: the mod loads
    };
    const std::vector<Case> cases = {
        {"two libraries",
         {{"liba", {"init"}}, {"libb", {"go"}}},
         {{"liba.so", LIBRARY_NATIVE_INIT_A}, {"libb.so", LIBRARY_NATIVE_INIT_B}},
         ""},
        {"one name from two libraries",
         {{"libc", {"init"}}, {"libd", {"init"}}},
         {{"libc.so", LIBRARY_NATIVE_INIT_A}, {"libd.so", LIBRARY_NATIVE_INIT_B}},
         failure_text(C::DuplicateExport, "init")},
        {"an export the library lacks",
         {{"util", {"go"}}},
         {{"util.so", LIBRARY_NATIVE_WITHOUT_GO}},
         failure_text(C::FailedToFindNativeExport, "util:go")},
        {"a library that is not there",
         {{"nothere", json::array()}},
         {},
         failure_text(C::FailedToLoadNativeLibrary, "nothere.so")},
    };
    CodeMod live;
    live.add_section(0x80400000u, be_words(return_constant(3)), 0, {{0, 8}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const json libraries = c.libraries;
        code_folder("n", live, [&](json& j) { j["native_libraries"] = libraries; });
        for (const auto& [file, built] : c.files) {
            std::filesystem::copy_file(built, mods_folder / file);
        }
        const auto failures = load_enabled({"n"});
        if (c.failure.empty()) {
            EXPECT_TRUE(failures.empty()) << describe(failures);
        } else {
            ASSERT_EQ(failures.size(), 1u) << describe(failures);
            EXPECT_EQ(failures[0].error_param, c.failure);
        }
    }
}

// The translator's notices on a live load are printed at its end, not left for a later line.
TEST_F(ModCodeHandles, ALiveLoadPrintsItsNoticesByItsEnd) {
    CodeMod live;
    const std::vector<uint32_t> words = {0x08100002u, 0, // j 0x80400008: a tail call
                                         0x03E00008u, 0x24020003u};
    live.add_section(0x80400000u, be_words(words), 0, {{0, 8}, {8, 8}});
    code_folder("n", live);
    std::vector<mods::ModLoadErrorDetails> failures;
    const std::string out = test_support::capture_stdout([&] { failures = load_enabled({"n"}); });
    EXPECT_TRUE(failures.empty()) << describe(failures);
    EXPECT_NE(out.find(" to 0x80400008\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Tail call in "), std::string::npos) << out;
}

// A failed load is retried from scratch: the exports a library gave the first attempt are not
// taken for duplicates by the second, and its library is not held a second time.
TEST_F(ModCodeHandles, ARetryAfterAFailedLinkReportsTheSameFailure) {
    CodeMod live;
    live.add_section(0x80400000u, be_words(return_constant(3)), 0, {{0, 8}});
    live.export_function(0, "f");
    live.symbols.events.push_back(live.symbols.add_string("ev"));
    code_folder("n", live, [](json& j) { j["native_libraries"] = {{"liba", {"init"}}}; });
    std::filesystem::copy_file(LIBRARY_NATIVE_INIT_A, mods_folder / "liba.so");
    CodeMod bad;
    bad.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    const uint32_t program = bad.add_dependency("*");
    bad.symbols.imports.push_back({bad.symbols.add_string("nothing"), program});
    code_folder("bad", bad);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto failures = attempt == 0 ? load_enabled({"n", "bad"}) : load_code();
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "bad");
        EXPECT_EQ(failures[0].error_param, failure_text(C::InvalidImport, "*:nothing"));
        EXPECT_EQ(registry->native_library_count("n"), 1u);
    }
}

// Another mod's hook on a function an offline mod replaces cannot be compiled into the library.
TEST_F(ModCodeHandles, AnOfflineReplacementCannotCarryAnotherModsHook) {
    tavric::set_rom(std::vector<uint8_t>(0x300000, 0));
    CodeMod offline = offline_symbols();
    offline.symbols.replacements.push_back({0, fixture::main_rom, 0x80001300u, 0});
    offline_package("x", "x", offline, LIBRARY_OFFLINE_COMPLETE);
    CodeMod hooking;
    hooking.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    hooking.symbols.hooks.push_back({0, fixture::main_rom, 0x80001300u, 0});
    code_folder("h", hooking);
    const auto failures = load_enabled({"x", "h"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "x");
    EXPECT_EQ(failures[0].error_param, failure_text(C::OfflineModHooked));
}

// Code built into the program for one mod's files: its tables, as a prebuilt record holds them.
struct PrebuiltTables {
    GameFunction* functions[2] = {};
    GameFunction* imported[1] = {};
    GameFunction* references[1] = {};
    uint32_t base_event_index = 0xFFFFFFFFu;
    int32_t* reference_sections = nullptr;
    int32_t sections[1] = {};
};
PrebuiltTables prebuilt;

// Calls its import, as the prebuilt form of the mod's first function.
void prebuilt_first(uint8_t* rdram, CpuContext* ctx) { prebuilt.imported[0](rdram, ctx); }
void prebuilt_second(uint8_t*, CpuContext* ctx) { ctx->r2 = 0x55; }

// Two functions (the first calls a game function, the second returns 2), an import of the program's
// "probe", an event and the hooks or replacements a case adds.
CodeMod prebuilt_mod() {
    CodeMod mod;
    std::vector<uint32_t> words = {0x0C0004C0u, 0x00000000u}; // jal 0x80001300 ; nop
    const std::vector<uint32_t> tail = return_constant(1);
    words.insert(words.end(), tail.begin(), tail.end());
    const std::vector<uint32_t> second = return_constant(2);
    words.insert(words.end(), second.begin(), second.end());
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 16}, {16, 8}});
    mod.symbols.sections[0].relocs = {{0, t::R_MIPS_26, 0x000, fixture::main_rom}};
    const uint32_t program = mod.add_dependency("*");
    mod.symbols.imports.push_back({mod.symbols.add_string("probe"), program});
    mod.symbols.events.push_back(mod.symbols.add_string("ev"));
    return mod;
}

TEST_F(ModCodeHandles, ARecordForTheModsFilesTakesThePlaceOfTranslation) {
    EXPECT_EQ(mods::PrebuiltCodeTableTestAccess::size(*registry), 0u) << "the program builds no code in";
    struct Case {
        const char* name;
        bool registered;
        uint64_t function_count;
        bool hooked; // another mod hooks the game function this one replaces
        std::vector<mods::ModLoadErrorDetails> failures;
    };
    const std::vector<Case> cases = {
        {"matching record", true, 2, false, {}},
        {"function count differs",
         true,
         3,
         false,
         {{"p", E::FailedToLoadCode, failure_text(C::FailedToLoadOfflineLibrary, "p")}}},
        {"replacement hooked by another mod",
         true,
         2,
         true,
         {{"p", E::FailedToLoadCode, failure_text(C::OfflineModHooked)}}},
        {"no record", false, 2, false, {}},
    };
    tavric::set_rom(std::vector<uint8_t>(0x300000, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        CodeMod mod = prebuilt_mod();
        if (c.hooked) {
            mod.symbols.replacements.push_back({1, fixture::boot_rom, 0x80000480u, 0});
            CodeMod hooking;
            hooking.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
            hooking.symbols.hooks.push_back({0, fixture::boot_rom, 0x80000480u, 0});
            code_folder("h", hooking);
        }
        code_folder("p", mod);
        prebuilt = PrebuiltTables{};
        prebuilt.functions[0] = &prebuilt_first;
        prebuilt.functions[1] = &prebuilt_second;
        if (c.registered) {
            mods::PrebuiltCodeRecord record;
            record.function_count = c.function_count;
            record.functions = prebuilt.functions;
            record.imported_functions = prebuilt.imported;
            record.reference_symbol_functions = prebuilt.references;
            record.base_event_index = &prebuilt.base_event_index;
            record.reference_section_addresses = &prebuilt.reference_sections;
            record.section_addresses = prebuilt.sections;
            mods::PrebuiltCodeTableTestAccess::add(
                *registry, mods::hash_mod_code_files(mod.binary, mod.symbols.serialize()), record);
        }
        const auto failures =
            load_enabled(c.hooked ? std::vector<std::string>{"p", "h"} : std::vector<std::string>{"p"});
        ASSERT_EQ(failures.size(), c.failures.size()) << describe(failures);
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].mod_id, c.failures[i].mod_id);
            EXPECT_EQ(failures[i].error_param, c.failures[i].error_param);
        }
        if (!c.failures.empty()) {
            continue;
        }
        const std::vector<int32_t> placed = registry->mod_section_load_addresses("p");
        ASSERT_EQ(placed.size(), 1u);
        CpuContext ctx;
        tavric_init_context(&ctx);
        get_function(static_cast<uint32_t>(placed[0]) + 16)(rdram, &ctx);
        if (!c.registered) {
            // Translated from the mod's own words.
            EXPECT_EQ(ctx.r2, 2u);
            EXPECT_EQ(prebuilt.base_event_index, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(ctx.r2, 0x55u);
        // The first function is found where its section was placed and calls its bound import.
        probe_calls = 0;
        get_function(static_cast<uint32_t>(placed[0]))(rdram, &ctx);
        EXPECT_EQ(probe_calls, 1);
        EXPECT_EQ(prebuilt.base_event_index, static_cast<uint32_t>(tavric::overlays::num_base_events()));
        EXPECT_EQ(prebuilt.reference_sections, tavric::overlays::section_addresses().data());
        EXPECT_EQ(prebuilt.sections[0], placed[0]);
        EXPECT_EQ(prebuilt.references[0], &func_80001300);
    }
}

} // namespace
} // namespace registry_test
