#pragma once
// A reader of the 32-bit big-endian MIPS relocatable objects the cross assembler and compiler
// write: sections, symbols and REL relocations. Throws std::runtime_error on anything else.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace n64tavric_test {

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t size = 0;
    uint32_t align = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    std::vector<uint8_t> bytes; // empty for SHT_NOBITS
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0;    // STT_*
    uint8_t binding = 0; // STB_*
    uint16_t section = 0;
};

struct ElfRel {
    uint32_t offset = 0;
    uint32_t symbol = 0;
    uint8_t type = 0;
};

struct ElfObject {
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;
    // Relocations per section index (the section they apply to).
    std::vector<std::vector<ElfRel>> relocs;
};

inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHF_ALLOC = 2;
inline constexpr uint32_t SHF_EXECINSTR = 4;
inline constexpr uint8_t STT_NOTYPE = 0;
inline constexpr uint8_t STT_FUNC = 2;
inline constexpr uint8_t STT_SECTION = 3;
inline constexpr uint8_t STB_LOCAL = 0;
inline constexpr uint8_t STB_GLOBAL = 1;
inline constexpr uint8_t STB_WEAK = 2;
inline constexpr uint16_t SHN_UNDEF = 0;

ElfObject read_elf_object(const std::filesystem::path& path);

// The words of a section, big-endian.
uint32_t read_be32(const std::vector<uint8_t>& bytes, size_t offset);
void write_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

} // namespace n64tavric_test
