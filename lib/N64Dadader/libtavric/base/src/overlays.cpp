/*
 * Keeps the section tables of the game and its patches and maps console addresses to host
 * functions. Registration stores the tables and names in the context in use; init_overlays then
 * sorts the game's sections, maps the patch functions and empties earlier mappings, and
 * load_overlays maps game functions as their sections arrive in memory. Translated code looks
 * addresses up through get_function, which walks a global page directory and turns to the context
 * only when that walk finds nothing. Section lookups take a position in the sorted table, whereas
 * loaded addresses are stored by a section's own index, so the two numbers must not be mixed up.
 */
#include "tavric/overlays.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/context_slot.h"
#include "platform/log.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"

namespace tavric::overlays {

namespace {

// The segment runs from 0x80000000 to 0x9FFFFFFF. Pages of 1 << 14 bytes hold 16,384 / 4 = 4,096
// word slots, and 0x20000000 >> 14 gives 32,768 directory entries.
constexpr uint32_t segment_start = 0x80000000u;
constexpr uint32_t segment_size = 0x20000000u;
constexpr unsigned page_shift = 14;
constexpr uint32_t page_mask = (1u << page_shift) - 1;
constexpr uint32_t page_slots = (1u << page_shift) / 4;
constexpr uint32_t page_count = segment_size >> page_shift;

// The page directory of the function table in use (OverlayContext::func_map), over the cached segment: one
// pointer per 16 KB of console addresses, null where no function is mapped. Constant-initialised
// and zero, so get_function reads it with no guard and no call, before any registration too; the
// directory's memory pages that no function reaches are never touched.
constinit GameFunction** function_directory[page_count] = {};

// Console address to host function for every address mapped so far, the last mapping winning.
// Word-aligned addresses of the cached segment sit in pages of 4,096 slots, each made when the
// first function is mapped into it and found through `function_directory`, so a lookup is two
// loads; any other address goes to a map. Only the table of the context in use is attached to the
// directory: putting another context in use detaches this one (its pages stay its own) and
// attaching it again brings its pages back.
class FunctionTable {
public:
    // Copying is ruled out because the directory holds raw pointers to the pages this table owns.
    FunctionTable() = default;
    FunctionTable(const FunctionTable&) = delete;
    FunctionTable& operator=(const FunctionTable&) = delete;
    ~FunctionTable() { clear(); }

    // Null where nothing is mapped.
    GameFunction* find(uint32_t address) const {
        // The unsigned subtraction folds both bounds into one comparison: an address below the
        // segment wraps to a large offset and fails it. For 0x80004008 the offset is 0x4008, which
        // gives page 1 and, from the remaining 8 bytes, slot 2. The walk uses the shared directory
        // without looking at attached_, so find and set are meant for the attached table only.
        const uint32_t offset = address - segment_start;
        if (offset < segment_size && (offset & 3) == 0) {
            GameFunction* const* page = function_directory[offset >> page_shift];
            return page != nullptr ? page[(offset & page_mask) >> 2] : nullptr;
        }
        return find_other(address);
    }

    // Mapping null makes an address read as unmapped again, since find returns null for both.
    void set(uint32_t address, GameFunction* function) {
        const uint32_t offset = address - segment_start;
        if (offset >= segment_size || (offset & 3) != 0) {
            others_[address] = function;
            return;
        }
        // Taken by reference, so that storing the new page below also publishes it in the
        // directory.
        GameFunction**& page = function_directory[offset >> page_shift];
        if (page == nullptr) {
            // make_unique zeroes the slots, so the rest of a new page reads as unmapped. The
            // vector may move its unique_ptrs as it grows, but the page arrays stay where they are
            // and the directory's pointers remain valid.
            pages_.push_back(std::make_unique<GameFunction*[]>(page_slots));
            page = pages_.back().get();
            page_indices_.push_back(offset >> page_shift);
        }
        page[(offset & page_mask) >> 2] = function;
    }

    void clear() {
        // Directory entries must be nulled before the pages are freed, or lookups would follow
        // dangling pointers. A detached table skips this, because those entries may now belong to
        // another table. detach() drops the flag, which is set again because an emptied table in
        // use stays in use.
        if (attached_) {
            detach();
            attached_ = true;
        }
        page_indices_.clear();
        pages_.clear();
        others_.clear();
    }

