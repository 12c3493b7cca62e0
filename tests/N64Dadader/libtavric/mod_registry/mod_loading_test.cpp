// Loading code mods: where their sections land in game memory, how their words are relocated, what
// each stage's failure reports, and that a crafted symbol file cannot write outside its place.
#include "mod_loading_fixture.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;

// Section 0: 0x123 bytes and 0x10 of bss, linked at 0x80400000, with a function at 0x80400100.
// Section 1: fixed at 0x80200000. Section 2: 0x20 bytes linked at 0x80500000 holding at 0x80500008
// the address 0x80400010, relocated by a 32-bit word relocation into section 0.
CodeMod placement_mod() {
    CodeMod mod;
    std::vector<uint8_t> first(0x123, 0xA5);
    const std::vector<uint8_t> body = be_words(return_constant(7));
    std::copy(body.begin(), body.end(), first.begin() + 0x100);
    mod.add_section(0x80400000u, first, 0x10, {{0x100, 8}});
    mod.add_section(0x80200000u, std::vector<uint8_t>(16, 0x11), 0, {}, 3);
    const uint32_t third = mod.add_section(0x80500000u, be_words({0, 0, 0x80400010u, 0, 0, 0, 0, 0}));
    mod.symbols.sections[third].relocs.push_back({8, t::R_MIPS_32, 0x10, t::local_section_target(0)});
    return mod;
}

TEST_F(ModLoadingTest, SectionsArePlacedOneAfterAnotherAndRelocated) {
    code_folder("a", placement_mod());
    CodeMod small;
    small.add_section(0x80600000u, std::vector<uint8_t>(0x10, 0x22));
    code_folder("b", small);
    // The bss must come out zero whatever game memory held.
    for (uint32_t a = 0x81000120; a < 0x81000140; a += 4) {
        tavric::rdram::write_u32(rdram, a, 0xFFFFFFFFu);
    }

    const auto failures = load_enabled({"a", "b"});
    ASSERT_TRUE(failures.empty()) << describe(failures);
    const std::vector<int32_t> a = registry->mod_section_load_addresses("a");
    const std::vector<int32_t> b = registry->mod_section_load_addresses("b");
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 1u);
    // The scan decides which mod comes first; the other starts where the first one's gaps end.
    const bool a_first = static_cast<uint32_t>(a[0]) == mod_base;
    const uint32_t a_base = a_first ? mod_base : mod_base + 0x410;
    EXPECT_EQ(static_cast<uint32_t>(b[0]), a_first ? mod_base + 0x960 : mod_base);
    EXPECT_EQ(static_cast<uint32_t>(a[0]), a_base);
    // 0x123 + 0x10 bytes end at 0x133; the next 16-byte boundary plus 0x400 is 0x540.
    EXPECT_EQ(static_cast<uint32_t>(a[2]), a_base + 0x540);
    // The fixed section keeps its own address and takes no room.
    EXPECT_EQ(static_cast<uint32_t>(a[1]), 0x80200000u);
    EXPECT_EQ(used, 0x960u + 0x410u);

    namespace rd = tavric::rdram;
    EXPECT_EQ(rd::read_u8(rdram, a_base), 0xA5);
    EXPECT_EQ(rd::read_u8(rdram, a_base + 0x122), 0xA5);
    for (uint32_t i = 0; i < 0x10; ++i) {
        EXPECT_EQ(rd::read_u8(rdram, a_base + 0x123 + i), 0) << i;
    }
    // A - R + L holds the word, moved by L2 - R2.
    EXPECT_EQ(rd::read_u32(rdram, a_base + 0x540 + 8), 0x80400010u - 0x80400000u + a_base);
    // The function linked at 0x80400100 is found where its section was placed.
    CpuContext ctx;
    tavric_init_context(&ctx);
    get_function(a_base + 0x100)(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 7u);
}

