/*
 * Checks the tables that lead from a console address, or from a section and an offset, to a host
 * function. Registered section tables answer record lookups at once, but get_function finds a game
 * function only after load_overlays has mapped its section or set_function_address has set the
 * address. The tests also cover patch code, exports, events and manual symbols, and the last one
 * runs fixture functions through the tables. Since get_function ends the process on an unmapped
 * address, such lookups run in death-test children.
 */
#include <gtest/gtest.h>

#include <array>
#include <unordered_map>

#include "fixture_game.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"

namespace ov = tavric::overlays;

namespace {

// Gives each test registered fixture tables and a fresh start in which no game section is loaded
// yet, so a test that calls get_function on game code must load the section first.
class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        fixture::register_tables();
        ov::init_overlays();
    }

    // Built before SetUp and destroyed after the test, so what a test registers or maps stays in
    // its own context and the one before comes back.
    const ov::ScopedOverlayContext overlays_;

    // Picks the section by address: main_vram and above means the main section, anything lower the
    // boot section. It reads the tables, so nothing needs to be loaded.
    static GameFunction* lookup(uint32_t vram) {
        return ov::get_function_by_section_rom(vram >= fixture::main_vram ? fixture::main_rom : fixture::boot_rom,
                                               vram);
    }
};

// The bodies are never inspected; tests tell these two apart by address alone, so they must remain
// separate functions.
void fake_a(uint8_t*, CpuContext*) {}
void fake_b(uint8_t*, CpuContext*) {}

} // namespace

TEST_F(Overlays, FixtureTablesHoldTheirInvariants) {
    EXPECT_EQ(ov::check_section_table(fixture::sections(), fixture::num_sections(), fixture::num_section_indices()),
              "");
}

TEST_F(Overlays, InvariantCheckerNamesBrokenTables) {
    // The second offset, 6, is the broken one: 6 % 4 is 2. The other table is valid in a section
    // larger than 0.
    FunctionRecord funcs[] = {{fake_a, 0, 4}, {fake_b, 6, 4}};
    FunctionRecord funcs_ok[] = {{fake_a, 0, 4}};
    struct Case {
        const char* what;
        std::array<SectionRecord, 2> sections;
        size_t total;
    };
    // Each case breaks one rule and keeps the others, so a failure points at a single check. For
    // example, offset 0 lies beyond a section of size 0, and a total of 1 is too small for two
    // sections.
    const Case cases[] = {
        {"index differs from position",
         {SectionRecord{0x1000, 0x80000000, 0x10, funcs_ok, 1, nullptr, 0, 1},
          SectionRecord{0x2000, 0x80001000, 0x10, funcs_ok, 1, nullptr, 0, 0}},
         2},
        {"ROM addresses out of order",
         {SectionRecord{0x2000, 0x80000000, 0x10, funcs_ok, 1, nullptr, 0, 0},
          SectionRecord{0x1000, 0x80001000, 0x10, funcs_ok, 1, nullptr, 0, 1}},
         2},
        {"offset not a multiple of 4",
         {SectionRecord{0x1000, 0x80000000, 0x10, funcs, 2, nullptr, 0, 0},
          SectionRecord{0x2000, 0x80001000, 0x10, funcs_ok, 1, nullptr, 0, 1}},
         2},
        {"offset beyond the section",
         {SectionRecord{0x1000, 0x80000000, 0x0, funcs_ok, 1, nullptr, 0, 0},
          SectionRecord{0x2000, 0x80001000, 0x10, funcs_ok, 1, nullptr, 0, 1}},
         2},
        {"more sections than indices",
         {SectionRecord{0x1000, 0x80000000, 0x10, funcs_ok, 1, nullptr, 0, 0},
          SectionRecord{0x2000, 0x80001000, 0x10, funcs_ok, 1, nullptr, 0, 1}},
         1},
    };
    // An empty string means a valid table. Only its absence is checked, so the wording of the
    // messages is free to change.
    for (const Case& c : cases) {
        EXPECT_NE(ov::check_section_table(c.sections.data(), 2, c.total), "") << c.what;
    }
}