    // Takes this table's pages out of the directory, keeping them.
    void detach() {
        // Only the entries this table filled are reset, so the cost follows the number of pages
        // made and not the size of the directory.
        for (uint32_t index : page_indices_) {
            function_directory[index] = nullptr;
        }
        attached_ = false;
    }

    // Puts this table's pages back into the directory, which no other table holds.
    void attach() {
        for (size_t i = 0; i < page_indices_.size(); ++i) {
            function_directory[page_indices_[i]] = pages_[i].get();
        }
        attached_ = true;
    }

private:
    GameFunction* find_other(uint32_t address) const {
        auto it = others_.find(address);
        return it == others_.end() ? nullptr : it->second;
    }

    // pages_ and page_indices_ run in parallel: page i belongs at directory entry
    // page_indices_[i], which is how attach() can put the pages back.
    std::vector<std::unique_ptr<GameFunction*[]>> pages_;
    std::vector<uint32_t> page_indices_;
    std::unordered_map<uint32_t, GameFunction*> others_;
    bool attached_ = true;
};

} // namespace

// The section pointers refer to the caller's arrays, which must outlive the context; only the
// patch bytes are copied. num_sections counts the game's section records, while total_indices
// sizes section_addresses.
struct OverlayContext {
    SectionRecord* sections = nullptr;
    size_t num_sections = 0;
    size_t total_indices = 0;
    SectionIndexTable index_table{nullptr, 0};

    SectionRecord* patch_sections = nullptr;
    size_t num_patch_sections = 0;
    std::vector<uint8_t> patch_data;

    // Sized once by register_overlays and only refilled afterwards: native mod libraries keep
    // its address across starts of a game.
    std::vector<int32_t> section_addresses;
    std::unordered_map<uint32_t, uint16_t> sections_by_rom;
    std::unordered_map<uint32_t, uint16_t> patch_sections_by_rom;
    FunctionTable func_map;

    std::unordered_map<std::string, GameFunction*> base_exports;
    std::unordered_map<std::string, ModIdExport> base_exports_with_mod_id;
    std::unordered_map<std::string, size_t> base_events;
    std::unordered_map<uint32_t, GameFunction*> manual_patch_symbols;
};

namespace {

// The context in use is the one root of the tables' state (the directory is the in-use table's
// index). The process's own is never freed: game threads look functions up until the process ends.
OverlayContext& state() { return platform::ContextSlot<OverlayContext>::get(); }

// Manually registered symbols belong to no table section. They are asked for with the section
// position 0xFFFE and, in place of an offset, their full console address, which must lie in this
// inclusive range.
constexpr uint32_t manual_symbol_start = 0x8F000000u;
constexpr uint32_t manual_symbol_end = 0x8FFFFFFFu;
constexpr uint16_t manual_symbol_section = 0xFFFE;

// Matches the start of a function exactly; an offset inside a function's body finds nothing. The
// scan is linear and does not depend on the records being in order.
const FunctionRecord* find_record(const SectionRecord& section, uint32_t offset) {
    for (size_t i = 0; i < section.num_funcs; ++i) {
        if (section.funcs[i].offset == offset) {
            return &section.funcs[i];
        }
    }
    return nullptr;
}

} // namespace

// The section array is kept by pointer and later sorted in place by init_overlays, so it must stay
// alive and writable. The index map by ROM address is not filled until then.
void register_overlays(const SectionTableData& sections, const SectionIndexTable& indices) {
    OverlayContext& s = state();
    s.sections = sections.code_sections;
    s.num_sections = sections.num_code_sections;
    s.total_indices = sections.total_num_sections;
    s.index_table = indices;
    s.section_addresses.assign(s.total_indices, 0);
}

void register_patches(const uint8_t* patch_bytes, size_t patch_size, SectionRecord* sections, size_t num_sections) {
    OverlayContext& s = state();
    s.patch_sections = sections;
    s.num_patch_sections = num_sections;
    s.patch_data.assign(patch_bytes, patch_bytes + patch_size);
    s.patch_sections_by_rom.reserve(num_sections);
    for (size_t i = 0; i < num_sections; ++i) {
        // emplace keeps the first entry, so if two patch sections share a ROM address the lower
        // position is the one found.
        s.patch_sections_by_rom.emplace(sections[i].rom_addr, static_cast<uint16_t>(i));
    }
}

// Resolves each export's address against the patch sections, so register_patches must have run
// first; otherwise each export is skipped with a warning. The temporary map saves a scan of the
// patch functions per export.
void register_patch_exports(const PatchExport* exports) {
    OverlayContext& s = state();
    std::unordered_map<uint32_t, GameFunction*> patch_funcs;
    for (size_t i = 0; i < s.num_patch_sections; ++i) {
        const SectionRecord& section = s.patch_sections[i];
        for (size_t f = 0; f < section.num_funcs; ++f) {
            patch_funcs.emplace(section.ram_addr + section.funcs[f].offset, section.funcs[f].func);
        }
    }
    for (const PatchExport* e = exports; e != nullptr && e->name != nullptr; ++e) {
        auto it = patch_funcs.find(e->ram_addr);
        if (it == patch_funcs.end()) {
            platform::log_warning("runtime", "[WARN] Patch export {} names no patch function (0x{:08X}); it is skipped",
                                  e->name, e->ram_addr);
            continue;
        }
        s.base_exports.emplace(e->name, it->second);
    }
}

// The first registration of a name wins, as emplace leaves an existing entry alone. Patch exports
// go into the same map, so the order of the two registrations decides a clash.
void register_base_export(const std::string& name, GameFunction* func) { state().base_exports.emplace(name, func); }

void register_base_export_with_mod_id(const std::string& name, ModIdExport func) {
    state().base_exports_with_mod_id.emplace(name, func);
}

void register_base_events(const char* const* event_names) {
    OverlayContext& s = state();
    // An event's number is its position in the null-terminated list, and a repeated name keeps its
    // first position.
    for (size_t i = 0; event_names != nullptr && event_names[i] != nullptr; ++i) {
        s.base_events.emplace(event_names[i], i);
    }
}

void register_manual_patch_symbols(const ManualPatchSymbol* symbols) {
    OverlayContext& s = state();
    for (const ManualPatchSymbol* sym = symbols; sym != nullptr && sym->func != nullptr; ++sym) {
        // emplace reports an address already present in its second member. A duplicate is fatal
        // because a lookup by address could return only one of the two functions.
        if (!s.manual_patch_symbols.emplace(sym->ram_addr, sym->func).second) {
            platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "runtime",
                               "Duplicate manual patch symbol address: {:08X}", sym->ram_addr);
            fatal_error("Duplicate manual patch symbol address (syms.ld)!", "register_manual_patch_symbols");
        }
    }
}

