// The symbol file is read front to back. Before the records of a group are read, the whole group
// must fit in what is left of the file, so no count from the header ever sizes memory beyond what
// the file itself can describe.
//
// Read with its code image, the file is also held to what the image can use: a function costs
// some 160 bytes once read (its record, its words' heap block and its entry in the map by
// address), so a small image with millions of (overlapping) function records would take
// gigabytes. No group of records (the functions and relocations of all sections together, summed
// before the first section is read, then each later group before it is read) may outnumber the
// image's instruction words, which every one of them refers to or serves. Functions are held
// tighter, as they cost the most: each takes at least two words (a jump back and its delay slot),
// and each export names a function of its own. Functions may share words (aliases: two names over
// one function; an entry inside another function), and each holds its own copy of them, which the
// translator translates once per function: the words of the functions that lie inside the image,
// summed over their records before the first section is read, may not exceed twice its words.
// (Counting each word once would bound nothing: every function could hold the whole image.) The
// function list is sized once, from the count summed then. The names copied out of the string
// data may not take more than twice its size plus 64 KiB (names may be shared, but a million
// records naming the whole string data would copy it a million times).
//
// A section's relocation records come out sorted by address: the translator walks them with a
// cursor that only moves forward, while the GNU assembler writes each %hi record just before its
// %lo, after a record that lies between them. The translator and the loader apply one record per
// word, so a word with two records is refused, here, where every reader of the file sees it (the
// loader and the translator's tools alike). A jump relocation into a section of the mod must land
// inside that section's bytes: the translator calls the function at the jump's own target, found
// in the section the record names, so a record pointing elsewhere would be silently passed over;
// for the same reason a jump relocation into a section of the mod must name the very target its
// instruction jumps to, and every data or jump relocation must be for a whole word of its own
// section (the loader moves a data word in place, and the translator meets a jump record only at
// an instruction of the section).

