// The game's tables when no generated translation is built in: no sections, no functions.
#include "tavric/funcs.h"
#include "tavric/overlays.h"

namespace {
int32_t section_index_table[1] = {-1};
}

void register_section_tables() {
    SectionTableData sections{nullptr, 0, 0};
    SectionIndexTable indices{section_index_table, 0};
    tavric::overlays::register_overlays(sections, indices);
}

uint64_t translated_rom_digest() { return 0; }