TEST_F(Overlays, SectionsAreMappedOnlyByLoadingARangeThatHoldsThemWhole) {
    const auto& map = ov::get_section_index_by_rom();
    ASSERT_EQ(map.size(), 3u);

    // Before any load only the patch function is callable.
    EXPECT_EQ(get_function(0x80801000), &fixture_patch_version);

    // A range that holds only part of the boot section maps nothing.
    ov::load_overlays(fixture::boot_rom, fixture::boot_vram, fixture::boot_size - 4);
    // Long enough for the section but starting 4 bytes into it, so the section's start is left
    // out.
    ov::load_overlays(fixture::boot_rom + 4, fixture::boot_vram + 4, 0x100000);
    // A range that holds no section changes nothing.
    ov::load_overlays(0x5000, 0x80400000, 0x1000);
    // The addresses are held as signed 32-bit values, so the constant is cast to the same negative
    // number before comparing.
    EXPECT_EQ(ov::section_addresses()[0], static_cast<int32_t>(fixture::boot_vram));

    // The start of a game loads 1 MiB from 0x1000: the boot section, not the main one.
    ov::load_overlays(0x1000, fixture::boot_vram, 0x100000);
    EXPECT_EQ(get_function(0x80000400), &func_80000400);
    EXPECT_EQ(get_function(0x80000480), &func_80000480);
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    EXPECT_EQ(get_function(0x80001340), &func_80001340);
    // A host replacement is reached like any translated function.
    EXPECT_EQ(get_function(0x800013C0), &fixture_replacement);
}

TEST_F(Overlays, MappingASectionTwiceLeavesBothAddressSetsAndTheLaterLoadAddress) {
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    // Offset 0 of the section now also answers at 0x80200000, so func_80001300 is found at two
    // addresses, while the section address table has room for one value per section.
    ov::load_overlays(fixture::main_rom, 0x80200000, fixture::main_size);
    EXPECT_EQ(get_function(0x80001300), &func_80001300);
    EXPECT_EQ(get_function(0x80200000), &func_80001300);
    EXPECT_EQ(ov::section_addresses()[1], 0x80200000);
}

TEST_F(Overlays, InitForgetsMappingsAndReplacements) {
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    ov::set_function_address(0x80001300, fake_a);
    EXPECT_EQ(get_function(0x80001300), &fake_a);
    ov::init_overlays();
    // The start dropped the section's mappings along with the replacement, so it must be loaded
    // again before the lookup.
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    EXPECT_EQ(get_function(0x80001300), &func_80001300);
}

// Addresses set by hand anywhere: in and out of the cached segment, unaligned, at the edges of the
// table's pages. Each later mapping wins; a start of a game forgets them all.
TEST_F(Overlays, FunctionsSetAnywhereAreFoundUntilTheNextStart) {
    // 0x80003FFC and 0x80004000 are neighbours on either side of a page edge, and 0xFFFFFFFC is
    // the last aligned word of the 32-bit range.
    const uint32_t addresses[] = {0x80000000, 0x80003FFC, 0x80004000, 0x807FFFFC, 0x9FFFFFFC,
                                  0xA0000400, 0x00400000, 0xFFFFFFFC, 0x80001302, 0x7FFFFFFC};
    for (uint32_t address : addresses) {
        ov::set_function_address(address, fake_a);
    }
    // All addresses hold fake_a before the first becomes fake_b. If two shared an entry, changing
    // the earlier one would make the later one's first check fail.
    for (uint32_t address : addresses) {
        EXPECT_EQ(get_function(address), &fake_a) << std::hex << address;
        ov::set_function_address(address, fake_b);
        EXPECT_EQ(get_function(address), &fake_b) << std::hex << address;
    }
    // Neighbours of a set address stay unmapped.
    EXPECT_EXIT(get_function(0x80004004), ::testing::ExitedWithCode(1), "Failed to find function at 0x80004004");
    // Two bytes below the unaligned 0x80001302, so this shows that the address was not rounded
    // down to a word.
    EXPECT_EXIT(get_function(0x80001300), ::testing::ExitedWithCode(1), "Failed to find function at 0x80001300");
    ov::init_overlays();
    for (uint32_t address : addresses) {
        EXPECT_EXIT(get_function(address), ::testing::ExitedWithCode(1), "Failed to find function at") << address;
    }
}