#include "n64tavric/mod_symbols.h"
#include "mips_relocations.h"
#include "mod_file_refusal.h"
#include "n64tavric/mod_code.h"
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace N64Tavric {
namespace {

constexpr size_t header_size = 52;
constexpr size_t section_record_size = 28;
constexpr size_t function_record_size = 8;
constexpr size_t reloc_record_size = 16;
constexpr size_t dependency_record_size = 12;
constexpr size_t import_record_size = 12;
constexpr size_t dependency_event_record_size = 12;
constexpr size_t replacement_record_size = 16;
constexpr size_t export_record_size = 12;
constexpr size_t callback_record_size = 8;
constexpr size_t event_record_size = 8;
constexpr size_t hook_record_size = 16;

constexpr uint32_t target_event = 0xFFFFFFFD;
constexpr uint32_t target_import = 0xFFFFFFFE;
constexpr uint32_t target_local_bit = 0x80000000;
// Section indexes must stay below the reserved target-section numbers.
constexpr uint64_t max_sections = EVENT_SECTION - 1;

constexpr uint8_t reloc_mips_32 = 2;

constexpr uint32_t flag_fixed_address = 1;
constexpr uint32_t flag_globally_loaded = 2;

// Functions may hold this many times the image's words in all.
constexpr uint64_t function_words_per_image_word = 2;

uint32_t load_u32(std::span<const uint8_t> bytes, size_t offset) {
    return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) | (uint32_t(bytes[offset + 2]) << 16) |
           (uint32_t(bytes[offset + 3]) << 24);
}

// An instruction word of the code image, which holds them as the console does (big-endian).
uint32_t load_instruction(std::span<const uint8_t> image, size_t offset) {
    return (uint32_t(image[offset]) << 24) | (uint32_t(image[offset + 1]) << 16) | (uint32_t(image[offset + 2]) << 8) |
           uint32_t(image[offset + 3]);
}

// Whether a relocation at `address` is for a whole word of `section`.
bool relocates_a_word_of(const CodeSection& section, uint32_t address) {
    const uint32_t offset = address - section.address;
    return offset % 4 == 0 && uint64_t(offset) + 4 <= section.size;
}

struct Header {
    uint32_t num_sections;
    uint32_t num_dependencies;
    uint32_t num_imports;
    uint32_t num_dependency_events;
    uint32_t num_replacements;
    uint32_t num_exports;
    uint32_t num_callbacks;
    uint32_t num_events;
    uint32_t num_hooks;
    uint32_t string_data_size;
};

// The names copied out of the string data may take twice its size and this much more.
constexpr uint64_t shared_name_allowance = 64 * 1024;

class BodyReader {
public:
    // `image_words` bounds every group of records; UINT64_MAX reads the file without its image.
    // The line that refuses the file goes to `reason` as well, when given.
    BodyReader(std::span<const uint8_t> file, const SectionIndexByRom& sections_by_rom, CodeContext& context,
               std::vector<uint32_t>& word_counts, uint64_t image_words, std::string* reason)
        : file_(file), sections_by_rom_(sections_by_rom), ctx_(context), word_counts_(word_counts),
          image_words_(image_words), reason_(reason) {}

    bool read() {
        if (file_.size() < header_size) {
            return false;
        }
        h_ = Header{field(12), field(16), field(20), field(24), field(28),
                    field(32), field(36), field(40), field(44), field(48)};
        if (h_.string_data_size % 4 != 0) {
            print("String data size of {} is not a multiple of 4", h_.string_data_size);
            return false;
        }
        if (!fits(h_.string_data_size, 1)) {
            return false;
        }
        strings_ = file_.subspan(header_size, h_.string_data_size);
        pos_ = header_size + h_.string_data_size;
        name_bytes_left_ = 2 * uint64_t(h_.string_data_size) + shared_name_allowance;

        return read_sections() && read_dependencies() && read_imports() && read_dependency_events() &&
               read_replacements() && read_exports() && read_callbacks() && read_events() && read_hooks() &&
               pos_ == file_.size();
    }

private:
    // Why the file is refused: one line on standard output, and the caller's reason.
    template <typename... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) const {
        detail::refuse_mod_files(fmt::format(format, std::forward<Args>(args)...), reason_);
    }

    uint32_t field(size_t offset) const { return load_u32(file_, offset); }
    uint32_t next() {
        const uint32_t value = field(pos_);
        pos_ += 4;
        return value;
    }
    // Counted in 64 bits: a count is at most 2^32 - 1 and a record at most 28 bytes.
    bool fits(uint64_t count, uint64_t record_size) const {
        return uint64_t(pos_) + count * record_size <= file_.size();
    }

    // Whether `count` records of a group stay within the image's instruction words.
    bool within_image(std::string_view group, uint64_t count) const {
        if (count > image_words_) {
            print("Symbol file has {} {}, more than the {} instruction words of its binary", count, group,
                  image_words_);
            return false;
        }
        return true;
    }

    // The functions and relocations of all sections against the image, summed over the section
    // records before any section is read; so are the words the functions hold. A section whose
    // records do not fit in the file ends the sums: the read refuses the file there with its own
    // message.
    bool section_records_fit_image() {
        uint64_t relocs = 0;
        uint64_t function_words = 0;
        uint64_t pos = pos_;
        for (uint32_t i = 0; i < h_.num_sections && pos + section_record_size <= file_.size(); i++) {
            const uint32_t num_funcs = field(pos + 20);
            const uint32_t num_relocs = field(pos + 24);
            const uint64_t functions_at = pos + section_record_size;
            const uint32_t section_offset = field(pos + 4);
            pos = functions_at + uint64_t(num_funcs) * function_record_size + uint64_t(num_relocs) * reloc_record_size;
            if (pos > file_.size()) {
                break;
            }
            for (uint64_t j = 0; j < num_funcs && image_words_ != UINT64_MAX; j++) {
                function_words += words_inside_image(section_offset, functions_at + j * function_record_size);
            }
            total_functions_ += num_funcs;
            relocs += num_relocs;
        }
        return functions_within_image(total_functions_) && function_words_within_image(function_words) &&
               within_image("relocations", relocs);
    }

    // The words of the function record at `record`, or none for a function that ends past the
    // image: that one is refused with code_outside_image once the whole file is read, before any
    // words are taken.
    uint64_t words_inside_image(uint32_t section_offset, uint64_t record) const {
        const uint64_t words = field(record + 4) / 4;
        const uint64_t start = uint64_t(section_offset) + field(record);
        return start + 4 * words <= 4 * image_words_ ? words : 0;
    }

    // Each function holds its own words, shared with another function or not.
    bool function_words_within_image(uint64_t words) const {
        if (image_words_ != UINT64_MAX && words > function_words_per_image_word * image_words_) {
            print("Symbol file's functions hold {} instruction words, more than twice the {} of its binary", words,
                  image_words_);
            return false;
        }
        return true;
    }

    // A function holds at least a jump back and its delay slot: two of the image's words (the
    // last one may end at the image's end with its slot outside, so half the words rounded up).
    bool functions_within_image(uint64_t count) const {
        if (image_words_ != UINT64_MAX && count > (image_words_ + 1) / 2) {
            print("Symbol file has {} functions, more than one per two of the {} instruction words of its binary",
                  count, image_words_);
            return false;
        }
        return true;
    }

    // Each export names a function of its own.
    bool within_functions(std::string_view group, uint64_t count) const {
        if (image_words_ != UINT64_MAX && count > ctx_.functions.size()) {
            print("Symbol file has {} {}, more than its {} functions", count, group, ctx_.functions.size());
            return false;
        }
        return true;
    }

    // The whole group of records must fit in the file, and stay within the image, before any of
    // them is read.
    bool group_fits(std::string_view group, uint32_t count, size_t record_size) const {
        if (!fits(count, record_size)) {
            print("Failed to read {} (count: {})", group, count);
            return false;
        }
        return within_image(group, count);
    }

    // Replacement and hook records have the same four fields.
    template <typename Record>
    bool read_game_function_records(std::string_view group, uint32_t count, std::vector<Record>& out) {
        if (!group_fits(group, count, replacement_record_size)) {
            return false;
        }
        out.reserve(count);
        for (size_t i = 0; i < count; i++) {
            Record r;
            r.function_index = next();
            r.game_section_vrom = next();
            r.game_function_address = next();
            r.flags = next();
            out.push_back(r);
        }
        return true;
    }

    // Copies a name out of the string data; refuses one that runs past its end, or past what the
    // names may take in all.
    bool read_name(std::string_view what, size_t index, uint32_t start, uint32_t size, std::string& out) {
        if (uint64_t(start) + size > h_.string_data_size) {
            print("{} {} has a name start of {} and size of {}, which extend beyond the string data's total size of {}",
                  what, index, start, size, h_.string_data_size);
            return false;
        }
        if (size > name_bytes_left_) {
            print("{} {} has a name of {} bytes, past the {} bytes the names of a string data of {} bytes may take",
                  what, index, size, 2 * uint64_t(h_.string_data_size) + shared_name_allowance, h_.string_data_size);
            return false;
        }
        name_bytes_left_ -= size;
        out.assign(reinterpret_cast<const char*>(strings_.data()) + start, size);
        return true;
    }

    bool read_sections() {
        // A section needs at least its record, so the count is bounded before the list is sized.
        if (!fits(h_.num_sections, section_record_size)) {
            return false;
        }
        if (h_.num_sections > max_sections) {
            print("Symbol file has {} sections, but at most {} are supported", h_.num_sections, max_sections);
            return false;
        }
        if (!section_records_fit_image()) {
            return false;
        }
        // Sized once: growing by doubling would hold the old records and twice as many new ones.
        ctx_.functions.reserve(ctx_.functions.size() + total_functions_);
        ctx_.functions_at_address.reserve(ctx_.functions_at_address.size() + total_functions_);
        word_counts_.reserve(total_functions_);
        ctx_.sections.resize(h_.num_sections);
        for (size_t i = 0; i < h_.num_sections; i++) {
            if (!read_section(i)) {
                return false;
            }
        }
        // Every section's size is known only now: a relocation may name a later section.
        for (size_t i = 0; i < h_.num_sections; i++) {
            if (!local_jumps_inside_their_sections(i)) {
                return false;
            }
        }
        return true;
    }

    // The records of a section come sorted by address.
    bool one_record_per_word(size_t section_index) const {
        const CodeSection& section = ctx_.sections[section_index];
        for (size_t k = 1; k < section.relocs.size(); k++) {
            if (section.relocs[k].address == section.relocs[k - 1].address) {
                print("two relocation records for the word at offset 0x{:X} of section {}",
                      section.relocs[k].address - section.address, section_index);
                return false;
            }
        }
        return true;
    }

    bool local_jumps_inside_their_sections(size_t section_index) const {
        const CodeSection& section = ctx_.sections[section_index];
        for (const CodeReloc& reloc : section.relocs) {
            if (reloc.external_target || reloc.type != detail::reloc_mips_26) {
                continue;
            }
            const CodeSection& target = ctx_.sections[reloc.target_section];
            if (reloc.target_offset >= target.size) {
                print("the jump relocation for the word at offset 0x{:X} of section {} targets offset 0x{:X} of "
                      "section {}, outside its {} bytes",
                      reloc.address - section.address, section_index, reloc.target_offset, reloc.target_section,
                      target.size);
                return false;
            }
        }
        return true;
    }

    bool read_section(size_t i) {
        if (!fits(1, section_record_size)) {
            return false;
        }
        CodeSection& section = ctx_.sections[i];
        const uint32_t flags = next();
        section.image_offset = next();
        section.address = next();
        section.size = next();
        section.bss_size = next();
        const uint32_t num_funcs = next();
        const uint32_t num_relocs = next();
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = flags & flag_fixed_address;

        const bool fixed = flags & flag_fixed_address;
        const bool global = flags & flag_globally_loaded;
        if (fixed && !global) {
            print("Fixed address sections that aren't globally loaded aren't currently supported");
            return false;
        }
        if (global && !fixed) {
            print("A globally loaded section must have a fixed address");
            return false;
        }
        if (!fits(num_funcs, function_record_size)) {
            print("Failed to read funcs (count: {})", num_funcs);
            return false;
        }
        if (uint64_t(pos_) + uint64_t(num_funcs) * function_record_size + uint64_t(num_relocs) * reloc_record_size >
            file_.size()) {
            print("Failed to read relocs (count: {})", num_relocs);
            return false;
        }
        for (size_t j = 0; j < num_funcs; j++) {
            if (!read_function(i, j)) {
                return false;
            }
        }
        section.relocs.reserve(num_relocs);
        for (size_t k = 0; k < num_relocs; k++) {
            if (!read_reloc(i, k)) {
                return false;
            }
        }
        std::stable_sort(section.relocs.begin(), section.relocs.end(),
                         [](const CodeReloc& a, const CodeReloc& b) { return a.address < b.address; });
        return one_record_per_word(i) && relocated_words_inside_section(i);
    }

    // A data word the loader moves, and a jump the translator resolves, are whole words of the
    // record's own section.
    bool relocated_words_inside_section(size_t section_index) const {
        const CodeSection& section = ctx_.sections[section_index];
        for (const CodeReloc& reloc : section.relocs) {
            const bool data = reloc.type == reloc_mips_32 && !reloc.external_target;
            if ((!data && reloc.type != detail::reloc_mips_26) || relocates_a_word_of(section, reloc.address)) {
                continue;
            }
            print("the {} relocation for offset 0x{:X} of section {} names no word of the section's {} bytes",
                  data ? "data" : "jump", reloc.address - section.address, section_index, section.size);
            return false;
        }
        return true;
    }

    bool read_function(size_t section_index, size_t j) {
        const CodeSection& section = ctx_.sections[section_index];
        const uint32_t offset = next();
        const uint32_t size = next();
        const uint64_t image_offset = uint64_t(section.image_offset) + offset;
        if (image_offset % 4 != 0) {
            print("Function {} in section {} file offset is not a multiple of 4", j, section_index);
            return false;
        }
        if (size % 4 != 0) {
            print("Function {} in section {} size is not a multiple of 4", j, section_index);
            return false;
        }
        // A 32-bit offset that wrapped would point at unrelated bytes of the image.
        if (image_offset > UINT32_MAX) {
            print("Function {} in section {} file offset does not fit in 32 bits", j, section_index);
            return false;
        }
        CodeFunction function;
        function.address = section.address + offset;
        function.image_offset = static_cast<uint32_t>(image_offset);
        function.section_index = static_cast<uint16_t>(section_index);
        ctx_.functions_at_address[function.address].push_back(ctx_.functions.size());
        ctx_.functions.push_back(std::move(function));
        word_counts_.push_back(size / 4);
        return true;
    }

    bool read_reloc(size_t section_index, size_t k) {
        CodeSection& section = ctx_.sections[section_index];
        const uint32_t offset = next();
        const uint32_t type = next();
        const uint32_t third = next();
        const uint32_t target = next();
        CodeReloc reloc;
        reloc.address = section.address + offset;
        reloc.type = static_cast<uint8_t>(type);
        if (target == target_event || target == target_import) {
            reloc.target_section = target == target_event ? EVENT_SECTION : IMPORT_SECTION;
            reloc.symbol_index = third;
            reloc.target_offset = 0;
            reloc.external_target = true;
        } else if (target & target_local_bit) {
            const uint32_t local = target & 0xFFFF;
            if (local >= h_.num_sections) {
                print("Reloc {} in section {} references local section {}, but only {} exist", k, section_index, local,
                      h_.num_sections);
                return false;
            }
            reloc.target_section = static_cast<uint16_t>(local);
            reloc.target_offset = third;
            reloc.external_target = false;
        } else {
            const auto found = sections_by_rom_.find(target);
            if (found == sections_by_rom_.end()) {
                print(
                    "Reloc {} in section {} has a target section vrom ({:08X}) that doesn't match any original section",
                    k, section_index, target);
                return false;
            }
            reloc.target_section = found->second;
            reloc.target_offset = third;
            reloc.external_target = true;
        }
        section.relocs.push_back(reloc);
        return true;
    }

    bool read_dependencies() {
        if (!group_fits("dependencies", h_.num_dependencies, dependency_record_size)) {
            return false;
        }
        for (size_t i = 0; i < h_.num_dependencies; i++) {
            next(); // not read
            const uint32_t start = next();
            const uint32_t size = next();
            std::string mod_id;
            if (!read_name("Dependency", i, start, size, mod_id)) {
                return false;
            }
            // Later records count dependencies by file position; a merged repeat would shift them.
            if (!ctx_.register_dependency(mod_id)) {
                print("Dependency {} repeats the mod id {} of an earlier dependency", i, mod_id);
                return false;
            }
        }
        return true;
    }

    bool read_imports() {
        if (!group_fits("imports", h_.num_imports, import_record_size)) {
            return false;
        }
        ctx_.imports.reserve(h_.num_imports);
        for (size_t i = 0; i < h_.num_imports; i++) {
            const uint32_t start = next();
            const uint32_t size = next();
            const uint32_t dependency = next();
            std::string name;
            if (!read_name("Import", i, start, size, name)) {
                return false;
            }
            if (dependency >= h_.num_dependencies) {
                print("Import {} belongs to dependency {}, but only {} dependencies were specified", i, dependency,
                      h_.num_dependencies);
                return false;
            }
            ctx_.register_import(std::move(name), dependency);
        }
        return true;
    }

    bool read_dependency_events() {
        if (!group_fits("dependency events", h_.num_dependency_events, dependency_event_record_size)) {
            return false;
        }
        for (size_t i = 0; i < h_.num_dependency_events; i++) {
            const uint32_t start = next();
            const uint32_t size = next();
            const uint32_t dependency = next();
            std::string name;
            if (!read_name("Dependency event", i, start, size, name)) {
                return false;
            }
            // Callbacks count dependency events by file position: a skipped or merged record
            // would make them name the wrong event.
            const size_t before = ctx_.dependency_events.size();
            uint64_t index = 0;
            if (!ctx_.register_dependency_event(name, dependency, index)) {
                print("Dependency event {} belongs to dependency {}, but only {} dependencies were specified", i,
                      dependency, h_.num_dependencies);
                return false;
            }
            if (ctx_.dependency_events.size() == before) {
                print("Dependency event {} repeats the event {} of dependency {}", i, name, dependency);
                return false;
            }
        }
        return true;
    }

    bool read_replacements() {
        return read_game_function_records("replacements", h_.num_replacements, ctx_.replacements);
    }

    bool read_exports() {
        if (!group_fits("exports", h_.num_exports, export_record_size) ||
            !within_functions("exports", h_.num_exports)) {
            return false;
        }
        ctx_.exports.reserve(h_.num_exports);
        for (size_t k = 0; k < h_.num_exports; k++) {
            const uint32_t function_index = next();
            const uint32_t start = next();
            const uint32_t size = next();
            if (function_index >= ctx_.functions.size()) {
                print("Export {} has a function index of {}, but the symbol file only has {} functions", k,
                      function_index, ctx_.functions.size());
                return false;
            }
            std::string name;
            if (!read_name("Export", k, start, size, name)) {
                return false;
            }
            CodeFunction& function = ctx_.functions[function_index];
            if (!function.name.empty()) {
                print("Function {} is exported twice ({} and {})", function_index, function.name, name);
                return false;
            }
            ctx_.exports.push_back(function_index);
            function.name = std::move(name);
        }
        return true;
    }

    bool read_callbacks() {
        if (!group_fits("callbacks", h_.num_callbacks, callback_record_size)) {
            return false;
        }
        ctx_.callbacks.reserve(h_.num_callbacks);
        for (size_t k = 0; k < h_.num_callbacks; k++) {
            const uint32_t event_index = next();
            const uint32_t function_index = next();
            if (event_index >= h_.num_dependency_events) {
                print("Callback {} is connected to dependency event {}, but only {} dependency events were specified",
                      k, event_index, h_.num_dependency_events);
                return false;
            }
            if (function_index >= ctx_.functions.size()) {
                print("Callback {} uses function {}, but only {} functions were specified", k, function_index,
                      ctx_.functions.size());
                return false;
            }
            ctx_.register_callback(event_index, function_index);
        }
        return true;
    }

    bool read_events() {
        if (!group_fits("events", h_.num_events, event_record_size)) {
            return false;
        }
        ctx_.events.reserve(h_.num_events);
        for (size_t i = 0; i < h_.num_events; i++) {
            const uint32_t start = next();
            const uint32_t size = next();
            std::string name;
            if (!read_name("Event", i, start, size, name)) {
                return false;
            }
            ctx_.register_event(std::move(name));
        }
        return true;
    }

    bool read_hooks() {
        static_assert(hook_record_size == replacement_record_size);
        return read_game_function_records("hooks", h_.num_hooks, ctx_.hooks);
    }

    std::span<const uint8_t> file_;
    const SectionIndexByRom& sections_by_rom_;
    CodeContext& ctx_;
    std::vector<uint32_t>& word_counts_;
    uint64_t image_words_;
    std::string* reason_;
    uint64_t total_functions_ = 0; // in the sections whose records fit in the file
    Header h_{};
    std::span<const uint8_t> strings_;
    size_t pos_ = 0;
    uint64_t name_bytes_left_ = 0;
};