void init_overlays() {
    OverlayContext& s = state();
    // This drops every mapping, including those made by set_function_address, so functions added
    // that way must be mapped after this call.
    s.func_map.clear();
    std::fill(s.section_addresses.begin(), s.section_addresses.end(), 0);
    // load_overlays searches this array by bisection and sections_by_rom records positions in it,
    // so the sort has to come before both.
    std::sort(s.sections, s.sections + s.num_sections,
              [](const SectionRecord& a, const SectionRecord& b) { return a.rom_addr < b.rom_addr; });
    for (size_t i = 0; i < s.num_sections; ++i) {
        const SectionRecord& section = s.sections[i];
        // The address starts as the one in the table and is replaced when load_overlays places the
        // section. The value goes under the section's own index, while the map below stores its
        // sorted position.
        if (section.index < s.section_addresses.size()) {
            s.section_addresses[section.index] = static_cast<int32_t>(section.ram_addr);
        }
        s.sections_by_rom[section.rom_addr] = static_cast<uint16_t>(i);
    }
    // Patch functions are mapped at once at the addresses in their table. Game functions get no
    // mapping here; they wait for load_overlays.
    for (size_t i = 0; i < s.num_patch_sections; ++i) {
        const SectionRecord& section = s.patch_sections[i];
        for (size_t f = 0; f < section.num_funcs; ++f) {
            s.func_map.set(section.ram_addr + section.funcs[f].offset, section.funcs[f].func);
        }
    }
}

