/*
 * Builds the byte image of a mod symbol file from records held in memory. Names go into the string
 * data first, and the start and size handed back are stored in the records. Serialising then
 * writes the magic, version and counts, the string data, and the record lists in a fixed order,
 * with integers in little-endian form. Nothing is checked on the way, so a record may point
 * anywhere.
 */
#include "mod_symbol_file.h"

namespace n64tavric_test {
namespace {

class Out {
public:
    void u32(uint32_t value) {
        for (int i = 0; i < 4; i++) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void name(SymName n) {
        u32(n.start);
        u32(n.size);
    }
    std::vector<uint8_t> bytes;
};

} // namespace

// The start is the string data's length before the text is appended, and no terminator is added:
// "entry" as the first name gives start 0, size 5.
SymName ModSymbolFile::add_string(std::string_view text) {
    const SymName name{static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(text.size())};
    strings.insert(strings.end(), text.begin(), text.end());
    return name;
}

std::vector<uint8_t> ModSymbolFile::serialize() const {
    std::vector<uint8_t> string_data = strings;
    // Padding works on a copy and counts in the size written to the header: 5 bytes become 8.
    while (pad_strings && string_data.size() % 4 != 0) {
        string_data.push_back(0);
    }
    Out out;
    for (char c : std::string_view("N64TSYMS")) {
        out.bytes.push_back(static_cast<uint8_t>(c));
    }
    out.u32(version);
    // This order fixes the header offsets: after 8 magic and 4 version bytes, sections stand at 12
    // and the string size at 48.
    for (size_t count :
         {sections.size(), dependencies.size(), imports.size(), dependency_events.size(), replacements.size(),
          exports.size(), callbacks.size(), events.size(), hooks.size(), string_data.size()}) {
        out.u32(static_cast<uint32_t>(count));
    }
    out.bytes.insert(out.bytes.end(), string_data.begin(), string_data.end());
    for (const SymSection& s : sections) {
        for (uint32_t v : {s.flags, s.image_offset, s.address, s.size, s.bss_size,
                           static_cast<uint32_t>(s.functions.size()), static_cast<uint32_t>(s.relocs.size())}) {
            out.u32(v);
        }
        for (const SymFunction& f : s.functions) {
            out.u32(f.offset);
            out.u32(f.size);
        }
        for (const SymReloc& r : s.relocs) {
            for (uint32_t v : {r.offset, r.type, r.symbol_or_offset, r.target}) {
                out.u32(v);
            }
        }
    }
    for (const SymName& d : dependencies) {
        out.u32(0);
        out.name(d);
    }
    for (const auto* list : {&imports, &dependency_events}) {
        for (const SymNamed& n : *list) {
            out.name(n.name);
            out.u32(n.dependency);
        }
    }
    auto game_functions = [&](const std::vector<SymGameFunction>& list) {
        for (const SymGameFunction& g : list) {
            for (uint32_t v : {g.function_index, g.section_rom, g.function_address, g.flags}) {
                out.u32(v);
            }
        }
    };
    game_functions(replacements);
    for (const SymExport& e : exports) {
        out.u32(e.function_index);
        out.name(e.name);
    }
    for (const SymCallback& c : callbacks) {
        out.u32(c.dependency_event);
        out.u32(c.function_index);
    }
    for (const SymName& e : events) {
        out.name(e);
    }
    game_functions(hooks);
    return out.bytes;
}

// Overwrites four existing bytes; at() throws std::out_of_range past the end instead of growing
// the vector.
void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace n64tavric_test
