#pragma once
// The records of "mod_syms.bin" as they stand in the file, and their serialisation. Tests build
// both well-formed and damaged files from it; every field is written as given.

#include <cstdint>
#include <string_view>
#include <vector>

namespace n64tavric_test {

inline constexpr uint32_t event_target = 0xFFFFFFFD;
inline constexpr uint32_t import_target = 0xFFFFFFFE;
inline constexpr uint32_t local_section_target(uint32_t index) { return 0x80000000u | index; }

inline constexpr uint32_t R_MIPS_32 = 2;
inline constexpr uint32_t R_MIPS_26 = 4;
inline constexpr uint32_t R_MIPS_HI16 = 5;
inline constexpr uint32_t R_MIPS_LO16 = 6;

struct SymName {
    uint32_t start = 0;
    uint32_t size = 0;
};

struct SymFunction {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct SymReloc {
    uint32_t offset = 0;
    uint32_t type = 0;
    uint32_t symbol_or_offset = 0; // import or event index, else offset in the target section
    uint32_t target = 0;           // event_target, import_target, local_section_target(i) or a ROM address
};

struct SymSection {
    uint32_t flags = 0;
    uint32_t image_offset = 0;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    std::vector<SymFunction> functions;
    std::vector<SymReloc> relocs;
};

struct SymNamed {
    SymName name;
    uint32_t dependency = 0;
};

struct SymGameFunction {
    uint32_t function_index = 0;
    uint32_t section_rom = 0;
    uint32_t function_address = 0;
    uint32_t flags = 0;
};

struct SymExport {
    uint32_t function_index = 0;
    SymName name;
};

struct SymCallback {
    uint32_t dependency_event = 0;
    uint32_t function_index = 0;
};

struct ModSymbolFile {
    std::vector<uint8_t> strings;
    // Pad the string data with zeros to a multiple of 4, as a well-formed file has it.
    bool pad_strings = true;
    uint32_t version = 1;
    std::vector<SymSection> sections;
    std::vector<SymName> dependencies;
    std::vector<SymNamed> imports;
    std::vector<SymNamed> dependency_events;
    std::vector<SymGameFunction> replacements;
    std::vector<SymExport> exports;
    std::vector<SymCallback> callbacks;
    std::vector<SymName> events;
    std::vector<SymGameFunction> hooks;

    // Appends a name to the string data; identical names are not shared.
    SymName add_string(std::string_view text);
    std::vector<uint8_t> serialize() const;
};

// Little-endian field access on serialised bytes, for damaging a file on purpose.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// Header field offsets.
inline constexpr size_t header_num_sections = 12;
inline constexpr size_t header_num_dependencies = 16;
inline constexpr size_t header_num_imports = 20;
inline constexpr size_t header_num_dependency_events = 24;
inline constexpr size_t header_num_replacements = 28;
inline constexpr size_t header_num_exports = 32;
inline constexpr size_t header_num_callbacks = 36;
inline constexpr size_t header_num_events = 40;
inline constexpr size_t header_num_hooks = 44;
inline constexpr size_t header_string_size = 48;

} // namespace n64tavric_test
