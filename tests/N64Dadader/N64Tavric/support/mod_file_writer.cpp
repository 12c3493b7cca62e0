/*
 * Turns a parsed ELF object into the mod's symbol records and its linked image, in passes over
 * shared state. Sections are placed first, which fills placed_, the map from object section to mod
 * section, address and image offset. Functions are then numbered, so that callbacks, replacements
 * and hooks can be looked up by name. Relocations come last: each one is patched into the image
 * and also recorded, with its target given relative to a section or as an index into the imports
 * or events.
 */
#include "mod_file_writer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "elf_object.h"

namespace n64tavric_test {
namespace {

// Rounds up by division, so the alignment must not be zero: 0x81000006 with alignment 4 gives
// 0x81000008.
uint32_t align_up(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Where an object section ended up: its index among the mod's sections, its linked address and the
// start of its bytes in the image.
struct Placed {
    uint32_t mod_index = 0;
    uint32_t address = 0;
    uint32_t image_offset = 0;
};

struct FunctionSymbol {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
    bool global = false;
};

class Writer {
public:
    Writer(const ElfObject& elf, const ModWriterOptions& options) : elf_(elf), options_(options) {}

    // Call it once, since it moves the result out. The order matters: functions need placed
    // sections, callbacks and game functions need the function index, and a relocation may point
    // to a section later in the object. Imports and events are added in option order because
    // resolve_external uses their option positions as indexes.
    ModFiles build() {
        place_sections();
        collect_functions();
        for (const std::string& dependency : options_.dependencies) {
            files_.symbols.dependencies.push_back(files_.symbols.add_string(dependency));
        }
        for (const auto& [name, dependency] : options_.imports) {
            files_.symbols.imports.push_back({files_.symbols.add_string(name), dependency});
        }
        for (const std::string& event : options_.events) {
            files_.symbols.events.push_back(files_.symbols.add_string(event));
        }
        add_callbacks();
        files_.symbols.replacements = game_functions(options_.replacements);
        files_.symbols.hooks = game_functions(options_.hooks);
        apply_relocations();
        return std::move(files_);
    }

private:
    void place_sections() {
        placed_.resize(elf_.sections.size());
        uint32_t address = options_.base_address;
        for (size_t i = 0; i < elf_.sections.size(); i++) {
            const ElfSection& s = elf_.sections[i];
            // Skips what takes no memory at run time, such as debug data, as well as special
            // section types and empty sections. Their placed_ entry stays empty, and a relocation
            // against a symbol in one throws later.
            if (!(s.flags & SHF_ALLOC) || (s.type != SHT_PROGBITS && s.type != SHT_NOBITS) || s.size == 0) {
                continue;
            }
            const uint32_t alignment = std::max<uint32_t>(s.align, 4);
            // Address and image offset advance separately, because zero fill takes addresses but
            // no image bytes. After a 0x100 byte zero-fill section the next address is at least
            // 0x100 higher, while the image has not grown.
            address = align_up(address, alignment);
            SymSection section;
            section.address = address;
            section.image_offset =
                static_cast<uint32_t>(align_up(static_cast<uint32_t>(files_.binary.size()), alignment));
            if (s.type == SHT_NOBITS) {
                section.bss_size = s.size;
            } else {
                section.size = s.size;
                // Pads the image with zeros up to the aligned offset before the bytes go in.
                files_.binary.resize(section.image_offset);
                files_.binary.insert(files_.binary.end(), s.bytes.begin(), s.bytes.end());
            }
            placed_[i] =
                Placed{static_cast<uint32_t>(files_.symbols.sections.size()), section.address, section.image_offset};
            files_.section_index[s.name] = placed_[i]->mod_index;
            files_.symbols.sections.push_back(std::move(section));
            address += s.size;
        }
    }

    // Numbers functions across all code sections, in section order and then by offset. The running
    // index must match the order in which the records are pushed, since exports and callbacks
    // refer to functions by it.
    void collect_functions() {
        uint32_t function_index = 0;
        for (size_t i = 0; i < elf_.sections.size(); i++) {
            const ElfSection& s = elf_.sections[i];
            if (!placed_[i] || !(s.flags & SHF_EXECINSTR)) {
                continue;
            }
            std::vector<FunctionSymbol> found;
            for (const ElfSymbol& sym : elf_.symbols) {
                const bool global = sym.binding == STB_GLOBAL || sym.binding == STB_WEAK;
                // Assembly labels without a .type directive have no type; they count as functions
                // when global or weak, while local ones are taken for plain labels.
                const bool named_code = sym.type == STT_FUNC || (sym.type == STT_NOTYPE && global);
                if (sym.section == i && named_code && !sym.name.empty()) {
                    found.push_back({sym.name, sym.value, sym.size, global});
                }
            }
            // The stable sort keeps symbol table order among names at one offset, and the first of
            // them survives. The dropped aliases get neither an export nor an index, so
            // function_named throws for them.
            std::stable_sort(found.begin(), found.end(),
                             [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.offset < b.offset; });
            // One function per address; a size missing from the symbol runs to the next one.
            found.erase(
                std::unique(found.begin(), found.end(),
                            [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.offset == b.offset; }),
                found.end());
            SymSection& section = files_.symbols.sections[placed_[i]->mod_index];
            for (size_t f = 0; f < found.size(); f++) {
                // With symbols at 0 and 0x20, both without a size, in a section of 0x48 bytes, the
                // sizes become 0x20 and 0x28.
                const uint32_t end = f + 1 < found.size() ? found[f + 1].offset : s.size;
                const uint32_t size = found[f].size != 0 ? found[f].size : end - found[f].offset;
                section.functions.push_back({found[f].offset, size});
                files_.function_index[found[f].name] = function_index;
                if (found[f].global) {
                    files_.symbols.exports.push_back({function_index, files_.symbols.add_string(found[f].name)});
                }
                function_index++;
            }
        }
    }

    uint32_t function_named(const std::string& name) const {
        const auto it = files_.function_index.find(name);
        if (it == files_.function_index.end()) {
            throw std::runtime_error("no function named " + name);
        }
        return it->second;
    }

    // Callbacks on the same event of the same dependency share one event record. Specs (0, "a"),
    // (1, "a"), (0, "a") give the event indexes 0, 1, 0.
    void add_callbacks() {
        for (const ModCallbackSpec& c : options_.callbacks) {
            uint32_t event_index = 0;
            const auto existing =
                std::find(callback_events_.begin(), callback_events_.end(), std::make_pair(c.dependency, c.event));
            if (existing == callback_events_.end()) {
                event_index = static_cast<uint32_t>(callback_events_.size());
                // Grows in step with dependency_events, so a position here is also the index of
                // the record there.
                callback_events_.emplace_back(c.dependency, c.event);
                files_.symbols.dependency_events.push_back({files_.symbols.add_string(c.event), c.dependency});
            } else {
                event_index = static_cast<uint32_t>(existing - callback_events_.begin());
            }
            files_.symbols.callbacks.push_back({event_index, function_named(c.function)});
        }
    }

    // Each function named here must be defined in the object, or function_named throws.
    std::vector<SymGameFunction> game_functions(const std::vector<ModGameFunctionSpec>& specs) const {
        std::vector<SymGameFunction> out;
        for (const ModGameFunctionSpec& g : specs) {
            out.push_back({function_named(g.function), g.section_rom, g.function_address, g.flags});
        }
        return out;
    }

    // The addend stored in place, by the REL rules of each type. A LO16 takes the upper half of
    // the HI16 that came before it for the same symbol.
    uint32_t addend(const ElfRel& rel, uint32_t word, std::map<uint32_t, uint32_t>& pending_hi,
                    const std::vector<ElfRel>& relocs, size_t index) const {
        switch (rel.type) {
        case R_MIPS_32: return word;
        // The jump field counts words, so it is shifted into bytes: a field of 0x10 is an addend
        // of 0x40.
        case R_MIPS_26: return (word & 0x03FFFFFF) << 2;
        case R_MIPS_HI16: {
            // The low half is signed and can borrow from the upper one, so the HI16 addend needs
            // its partner's value. An upper half of 1 with a low half of 0x8000 means 0x10000 -
            // 0x8000 = 0x8000. Several HI16 may share one later LO16.
            for (size_t k = index + 1; k < relocs.size(); k++) {
                if (relocs[k].type == R_MIPS_LO16 && relocs[k].symbol == rel.symbol) {
                    const uint32_t lo = read_be32(current_bytes_, relocs[k].offset) & 0xFFFF;
                    // The shift pushes the opcode half out. The entry stays after use, so further
                    // LO16 of this symbol can pair with the same HI16.
                    pending_hi[rel.symbol] = word << 16;
                    return (word << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(lo)));
                }
            }
            throw std::runtime_error("R_MIPS_HI16 without a following R_MIPS_LO16");
        }
        case R_MIPS_LO16: {
            const uint32_t lo = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
            const auto hi = pending_hi.find(rel.symbol);
            // A LO16 with no earlier HI16 for its symbol in this section is taken on its own, with
            // an upper half of zero.
            return (hi == pending_hi.end() ? 0 : hi->second) + lo;
        }
        default: throw std::runtime_error("unsupported relocation type " + std::to_string(rel.type));
        }
    }

    // Puts a value into the field its type owns and keeps the other bits of the instruction.
    static uint32_t apply(uint32_t type, uint32_t word, uint32_t value) {
        switch (type) {
        case R_MIPS_32: return value;
        // Drops the top four address bits, which a MIPS jump takes from its own location:
        // 0x81000040 is stored as 0x0400010.
        case R_MIPS_26: return (word & 0xFC000000) | ((value >> 2) & 0x03FFFFFF);
        // Adds 0x8000 to make up for the sign extension of the low half. For 0x81008010 the halves
        // are 0x8101 and 0x8010, and 0x81010000 - 0x7FF0 gives the address back.
        case R_MIPS_HI16: return (word & 0xFFFF0000) | (((value + 0x8000) >> 16) & 0xFFFF);
        default: return (word & 0xFFFF0000) | (value & 0xFFFF);
        }
    }

    // External targets keep a zero field; the loader and the translator use the record.
    static uint32_t clear(uint32_t type, uint32_t word) { return apply(type, word, 0); }

    void apply_relocations() {
        for (size_t i = 0; i < elf_.sections.size(); i++) {
            if (!placed_[i] || elf_.relocs[i].empty()) {
                continue;
            }
            const std::vector<ElfRel>& relocs = elf_.relocs[i];
            SymSection& section = files_.symbols.sections[placed_[i]->mod_index];
            // Addends are read from this unpatched copy while results go to files_.binary, so
            // patching one word cannot change an addend read later.
            current_bytes_ = elf_.sections[i].bytes;
            std::map<uint32_t, uint32_t> pending_hi; // upper half of the last HI16, per symbol
            for (size_t k = 0; k < relocs.size(); k++) {
                const ElfRel& rel = relocs[k];
                const uint32_t word = read_be32(current_bytes_, rel.offset);
                const uint32_t add = addend(rel, word, pending_hi, relocs, k);
                const ElfSymbol& sym = elf_.symbols.at(rel.symbol);
                SymReloc record{rel.offset, rel.type, 0, 0};
                uint32_t new_word = 0;
                if (sym.section != SHN_UNDEF) {
                    // The range check comes first because a symbol's section number can lie
                    // outside the object's section table.
                    if (sym.section >= placed_.size() || !placed_[sym.section]) {
                        throw std::runtime_error("relocation against a section that is not loaded: " + sym.name);
                    }
                    const Placed& target = *placed_[sym.section];
                    record.target = local_section_target(target.mod_index);
                    // In a relocatable object a symbol's value is its offset in its section. With
                    // value 0x20, addend 8 and a section placed at 0x81000100, the record holds
                    // 0x28 and a R_MIPS_32 word becomes 0x81000128. Unsigned wraparound makes
                    // negative addends work.
                    record.symbol_or_offset = sym.value + add;
                    new_word = apply(rel.type, word, target.address + record.symbol_or_offset);
                } else {
                    resolve_external(sym.name, add, record);
                    new_word = clear(rel.type, word);
                }
                write_be32(files_.binary, section.image_offset + rel.offset, new_word);
                section.relocs.push_back(record);
            }
        }
    }

    // The first match wins: imports, then events, then game symbols. An import or event record
    // holds an index, so the addend plays no part; a game symbol keeps it in its offset.
    void resolve_external(const std::string& name, uint32_t add, SymReloc& record) const {
        for (size_t i = 0; i < options_.imports.size(); i++) {
            if (options_.imports[i].first == name) {
                record.target = import_target;
                record.symbol_or_offset = static_cast<uint32_t>(i);
                return;
            }
        }
        for (size_t i = 0; i < options_.events.size(); i++) {
            if (options_.events[i] == name) {
                record.target = event_target;
                record.symbol_or_offset = static_cast<uint32_t>(i);
                return;
            }
        }
        const auto game = options_.game_symbols.find(name);
        if (game != options_.game_symbols.end()) {
            record.target = game->second.section_rom;
            record.symbol_or_offset = game->second.offset + add;
            return;
        }
        throw std::runtime_error("undefined symbol " + name + " is neither an import, an event nor a game symbol");
    }

    // Both references must outlive the writer.
    const ElfObject& elf_;
    const ModWriterOptions& options_;
    ModFiles files_;
    // Indexed by object section number; an empty entry means the section is not loaded.
    std::vector<std::optional<Placed>> placed_;
    std::vector<std::pair<uint32_t, std::string>> callback_events_;
    // Original bytes of the section being relocated, kept as a member so that addend can look
    // ahead to a LO16.
    std::vector<uint8_t> current_bytes_;
};

// A failed open leaves the stream in a failed state, so the check after the write covers it too.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

ModFiles build_mod_files(const std::filesystem::path& object, const ModWriterOptions& options) {
    // Needs to be a named local, since the writer keeps a reference to it.
    const ElfObject elf = read_elf_object(object);
    return Writer(elf, options).build();
}

// The folder must already exist; opening a file does not create it, and the write then throws.
void write_mod_files(const ModFiles& files, const std::filesystem::path& folder) {
    write_bytes(folder / "mod_syms.bin", files.symbols.serialize());
    write_bytes(folder / "mod_binary.bin", files.binary);
}

} // namespace n64tavric_test