// Maps the functions of the sections that lie wholly inside the copied ROM range, at the addresses
// where the copy puts them. It relies on the order made by init_overlays.
void load_overlays(uint32_t rom_addr, uint32_t ram_addr, uint32_t size) {
    OverlayContext& s = state();
    if (s.num_sections == 0) {
        return;
    }
    SectionRecord* begin = s.sections;
    SectionRecord* end = s.sections + s.num_sections;
    // Summed in 64 bits so that a range reaching the top of the address space does not wrap to a
    // small end.
    const uint64_t range_end = uint64_t{rom_addr} + size;
    SectionRecord* first =
        std::lower_bound(begin, end, rom_addr, [](const SectionRecord& sec, uint32_t r) { return sec.rom_addr < r; });
    // Finds the first section that ends beyond the range, which is where the loop stops. For ROM
    // 0x1000 and size 0x3000 the range ends at 0x4000: a section at 0x2000 of size 0x2000 ends
    // exactly there and is included, while one ending at 0x4004 is not.
    SectionRecord* last = std::upper_bound(begin, end, range_end, [](uint64_t e, const SectionRecord& sec) {
        return e < uint64_t{sec.rom_addr} + sec.size;
    });
    // Compared with < and not !=, because last can come before first when a section that starts
    // before the range also ends after it.
    for (SectionRecord* section = first; section < last; ++section) {
        // The section keeps its distance from the start of the range: ROM 0x2000 in a copy from
        // 0x1000 to 0x80100000 lands at 0x80101000.
        const uint32_t loaded = section->rom_addr - rom_addr + ram_addr;
        for (size_t f = 0; f < section->num_funcs; ++f) {
            s.func_map.set(loaded + section->funcs[f].offset, section->funcs[f].func);
        }
        if (section->index < s.section_addresses.size()) {
            s.section_addresses[section->index] = static_cast<int32_t>(loaded);
        }
    }
}

void write_patch_data(uint8_t* rdram, uint32_t ram_addr) {
    const OverlayContext& s = state();
    if (!rdram::copy_to_rdram(rdram, ram_addr, s.patch_data.data(), s.patch_data.size())) {
        fatal_error("Patch code does not fit in game memory", "write_patch_data");
    }
}

bool describe_translated_function(const void* function_start, char* out, size_t size) {
    const OverlayContext& s = state();
    for (const auto& [sections, count] :
         {std::pair{s.sections, s.num_sections}, std::pair{s.patch_sections, s.num_patch_sections}}) {
        for (size_t i = 0; sections != nullptr && i < count; ++i) {
            const SectionRecord& section = sections[i];
            for (size_t f = 0; section.funcs != nullptr && f < section.num_funcs; ++f) {
                if (reinterpret_cast<const void*>(section.funcs[f].func) == function_start) {
                    // Uses the address from the section table, not the one where the section is
                    // currently loaded, so a function's name stays the same wherever its section
                    // is placed. The full text takes 14 bytes with its terminator; snprintf cuts
                    // it short in a smaller buffer.
                    std::snprintf(out, size, "func_%08X", section.ram_addr + section.funcs[f].offset);
                    return true;
                }
            }
        }
    }
    return false;
}

void set_function_address(uint32_t ram_addr, GameFunction* func) { state().func_map.set(ram_addr, func); }

GameFunction* get_section_function(uint16_t section_position, uint32_t offset) {
    const OverlayContext& s = state();
    // A position inside the table is tried first. If the position or offset is out of range, the
    // only other match is the reserved section for manual symbols.
    if (section_position < s.num_sections && offset < s.sections[section_position].size) {
        const FunctionRecord* record = find_record(s.sections[section_position], offset);
        return record ? record->func : nullptr;
    }
    if (section_position == manual_symbol_section && offset >= manual_symbol_start && offset <= manual_symbol_end) {
        auto it = s.manual_patch_symbols.find(offset);
        return it == s.manual_patch_symbols.end() ? nullptr : it->second;
    }
    return nullptr;
}

GameFunction* get_function_by_section_rom(uint32_t section_rom, uint32_t function_vram) {
    const OverlayContext& s = state();
    auto it = s.sections_by_rom.find(section_rom);
    if (it == s.sections_by_rom.end()) {
        return nullptr;
    }
    // A function address below the section's start wraps to a large offset, which the size check
    // in get_section_function is there to turn away.
    return get_section_function(it->second, function_vram - s.sections[it->second].ram_addr);
}

bool get_section_function_record(uint16_t section_position, uint32_t offset, FunctionRecord& out) {
    const OverlayContext& s = state();
    if (section_position >= s.num_sections || offset >= s.sections[section_position].size) {
        return false;
    }
    const FunctionRecord* record = find_record(s.sections[section_position], offset);
    if (record == nullptr) {
        return false;
    }
    out = *record;
    return true;
}