TEST_F(Overlays, RecordLookups) {
    FunctionRecord record{};
    ASSERT_TRUE(ov::get_section_function_record(0, 0, record));
    EXPECT_EQ(record.func, &func_80000400);
    EXPECT_EQ(record.rom_size, 0x40u);
    // 0xC0 is 0x800013C0 - 0x80001300, the offset of the replacement in the main section. A ROM
    // size of 0 marks a function with no translated code.
    ASSERT_TRUE(ov::get_section_function_record(1, 0xC0, record));
    EXPECT_EQ(record.rom_size, 0u);                                  // the host replacement
    EXPECT_FALSE(ov::get_section_function_record(1, 0x44, record));  // no function there
    EXPECT_FALSE(ov::get_section_function_record(1, 0x400, record)); // beyond the section
    EXPECT_FALSE(ov::get_section_function_record(3, 0, record));     // no such section

    EXPECT_EQ(ov::get_section_function(1, 0x40), &func_80001340);
    EXPECT_EQ(ov::get_section_function(5, 0), nullptr);
    EXPECT_EQ(lookup(0x80001380), &func_80001380);
    // No section starts at this ROM address, so the result is null although the console address is
    // a known function.
    EXPECT_EQ(ov::get_function_by_section_rom(0x999, 0x80001380), nullptr);
    EXPECT_EQ(ov::get_section_ram_address(1), fixture::main_vram);
    EXPECT_TRUE(ov::get_section_relocs(0).empty());
    EXPECT_EQ(ov::get_section_relocs(fixture::overlay_index).size(), 5u);
    EXPECT_TRUE(ov::get_section_relocs(9).empty());
}

TEST_F(Overlays, PatchCodeTablesAndBytes) {
    EXPECT_EQ(ov::get_patch_section_ram_address(0), 0x80801000u);
    EXPECT_EQ(ov::get_patch_section_rom_address(0), 0u);
    EXPECT_EQ(ov::get_patch_section_ram_address(1), 0xFFFFFFFFu);
    // All ones stand for a section that does not exist. Zero could not, as patch section 0 has ROM
    // address 0.
    EXPECT_EQ(ov::get_patch_section_rom_address(1), 0xFFFFFFFFu);
    ASSERT_NE(ov::get_patch_function_record_by_index(0, 0), nullptr);
    ASSERT_NE(ov::get_patch_function_record_by_index(0, 1), nullptr);
    EXPECT_EQ(ov::get_patch_function_record_by_index(0, 1)->func, &func_8000203C);
    EXPECT_EQ(ov::get_patch_function_record_by_index(0, 2), nullptr);
    EXPECT_EQ(ov::find_base_export("k1_patches_version"), &fixture_patch_version);
    EXPECT_EQ(ov::get_patch_data().size(), 16u);

    std::vector<uint8_t> mem(0x10);
    // The patch bytes land at their console address under the byte rule; the test memory starts
    // at 0x80801000 so we shift the base pointer accordingly.
    uint8_t* rdram = mem.data() - 0x801000;
    ov::write_patch_data(rdram, 0x80801000);
    // Reading whole words back checks the order of the bytes as well as their place.
    EXPECT_EQ(tavric::rdram::read_u32(rdram, 0x80801000), 0x03E00008u);
    EXPECT_EQ(tavric::rdram::read_u32(rdram, 0x80801004), 0x24020001u);
}

TEST_F(Overlays, PatchedBaseFunctionsAreGameFunctionsSharingPatchCode) {
    // The fixture's patch code takes the place of the overlay's func_8000203C.
    EXPECT_EQ(ov::get_patched_base_functions(),
              (std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>>{{&func_8000203C, {0, 1}}}));
    // Only func_80001300 also appears in a game section; fake_a does not and is left out of the
    // result.
    FunctionRecord funcs[] = {{fake_a, 0, 8}, {func_80001300, 8, 8}};
    SectionRecord patch[] = {{0x10, 0x80802000, 0x10, funcs, 2, nullptr, 0, 0}};
    const uint8_t bytes[16] = {};
    ov::register_patches(bytes, sizeof(bytes), patch, 1);
    const auto patched = ov::get_patched_base_functions();
    // The new patch table takes the place of the fixture's, so func_8000203C is gone. The value is
    // the section index, then the function's index in it: 0 and 1.
    ASSERT_EQ(patched.size(), 1u);
    EXPECT_EQ(patched.at(&func_80001300), (std::pair<uint16_t, size_t>{0, 1}));
}