bool read_body(std::span<const uint8_t> symbol_file, const SectionIndexByRom& sections_by_rom, CodeContext& context,
               std::vector<uint32_t>& word_counts, uint64_t image_words, std::string* reason = nullptr) {
    return BodyReader(symbol_file, sections_by_rom, context, word_counts, image_words, reason).read();
}

// The translator calls the function its jump instruction names, looked up in the section the
// record names: a record naming another target would be passed over. Every section lies inside
// the image and every jump record on a word of its section by now.
bool local_jumps_match_their_instructions(const CodeContext& context, std::span<const uint8_t> image,
                                          std::string* reason) {
    for (size_t i = 0; i < context.sections.size(); i++) {
        const CodeSection& section = context.sections[i];
        for (const CodeReloc& reloc : section.relocs) {
            if (reloc.external_target || reloc.type != detail::reloc_mips_26) {
                continue;
            }
            const uint32_t offset = reloc.address - section.address;
            const uint32_t word = load_instruction(image, size_t(section.image_offset) + offset);
            const uint32_t jumps_to = ((reloc.address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            const uint32_t named = context.sections[reloc.target_section].address + reloc.target_offset;
            if (jumps_to != named) {
                detail::refuse_mod_files(
                    fmt::format("the jump relocation for the word at offset 0x{:X} of section {} names 0x{:08X} "
                                "(offset 0x{:X} of section {}), but its instruction jumps to 0x{:08X}",
                                offset, i, named, reloc.target_offset, reloc.target_section, jumps_to),
                    reason);
                return false;
            }
        }
    }
    return true;
}

} // namespace

void detail::refuse_mod_files(std::string line, std::string* reason) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "translator", "{}", line);
    if (reason != nullptr) {
        *reason = std::move(line);
    }
}