TEST_F(ModLoadingTest, EachStageReportsItsFailures) {
    struct Case {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> enable;
        std::vector<mods::ModLoadErrorDetails> failures;
    };
    CodeMod hooked;
    hooked.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    hooked.symbols.hooks.push_back({0, fixture::main_rom, 0x80001300u, 0});
    // The second section's words point into the first; a symbol file that lists each of their
    // relocation records twice would have the loader move the second word twice.
    CodeMod twice;
    twice.add_section(0x80400000u, be_words(return_constant(1)), 0, {{0, 8}});
    twice.add_section(0x80500000u, be_words({0x80400000u, 0x80400004u}));
    for (int copy = 0; copy < 2; ++copy) {
        for (uint32_t offset : {0u, 4u}) {
            twice.symbols.sections[1].relocs.push_back({offset, t::R_MIPS_32, offset, t::local_section_target(0)});
        }
    }
    // 44 bytes of code: a jal at offset 0 to the function at 0x20 (linked at 0x80400020), its
    // record naming the offset given. The call goes where the jal points, so a record saying
    // otherwise would be passed over.
    const auto calling = [](uint32_t record_offset) {
        CodeMod mod;
        std::vector<uint32_t> words = {0x0C000000u | (0x80400020u >> 2 & 0x03FFFFFFu), 0, 0x03E00008u, 0, 0, 0, 0, 0};
        const std::vector<uint32_t> callee = return_constant(3);
        words.insert(words.end(), callee.begin(), callee.end());
        words.push_back(0);
        mod.add_section(0x80400000u, be_words(words), 0, {{0, 16}, {32, 8}});
        mod.symbols.sections[0].relocs.push_back({0, t::R_MIPS_26, record_offset, t::local_section_target(0)});
        return mod;
    };
    // Three functions in a code file of four words.
    CodeMod crowded;
    crowded.add_section(0x80400000u, be_words({0, 0, 0, 0}), 0, {{0, 4}, {4, 4}, {8, 4}});
    const std::vector<Case> cases = {
        {"minimum version met exactly",
         [this]() { folder_mod("m", manifest("m", [](json& j) { j["minimum_tavric_version"] = "0.2.6"; })); },
         {"m"},
         {}},
        {"minimum version above the program's",
         [this]() { folder_mod("m", manifest("m", [](json& j) { j["minimum_tavric_version"] = "0.2.7"; })); },
         {"m"},
         {{"m", E::MinimumVersionNotMet, "0.2.7"}}},
        {"minimum version below",
         [this]() { folder_mod("m", manifest("m", [](json& j) { j["minimum_tavric_version"] = "0.1.9"; })); },
         {"m"},
         {}},
        {"dependency too old",
         [this]() {
             folder_mod("d", manifest("d", depends_on({"lib:1.2.0"})));
             folder_mod("lib", manifest("lib", [](json& j) { j["version"] = "1.1.9"; }));
         },
         {"d"},
         {{"d", E::WrongDependencyVersion, "requires mod \"lib\" 1.2.0, got 1.1.9"}}},
        {"dependency new enough",
         [this]() {
             folder_mod("d", manifest("d", depends_on({"lib:1.2.0"})));
             folder_mod("lib", manifest("lib", [](json& j) { j["version"] = "2.0.0"; }));
         },
         {"d"},
         {}},
        {"dependency missing, optional one absent",
         [this]() {
             folder_mod("d", manifest("d", [](json& j) {
                            j["dependencies"] = {"ghost"};
                            j["optional_dependencies"] = {"shadow"};
                        }));
         },
         {"d"},
         {{"d", E::MissingDependency, "ghost"}}},
        {"symbol file without code file",
         [this]() {
             folder_mod("s", manifest("s"), {{"mod_syms.bin", zip_fixtures::text("x")}});
         },
         {"s"},
         {{"s", E::FailedToLoadCode, failure_text(C::HasSymsButNoBinary)}}},
        {"hooks without a ROM image",
         [this, hooked]() { code_folder("h", hooked); },
         {"h"},
         {{"h", E::FailedToLoadCode, failure_text(C::HooksUnavailable)}}},
        {"every relocation listed twice",
         [this, twice]() {
             folder_mod("ok", manifest("ok"));
             code_folder("r", twice);
         },
         {"ok", "r"},
         {{"r", E::FailedToLoadCode,
           failure_text(C::FailedToParseSyms) + ":two relocation records for the word at offset 0x0 of section 1"}}},
        {"a call into its own section", [this, calling]() { code_folder("c", calling(0x20)); }, {"c"}, {}},
        {"a call whose record points past its own section",
         [this, calling]() { code_folder("c", calling(0x100000)); },
         {"c"},
         {{"c", E::FailedToLoadCode,
           failure_text(C::FailedToParseSyms) + ":the jump relocation for the word at offset 0x0 of section 0 targets "
                                                "offset 0x100000 of section 0, outside its 44 bytes"}}},
        // The player reads why, not only that the file was refused.
        {"more functions than the code file can hold",
         [this, crowded]() { code_folder("n", crowded); },
         {"n"},
         {{"n", E::FailedToLoadCode,
           failure_text(C::FailedToParseSyms) +
               ":Symbol file has 3 functions, more than one per two of the 4 instruction words of its binary"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.write();
        const auto failures = load_enabled(c.enable);
        ASSERT_EQ(failures.size(), c.failures.size()) << describe(failures);
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].mod_id, c.failures[i].mod_id);
            EXPECT_EQ(failures[i].error, c.failures[i].error);
            EXPECT_EQ(failures[i].error_param, c.failures[i].error_param);
        }
        EXPECT_EQ(registry->loaded_game_index(), c.failures.empty() ? 0 : -1);
        for (const std::string& id : c.enable) {
            registry->enable_mod(id, false, false);
        }
    }
}