uint32_t get_section_ram_address(uint16_t section_position) {
    const OverlayContext& s = state();
    // This is the address from the table; section_addresses() holds the loaded one. All bits set
    // means there is no such section, which keeps it apart from a zero address.
    return section_position < s.num_sections ? s.sections[section_position].ram_addr : 0xFFFFFFFFu;
}

std::span<const RelocEntry> get_section_relocs(uint16_t section_position) {
    const OverlayContext& s = state();
    if (section_position >= s.num_sections || s.sections[section_position].relocs == nullptr) {
        return {};
    }
    return {s.sections[section_position].relocs, s.sections[section_position].num_relocs};
}

const std::unordered_map<uint32_t, uint16_t>& get_section_index_by_rom() { return state().sections_by_rom; }

size_t num_sections() { return state().num_sections; }

const std::unordered_map<uint32_t, uint16_t>& get_patch_sections_by_rom() { return state().patch_sections_by_rom; }

uint32_t get_patch_section_ram_address(uint16_t patch_section) {
    const OverlayContext& s = state();
    return patch_section < s.num_patch_sections ? s.patch_sections[patch_section].ram_addr : 0xFFFFFFFFu;
}

uint32_t get_patch_section_rom_address(uint16_t patch_section) {
    const OverlayContext& s = state();
    return patch_section < s.num_patch_sections ? s.patch_sections[patch_section].rom_addr : 0xFFFFFFFFu;
}

const FunctionRecord* get_patch_function_record_by_index(uint16_t patch_section, size_t function_index) {
    const OverlayContext& s = state();
    if (patch_section >= s.num_patch_sections || function_index >= s.patch_sections[patch_section].num_funcs) {
        return nullptr;
    }
    // Points into the registered patch table and not to a copy, so it is valid as long as that
    // table is.
    return &s.patch_sections[patch_section].funcs[function_index];
}

bool get_patch_function_record(uint16_t patch_section, uint32_t offset, FunctionRecord& out) {
    const OverlayContext& s = state();
    if (patch_section >= s.num_patch_sections || offset >= s.patch_sections[patch_section].size) {
        return false;
    }
    const FunctionRecord* record = find_record(s.patch_sections[patch_section], offset);
    if (record == nullptr) {
        return false;
    }
    out = *record;
    return true;
}

std::span<const RelocEntry> get_patch_section_relocs(uint16_t patch_section) {
    const OverlayContext& s = state();
    if (patch_section >= s.num_patch_sections || s.patch_sections[patch_section].relocs == nullptr) {
        return {};
    }
    return {s.patch_sections[patch_section].relocs, s.patch_sections[patch_section].num_relocs};
}

std::span<const uint8_t> get_patch_data() { return state().patch_data; }

// Finds host functions that appear in both the game's table and the patch table, by comparing
// function pointers, and gives the patch section position and function index of each. If the patch
// table lists a function twice, its first place is kept.
std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>> get_patched_base_functions() {
    const OverlayContext& s = state();
    std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>> patch_funcs;
    for (size_t i = 0; i < s.num_patch_sections; ++i) {
        for (size_t f = 0; f < s.patch_sections[i].num_funcs; ++f) {
            patch_funcs.emplace(s.patch_sections[i].funcs[f].func, std::pair{static_cast<uint16_t>(i), f});
        }
    }
    std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>> result;
    for (size_t i = 0; i < s.num_sections; ++i) {
        for (size_t f = 0; f < s.sections[i].num_funcs; ++f) {
            auto it = patch_funcs.find(s.sections[i].funcs[f].func);
            if (it != patch_funcs.end()) {
                result.emplace(it->first, it->second);
            }
        }
    }
    return result;
}

GameFunction* find_base_export(const std::string& name) {
    const OverlayContext& s = state();
    auto it = s.base_exports.find(name);
    return it == s.base_exports.end() ? nullptr : it->second;
}

ModIdExport find_base_export_with_mod_id(const std::string& name) {
    const OverlayContext& s = state();
    auto it = s.base_exports_with_mod_id.find(name);
    return it == s.base_exports_with_mod_id.end() ? nullptr : it->second;
}

int64_t find_base_event(const std::string& name) {
    const OverlayContext& s = state();
    auto it = s.base_events.find(name);
    // Events are numbered from 0, so a missing name needs a negative result.
    return it == s.base_events.end() ? -1 : static_cast<int64_t>(it->second);
}

size_t num_base_events() { return state().base_events.size(); }

