// Mods compiled from C with the MIPS cross compiler, loaded through the whole loading path at an
// address other than the one they were linked for: only code whose every address was relocated
// gives the right results.
#include <algorithm>

#include "mips_toolchain.h"
#include "mod_file_writer.h"
#include "mod_loading_fixture.h"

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

    // A loose code mod from the files the writer made.
    void compiled_folder(const std::string& id, const t::ModFiles& files) {
        folder_mod(id, manifest(id), {{"mod_syms.bin", files.symbols.serialize()}, {"mod_binary.bin", files.binary}});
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

} // namespace
} // namespace registry_test