TEST_F(ModLoadingTest, OnlyOneModMayPatchTheRom) {
    package_mod("p1.kzp", manifest("p1"), {{"patch.bps", zip_fixtures::text("x")}});
    package_mod("p2.kzp", manifest("p2"), {{"patch.bps", zip_fixtures::text("x")}});
    const auto failures = load_enabled({"p1", "p2"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].error, E::RomPatchConflict);
    // The mod opened first wins; the other names it.
    const std::string winner = failures[0].mod_id == "p1" ? "p2" : "p1";
    EXPECT_EQ(failures[0].error_param, "conflicts with Mod " + winner);
}

TEST_F(ModLoadingTest, AFailingModMovesNoOtherAndARetryGivesTheSameResult) {
    folder_mod("bad", manifest("bad"),
               {{"mod_syms.bin", zip_fixtures::text("not symbols")}, {"mod_binary.bin", zip_fixtures::text("x")}});
    CodeMod good;
    good.add_section(0x80400000u, std::vector<uint8_t>(0x10, 1));
    code_folder("good", good);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto failures = attempt == 0 ? load_enabled({"bad", "good"}) : load_code();
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].mod_id, "bad");
        EXPECT_EQ(failures[0].error_param, failure_text(C::FailedToParseSyms));
        EXPECT_EQ(registry->mod_section_load_addresses("good"), std::vector<int32_t>{static_cast<int32_t>(mod_base)});
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(registry->loaded_game_index(), -1);
    }
}

