// The fixture's tables, in the shapes the translation generates.
#include "fixture_game.h"

#include "tavric/overlays.h"

namespace {

FunctionRecord boot_funcs[] = {
    {func_80000400, 0x00, 0x40},
    {func_80000440, 0x40, 0x40},
    {func_80000480, 0x80, 0x08},
};

FunctionRecord main_funcs[] = {
    {func_80001300, 0x000, 0x08},    {func_80001340, 0x040, 0x40}, {func_80001380, 0x080, 0x10},
    {fixture_replacement, 0x0C0, 0}, {func_80001400, 0x100, 0x30},
};

SectionRecord section_table[] = {
    {fixture::boot_rom, fixture::boot_vram, fixture::boot_size, boot_funcs, std::size(boot_funcs), nullptr, 0, 0},
    {fixture::main_rom, fixture::main_vram, fixture::main_size, main_funcs, std::size(main_funcs), nullptr, 0, 1},
};

int32_t section_index_table[] = {-1};

FunctionRecord patch_funcs[] = {
    {fixture_patch_version, 0, 8},
};

SectionRecord patch_sections[] = {
    {0, 0x80801000, 8, patch_funcs, std::size(patch_funcs), nullptr, 0, 2},
};

// jr ra ; addiu v0, zero, 1
const uint8_t patch_bytes[] = {0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x00, 0x01};

const tavric::overlays::PatchExport patch_exports[] = {
    {"k1_patches_version", 0x80801000},
    {nullptr, 0},
};

const fixture::NamedFunction named[] = {
    {"func_80000400", func_80000400, 0x80000400, 0x40},          {"func_80000440", func_80000440, 0x80000440, 0x40},
    {"func_80000480", func_80000480, 0x80000480, 0x08},          {"func_80001300", func_80001300, 0x80001300, 0x08},
    {"func_80001340", func_80001340, 0x80001340, 0x40},          {"func_80001380", func_80001380, 0x80001380, 0x10},
    {"fixture_replacement", fixture_replacement, 0x800013C0, 0}, {"func_80001400", func_80001400, 0x80001400, 0x30},
};

} // namespace

namespace fixture {

void register_tables() {
    SectionTableData data{section_table, std::size(section_table), 2};
    SectionIndexTable indices{section_index_table, std::size(section_index_table)};
    tavric::overlays::register_overlays(data, indices);
    tavric::overlays::register_patches(patch_bytes, sizeof(patch_bytes), patch_sections, std::size(patch_sections));
    tavric::overlays::register_patch_exports(patch_exports);
}

SectionRecord* sections() { return section_table; }
size_t num_sections() { return std::size(section_table); }
size_t num_section_indices() { return 2; }

const NamedFunction* functions(size_t& count) {
    count = std::size(named);
    return named;
}

} // namespace fixture