// A writable view of the context's own array, empty until register_overlays has sized it.
std::span<int32_t> section_addresses() { return state().section_addresses; }

const SectionIndexTable& get_section_index_table() { return state().index_table; }

// Stops at the first broken rule, and the order of the checks matters: pointers are tested for
// null before the loops that read through them.
std::string check_section_table(const SectionRecord* sections, size_t count, size_t total_indices) {
    char message[160];
    for (size_t i = 0; i < count; ++i) {
        const SectionRecord& section = sections[i];
        if (section.index != i) {
            std::snprintf(message, sizeof(message), "section %zu has index %zu", i, section.index);
            return message;
        }
        if (section.index >= total_indices) {
            std::snprintf(message, sizeof(message), "section %zu: index beyond the %zu section indices", i,
                          total_indices);
            return message;
        }
        if (i > 0 && sections[i - 1].rom_addr >= section.rom_addr) {
            std::snprintf(message, sizeof(message), "section %zu: ROM address 0x%08X not above the previous one", i,
                          section.rom_addr);
            return message;
        }
        if (section.num_funcs > 0 && section.funcs == nullptr) {
            std::snprintf(message, sizeof(message), "section %zu: function records missing", i);
            return message;
        }
        for (size_t f = 0; f < section.num_funcs; ++f) {
            const FunctionRecord& record = section.funcs[f];
            // Requiring each offset to be strictly above the one before also rules out duplicates.
            if (record.func == nullptr || record.offset % 4 != 0 || record.offset >= section.size ||
                record.rom_size % 4 != 0 || (f > 0 && section.funcs[f - 1].offset >= record.offset)) {
                std::snprintf(message, sizeof(message),
                              "section %zu: function %zu (offset 0x%X) breaks the table rules", i, f, record.offset);
                return message;
            }
        }
        if (section.num_relocs > 0 && section.relocs == nullptr) {
            std::snprintf(message, sizeof(message), "section %zu: relocation records missing", i);
            return message;
        }
        for (size_t r = 1; r < section.num_relocs; ++r) {
            // Equal neighbouring offsets pass; only a step backwards is refused.
            if (section.relocs[r - 1].offset > section.relocs[r].offset) {
                std::snprintf(message, sizeof(message), "section %zu: relocations out of order at %zu", i, r);
                return message;
            }
        }
    }
    return {};
}

// The directory indexes the table of the context in use only: the one before is detached while
// this one is in use, and this one's pages are cleared before the one before is attached again.
ScopedOverlayContext::ScopedOverlayContext()
    : scope_("The function tables' context", std::make_unique<OverlayContext>(), [this] {
          // The new table is cleared first because clearing nulls its directory entries. If the
          // earlier table were attached before that, entries for pages both tables use would be
          // wiped.
          scope_.context().func_map.clear();
          scope_.previous().func_map.attach();
      }) {
    // The new context's table starts with no pages, so once the earlier one is detached the
    // directory is empty.
    scope_.previous().func_map.detach();
}

ScopedOverlayContext::~ScopedOverlayContext() = default;

} // namespace tavric::overlays

namespace tavric::overlays {
namespace {

// The lookups get_function's table walk leaves: an address outside the cached segment or not
// word-aligned, and a miss, which ends the process.
[[gnu::noinline]] GameFunction* find_function_slowly(uint32_t vram) {
    // find repeats the directory walk for an aligned address that missed and gets the same null,
    // so only addresses kept in the side map can still succeed here.
    GameFunction* function = state().func_map.find(vram);
    if (function == nullptr) [[unlikely]] {
        platform::log_error("runtime", "Failed to find function at 0x{:08X}", vram);
        fault_exit(1);
    }
    return function;
}

} // namespace
} // namespace tavric::overlays

// Never returns null: a miss ends the process with status 1, so callers can call the result
// directly. The walk repeats the one in FunctionTable::find and must change together with it.
extern "C" GameFunction* get_function(uint32_t vram) {
    using namespace tavric::overlays;
    const uint32_t offset = vram - segment_start;
    if (offset < segment_size && (offset & 3) == 0) [[likely]] {
        GameFunction* const* page = function_directory[offset >> page_shift];
        if (page != nullptr) [[likely]] {
            GameFunction* function = page[(offset & page_mask) >> 2];
            if (function != nullptr) [[likely]] {
                return function;
            }
        }
    }
    return find_function_slowly(vram);
}
