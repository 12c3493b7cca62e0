/*
 * Turns a whole object file in memory into sections, symbols and relocations. read_elf_object
 * checks the ELF header, then walks the section headers, then resolves names, then decodes the
 * symbol and relocation tables. It reads through Bytes, which checks each range before touching
 * the data. The two public word helpers stand apart from it and work on plain byte vectors.
 */
#include "elf_object.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace n64tavric_test {
namespace {

class Bytes {
public:
    explicit Bytes(std::vector<uint8_t> data) : data_(std::move(data)) {}
    // The sum is made in 64 bits, so 32-bit offsets and sizes from the file cannot wrap past the
    // check. A range ending exactly at the end passes, as does an empty one there.
    void need(uint64_t offset, uint64_t size) const {
        if (offset + size > data_.size()) {
            throw std::runtime_error("ELF object is truncated");
        }
    }
    uint8_t u8(size_t offset) const {
        need(offset, 1);
        return data_[offset];
    }
    uint16_t u16(size_t offset) const {
        need(offset, 2);
        return static_cast<uint16_t>((data_[offset] << 8) | data_[offset + 1]);
    }
    uint32_t u32(size_t offset) const {
        // Checking first makes a short file fail with the truncation message instead of the
        // vector's own range exception.
        need(offset, 4);
        return read_be32(data_, offset);
    }
    std::vector<uint8_t> slice(size_t offset, size_t size) const {
        need(offset, size);
        return {data_.begin() + offset, data_.begin() + offset + size};
    }
    std::string c_string(size_t offset) const {
        std::string out;
        // Each step goes through u8, so a string with no terminator before the end of the file
        // throws instead of running on.
        for (size_t i = offset; u8(i) != 0; i++) {
            out.push_back(static_cast<char>(data_[i]));
        }
        return out;
    }

private:
    std::vector<uint8_t> data_;
};

} // namespace

uint32_t read_be32(const std::vector<uint8_t>& bytes, size_t offset) {
    return (uint32_t(bytes.at(offset)) << 24) | (uint32_t(bytes.at(offset + 1)) << 16) |
           (uint32_t(bytes.at(offset + 2)) << 8) | uint32_t(bytes.at(offset + 3));
}

void write_be32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

ElfObject read_elf_object(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const Bytes elf(std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    // The magic is 0x7F followed by "ELF" read as one big-endian word. Byte 4 is the class, 1 for
    // 32-bit, and byte 5 the data encoding, 2 for big-endian.
    if (elf.u32(0) != 0x7F454C46 || elf.u8(4) != 1 || elf.u8(5) != 2) {
        throw std::runtime_error(path.string() + " is not a 32-bit big-endian ELF file");
    }
    constexpr uint16_t ET_REL = 1;
    constexpr uint16_t EM_MIPS = 8;
    if (elf.u16(16) != ET_REL || elf.u16(18) != EM_MIPS) {
        throw std::runtime_error(path.string() + " is not a MIPS relocatable object");
    }
    const uint32_t shoff = elf.u32(32);
    const uint16_t shentsize = elf.u16(46);
    const uint16_t shnum = elf.u16(48);
    const uint16_t shstrndx = elf.u16(50);

    ElfObject object;
    std::vector<uint32_t> offsets(shnum);
    std::vector<uint32_t> name_offsets(shnum);
    for (uint16_t i = 0; i < shnum; i++) {
        // Headers are stepped by the entry size the file gives, while the field offsets below are
        // those of the 32-bit layout.
        const size_t h = shoff + size_t(i) * shentsize;
        ElfSection s;
        name_offsets[i] = elf.u32(h);
        s.type = elf.u32(h + 4);
        s.flags = elf.u32(h + 8);
        offsets[i] = elf.u32(h + 16);
        s.size = elf.u32(h + 20);
        s.link = elf.u32(h + 24);
        s.info = elf.u32(h + 28);
        s.align = elf.u32(h + 32);
        // A NOBITS section has a size but no bytes in the file, so slicing it could fail or pick
        // up unrelated data.
        if (s.type != SHT_NOBITS) {
            s.bytes = elf.slice(offsets[i], s.size);
        }
        object.sections.push_back(std::move(s));
    }
    // Names wait for a second pass because the section name table may come after the sections that
    // use it, and its offset is known only once all headers are read.
    for (uint16_t i = 0; i < shnum; i++) {
        object.sections[i].name = elf.c_string(offsets.at(shstrndx) + name_offsets[i]);
    }

    object.relocs.resize(shnum);
    for (uint16_t i = 0; i < shnum; i++) {
        const ElfSection& s = object.sections[i];
        if (s.type == SHT_SYMTAB) {
            // For a symbol table, link is the index of the section holding its strings.
            const uint32_t strtab = offsets.at(s.link);
            for (size_t off = 0; off + 16 <= s.size; off += 16) {
                const size_t e = offsets[i] + off;
                ElfSymbol sym;
                sym.name = elf.c_string(strtab + elf.u32(e));
                sym.value = elf.u32(e + 4);
                sym.size = elf.u32(e + 8);
                // One byte holds both values: 0x12 gives type 2 (function) and binding 1 (global).
                sym.type = elf.u8(e + 12) & 0xF;
                sym.binding = elf.u8(e + 12) >> 4;
                sym.section = elf.u16(e + 14);
                object.symbols.push_back(std::move(sym));
            }
        } else if (s.type == SHT_REL) {
            for (size_t off = 0; off + 8 <= s.size; off += 8) {
                const size_t e = offsets[i] + off;
                const uint32_t info = elf.u32(e + 4);
                // The info field of a REL section names the section being patched, so entries are
                // filed under that index. The word 0x00000504 splits into symbol 5 and type 4.
                object.relocs.at(s.info).push_back(ElfRel{elf.u32(e), info >> 8, static_cast<uint8_t>(info & 0xFF)});
            }
        }
    }
    return object;
}

} // namespace n64tavric_test