bool parse_mod_symbols_body(std::span<const uint8_t> symbol_file, const SectionIndexByRom& sections_by_rom,
                            CodeContext& context, std::vector<uint32_t>* word_counts) {
    std::vector<uint32_t> counts;
    const size_t first_function = context.functions.size();
    if (!read_body(symbol_file, sections_by_rom, context, counts, UINT64_MAX)) {
        return false;
    }
    if (word_counts != nullptr) {
        *word_counts = std::move(counts);
        return true;
    }
    for (size_t i = 0; i < counts.size(); i++) {
        context.functions[first_function + i].words.assign(counts[i], 0);
    }
    return true;
}

ModSymbolsResult parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                                   const SectionIndexByRom& sections_by_rom, CodeContext& context,
                                   uint64_t max_image_words, std::string* reason) {
    context = CodeContext{};
    if (reason != nullptr) {
        reason->clear();
    }
    if (symbol_file.size() < 12 || std::memcmp(symbol_file.data(), mod_symbols_magic, sizeof(mod_symbols_magic)) != 0) {
        return ModSymbolsResult::bad_magic;
    }
    if (load_u32(symbol_file, 8) != mod_symbols_version) {
        return ModSymbolsResult::bad_version;
    }
    if (code_image.size() / 4 > max_image_words ||
        (code_image.size() / 4 == max_image_words && code_image.size() % 4 != 0)) {
        detail::refuse_mod_files(code_file_size_refusal(max_image_words), reason);
        return ModSymbolsResult::code_too_large;
    }
    std::vector<uint32_t> word_counts;
    if (!read_body(symbol_file, sections_by_rom, context, word_counts, code_image.size() / 4, reason)) {
        context = CodeContext{};
        return ModSymbolsResult::bad_body;
    }
    // Every section and function is checked against the image before any words are allocated.
    for (size_t i = 0; i < context.sections.size(); i++) {
        const CodeSection& section = context.sections[i];
        const uint64_t end = uint64_t(section.image_offset) + section.size;
        if (end > code_image.size()) {
            detail::refuse_mod_files(
                fmt::format("Section {} takes bytes 0x{:X} to 0x{:X} of the binary, past its {} bytes", i,
                            section.image_offset, end, code_image.size()),
                reason);
            context = CodeContext{};
            return ModSymbolsResult::code_outside_image;
        }
    }
    for (size_t i = 0; i < context.functions.size(); i++) {
        const CodeFunction& function = context.functions[i];
        const uint64_t end = uint64_t(function.image_offset) + uint64_t(word_counts[i]) * 4;
        if (end > code_image.size()) {
            detail::refuse_mod_files(
                fmt::format("Function {} of section {} takes bytes 0x{:X} to 0x{:X} of the binary, "
                            "past its {} bytes",
                            i, function.section_index, function.image_offset, end, code_image.size()),
                reason);
            context = CodeContext{};
            return ModSymbolsResult::code_outside_image;
        }
    }
    if (!local_jumps_match_their_instructions(context, code_image, reason)) {
        context = CodeContext{};
        return ModSymbolsResult::bad_body;
    }
    for (size_t i = 0; i < context.functions.size(); i++) {
        CodeFunction& function = context.functions[i];
        function.words.resize(word_counts[i]);
        for (size_t w = 0; w < function.words.size(); w++) {
            function.words[w] = load_u32(code_image, function.image_offset + 4 * w);
        }
    }
    return ModSymbolsResult::ok;
}

} // namespace N64Tavric