TEST_F(Overlays, ExportsEventsAndManualSymbols) {
    ov::register_base_export("tavric_alloc", fake_a);
    // The first registration of a name stays, and the second is ignored.
    ov::register_base_export("tavric_alloc", fake_b);
    EXPECT_EQ(ov::find_base_export("tavric_alloc"), &fake_a);
    EXPECT_EQ(ov::find_base_export("missing"), nullptr);
    ov::register_base_export_with_mod_id("with_id", [](uint8_t*, CpuContext*, size_t) {});
    EXPECT_NE(ov::find_base_export_with_mod_id("with_id"), nullptr);
    EXPECT_EQ(ov::find_base_export_with_mod_id("missing"), nullptr);

    // The list ends at the null pointer. The repeated on_a keeps its first position, 0, but its
    // second entry still takes up position 2.
    const char* events[] = {"on_a", "on_b", "on_a", "on_c", nullptr};
    ov::register_base_events(events);
    EXPECT_EQ(ov::find_base_event("on_a"), 0);
    EXPECT_EQ(ov::find_base_event("on_b"), 1);
    EXPECT_EQ(ov::find_base_event("on_c"), 3); // list position, repeats counted
    EXPECT_EQ(ov::find_base_event("none"), -1);
    // Counts distinct names: four entries with one repeat give 3.
    EXPECT_EQ(ov::num_base_events(), 3u);

    const ov::ManualPatchSymbol symbols[] = {{0x8F000010, fake_b}, {0, nullptr}};
    ov::register_manual_patch_symbols(symbols);
    // Section 0xFFFE selects the manual symbols, and the second argument is then a full address,
    // not an offset. It must match exactly; a miss gives null.
    EXPECT_EQ(ov::get_section_function(0xFFFE, 0x8F000010), &fake_b);
    EXPECT_EQ(ov::get_section_function(0xFFFE, 0x90000000), nullptr);
    EXPECT_EQ(ov::get_section_function(0xFFFE, 0x8F000014), nullptr);
}

TEST_F(Overlays, FixtureCodeRunsThroughTheTables) {
    ov::load_overlays(0x1000, fixture::boot_vram, 0x100000);
    ov::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    std::vector<uint8_t> mem(0x1000);
    uint8_t* rdram = mem.data();
    CpuContext ctx;
    tavric_init_context(&ctx);

    ctx.r4 = 0x55;
    get_function(0x80000400)(rdram, &ctx);
    // Registers are 64 bits wide and hold 32-bit values sign-extended, so 0x800FFFE0 has ones in
    // its upper half.
    EXPECT_EQ(ctx.r29, 0xFFFFFFFF800FFFE0ull);
    // This address is byte offset 0x300 from the base pointer, inside the 0x1000 bytes of test
    // memory.
    EXPECT_EQ(tavric::rdram::read_u32(rdram, 0x80000300), 0x55u);
    EXPECT_EQ(ctx.r2, 0x1234u);

    // Walks the three valid entries of the jump table: r4 is the index and r2 the result.
    for (auto [index, expected] : {std::pair{0, 10}, {1, 20}, {2, 30}}) {
        ctx.r4 = static_cast<gpr>(index);
        get_function(0x80001340)(rdram, &ctx);
        EXPECT_EQ(ctx.r2, static_cast<gpr>(expected));
    }

    ctx.r4 = 0xFFFFFFFF800013C0ull; // an indirect call through a sign-extended register
    // Cleared so that the 0x1234 checked below can only come from this call.
    ctx.r2 = 0;
    get_function(0x80001380)(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x1234u);

    ctx.r4 = static_cast<gpr>(-7);
    ctx.r5 = 2;
    get_function(0x80001400)(rdram, &ctx);
    // The quotient is cut toward zero: -7 / 2 gives -3, where rounding down would give -4.
    EXPECT_EQ(ctx.r2, static_cast<gpr>(-3));
}