// A symbol file is outside input: whatever it claims, nothing lands outside its code file's bytes,
// its own section or committed game memory, and nothing at all is written when one claim fails.
TEST_F(ModLoadingTest, ACraftedSymbolFileWritesNothingOutsideItsPlace) {
    struct Case {
        const char* name;
        std::function<void(CodeMod&)> edit;
        std::string reason; // why: the line the reader prints
    };
    const std::vector<Case> cases = {
        {"section beyond the code file", [](CodeMod& m) { m.symbols.sections[0].image_offset = 0x1000; },
         "Section 0 takes bytes 0x1000 to 0x1010 of the binary, past its 16 bytes"},
        {"fixed section and bss beyond game memory",
         [](CodeMod& m) { m.add_section(0x9FFFFF00u, std::vector<uint8_t>(16, 1), 0x200, {}, 3); },
         "Section 1 of 0x10 bytes and 0x200 of bss placed at 0x9FFFFF00 does not fit in game memory"},
        {"relocated word outside its section",
         [](CodeMod& m) {
             m.symbols.sections[0].relocs.push_back({0x20, t::R_MIPS_32, 0, t::local_section_target(0)});
         },
         "the data relocation for offset 0x20 of section 0 names no word of the section's 16 bytes"},
        {"misaligned relocated word",
         [](CodeMod& m) {
             m.symbols.sections[0].relocs.push_back({2, t::R_MIPS_32, 0, t::local_section_target(0)});
         },
         "the data relocation for offset 0x2 of section 0 names no word of the section's 16 bytes"},
        {"overlapping functions beyond the budget",
         [](CodeMod& m) {
             m.binary.resize(1u << 20);
             m.symbols.sections[0].size = 1u << 20;
             for (int i = 0; i < 65; ++i) {
                 m.symbols.sections[0].functions.push_back({0, 1u << 20});
             }
         },
         "Symbol file's functions hold 17039360 instruction words, more than twice the 262144 of its binary"},
        // The image alone bounds every record of the symbol file, and so what reading it takes.
        {"code file one word past the limit",
         [](CodeMod& m) { m.binary.resize(4 * mods::ModRegistry::max_mod_code_words + 4); },
         "mod_binary.bin holds more than the 16777216 bytes (4194304 instruction words) a mod's code may take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        CodeMod mod;
        mod.add_section(0x80400000u, std::vector<uint8_t>(0x10, 0x5A));
        c.edit(mod);
        code_folder("crafted", mod);
        tavric::rdram::write_u32(rdram, mod_base, 0xDEADBEEFu);
        const auto failures = load_enabled({"crafted"});
        ASSERT_EQ(failures.size(), 1u) << describe(failures);
        EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
        EXPECT_EQ(failures[0].error_param, failure_text(C::FailedToParseSyms, c.reason));
        EXPECT_EQ(tavric::rdram::read_u32(rdram, mod_base), 0xDEADBEEFu);
    }
}

// The mods stay the player's choice after a failed start: a texture pack the load turned on stays
// on, and a retry tells the content kinds again.
TEST_F(ModLoadingTest, AFailedLoadLeavesTheContentKindsAsTheLoadToldThem) {
    texture_pack("pack", manifest("pack"));
    folder_mod("future", manifest("future", [](json& j) { j["minimum_tavric_version"] = "9.0.0"; }));
    auto failures = load_enabled({"pack", "future"});
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"enabled pack"}));
    failures = load_code();
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"enabled pack", "enabled pack"}));
}

// The game's mod game id is checked before the loaded state: a game the registry does not know is
// refused as such even while another game's mods hold base functions.
TEST_F(ModLoadingTest, AnUnknownGameIsRefusedEvenWhileModsAreLoaded) {
    CodeMod replacing;
    replacing.add_section(0x80400000u, be_words(return_constant(0x99)), 0, {{0, 8}});
    replacing.symbols.replacements.push_back({0, fixture::boot_rom, 0x80000480u, 0});
    code_folder("r", replacing);
    ASSERT_TRUE(load_enabled({"r"}).empty());
    ASSERT_FALSE(registry->patched_functions().empty());
    const uint32_t loaded = used;

    tavric::GameEntry unknown;
    unknown.game_id = "nope.game";
    unknown.mod_game_id = "nope";
    const auto failures = registry->load_mods(unknown, "", rdram, mod_base, used);
    ASSERT_EQ(failures.size(), 1u) << describe(failures);
    EXPECT_EQ(failures[0].mod_id, "nope");
    EXPECT_EQ(failures[0].error, E::InvalidGame);
    EXPECT_EQ(failures[0].error_param, "");
    // The loaded game's own start finds its mods loaded.
    EXPECT_TRUE(load_code().empty());
    EXPECT_EQ(used, loaded);
    EXPECT_EQ(registry->loaded_game_index(), 0);
}

} // namespace
} // namespace registry_test
